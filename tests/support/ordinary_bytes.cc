// SPDX-License-Identifier: MIT
#include "ordinary_bytes.h"

#include <random>
#include <stdexcept>
#include <string_view>

#include "ips_encoder.h"

namespace {

// std::mt19937_64's sequence is the same in every standard library; its distributions are
// not, so numbers are drawn from the raw sequence.
using Random = std::mt19937_64;

std::size_t Below(Random& random, std::size_t bound) {
  return static_cast<std::size_t>(random() % bound);
}

std::size_t Between(Random& random, std::size_t low, std::size_t high) {
  return low + Below(random, high - low + 1);
}

template <std::size_t N>
std::string_view Pick(Random& random, const std::string_view (&words)[N]) {
  return words[Below(random, N)];
}

void AppendLittleEndian(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Zero bytes up to the next multiple of alignment, as a table's start is padded.
void Align(std::string& bytes, std::size_t alignment) {
  bytes.append((alignment - bytes.size() % alignment) % alignment, '\0');
}

constexpr std::string_view kWords[] = {
    "the",       "of",      "and",    "to",        "a",        "in",     "is",       "file",
    "version",   "error",   "return", "static",    "int",      "const",  "char",     "if",
    "else",      "for",     "data",   "buffer",    "size",     "offset", "copy",     "License",
    "GNU",       "General", "Public", "Copyright", "(C)",      "2023",   "#define",  "#include",
    "<stdio.h>", "void",    "NULL",   "0x0",       "=",        ";",      "{",        "}",
    "-",         "*",       "see",    "README",    "option",   "--help", "Debian",   "package",
    "changelog", "release", "fixed",  "bug",       "upstream", "build",  "warning:", "table",
    "pointer",   "section", "header", "end",       "read",     "write",  "output",   "input",
    "stream",    "value",   "count",  "struct",    "unsigned", "long"};

// What real text holds that reads "PATCH" or "EOF".
constexpr std::string_view kMarkerWords[] = {
    "DISPATCH",   "[PATCH]",    "PATCH_LEVEL", "PROJECT_VERSION_PATCH", "PATCHLEVEL",
    "PATCH",      "DISPATCHER", "patch",       "Subject: [PATCH v2]",   "EOF",
    "unexpected", "EOF",        "<<EOF",       "EOFException",          "PATCHES"};

constexpr std::string_view kNames[] = {"dispatch",
                                       "_dispatch_table",
                                       "PATCH_LEVEL",
                                       "apply",
                                       "patch",
                                       "init",
                                       "_ZN4core5patch",
                                       "EOF",
                                       "read",
                                       "write",
                                       "malloc",
                                       "free",
                                       "memcpy",
                                       "GLIBC_2.2.5",
                                       "DISPATCH",
                                       "version",
                                       "str",
                                       "len",
                                       "_fini",
                                       "__cxa_finalize",
                                       "PATCH",
                                       "table",
                                       "buffer",
                                       "open"};

// Lines of words, one word in about 40 reading "PATCH" or "EOF".
void AppendText(std::string& bytes, std::size_t length, Random& random) {
  const std::size_t end = bytes.size() + length;
  std::size_t line_words = 0;
  while (bytes.size() < end) {
    bytes += Below(random, 40) == 0 ? Pick(random, kMarkerWords) : Pick(random, kWords);
    if (++line_words >= Between(random, 6, 14)) {
      bytes += '\n';
      line_words = 0;
    } else {
      bytes += ' ';
    }
  }
}

// NUL-terminated names, as in a symbol or string table.
void AppendNames(std::string& bytes, std::size_t length, Random& random) {
  const std::size_t end = bytes.size() + length;
  while (bytes.size() < end) {
    bytes += Pick(random, kNames);
    if (Below(random, 3) == 0) {
      bytes += '_';
      bytes += Pick(random, kNames);
    }
    bytes += '\0';
  }
}

// Zero bytes, now and then 0xFF as erased flash holds.
void AppendFill(std::string& bytes, std::size_t length, Random& random) {
  bytes.append(length, Below(random, 5) == 0 ? '\xFF' : '\0');
}

// Small numbers of 2, 4 or 8 bytes each, aligned to their width.
void AppendIntegers(std::string& bytes, std::size_t length, Random& random) {
  const int width = 2 << Below(random, 3);
  const std::size_t largest = Below(random, 2) == 0 ? 16 : 4096;
  Align(bytes, width);
  for (std::size_t i = 0; i < length; i += width) {
    AppendLittleEndian(bytes, Below(random, largest), width);
  }
}

// 64-bit pointers into one region, a few apart, with the odd null among them.
void AppendPointers(std::string& bytes, std::size_t length, Random& random) {
  constexpr std::uint64_t kRegions[] = {0x00007F0000000000, 0x0000555555554000, 0x400000};
  std::uint64_t pointer = kRegions[Below(random, std::size(kRegions))] + (random() & 0xFFFFF000);
  Align(bytes, 8);
  for (std::size_t i = 0; i < length; i += 8) {
    if (Below(random, 16) == 0) {
      AppendLittleEndian(bytes, 0, 8);
      continue;
    }
    pointer += 8 * Between(random, 1, 64);
    AppendLittleEndian(bytes, pointer, 8);
  }
}

// Random bytes, as compressed or encrypted data looks.
void AppendRandom(std::string& bytes, std::size_t length, Random& random) {
  for (std::size_t i = 0; i < length; i += 8) {
    AppendLittleEndian(bytes, random(), 8);
  }
}

}  // namespace

std::string OrdinaryBytes(std::size_t size, std::uint64_t seed) {
  Random random(seed);
  std::string bytes;
  bytes.reserve(size + 0x20000);
  while (bytes.size() < size) {
    switch (Below(random, 20)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
        AppendText(bytes, Between(random, 200, 20000), random);
        break;
      case 5:
      case 6:
        AppendNames(bytes, Between(random, 100, 8000), random);
        break;
      case 7:
      case 8:
      case 9:
        AppendFill(bytes, Between(random, 16, 0x10000), random);
        break;
      case 10:
      case 11:
      case 12:
        AppendIntegers(bytes, Between(random, 64, 16384), random);
        break;
      case 13:
      case 14:
      case 15:
        AppendPointers(bytes, Between(random, 64, 16384), random);
        break;
      default:
        AppendRandom(bytes, Between(random, 256, 0x10000), random);
        break;
    }
    if (Below(random, 16) == 0) bytes += "EOF";
  }
  bytes.resize(size);
  return bytes;
}

std::vector<PlantedPatch> PlantPatches(std::string& image,
                                       const std::vector<PatchToPlant>& patches) {
  std::vector<PlantedPatch> planted;
  std::size_t free_from = 0;
  for (const PatchToPlant& patch : patches) {
    if (patch.offset < free_from || patch.patch.size() > image.size() ||
        patch.offset > image.size() - patch.patch.size()) {
      throw std::invalid_argument("a patch at " + std::to_string(patch.offset) +
                                  " does not fit there");
    }
    const IpsContents contents = ReadIps(patch.patch);
    planted.push_back({patch.offset, patch.offset + contents.terminator,
                       patch.offset + patch.patch.size(), contents.records.size()});
    free_from = planted.back().end;
  }
  for (const PatchToPlant& patch : patches)
    image.replace(patch.offset, patch.patch.size(), patch.patch);
  return planted;
}
