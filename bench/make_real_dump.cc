// SPDX-License-Identifier: MIT
// Builds a dump out of files on this machine with patches planted in it, or checks one built
// before:
//
//   make_real_dump build <dump> <manifest> <seed> <recipe>
//   make_real_dump verify <dump> <manifest>
//
// The recipe's lines hold fields separated by tabs: "file PATH" puts the file's bytes next in
// the dump; "pair SOURCE TARGET" plants a patch that EncodeIps makes from the two files. The
// patches go in among the files' bytes at places the seed picks, every other one at a multiple
// of 512 bytes as files on a disk start, so the same recipe and seed give the same dump while
// the files stay as they are. The manifest (dump_manifest.h) says where each patch lies.
// verify reads each patch the manifest lists back out of the dump, applies it to its source and
// compares the result with its target.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dump_manifest.h"
#include "ips_encoder.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void FailOn(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what + ": " + std::strerror(errno));
}

File Open(const std::string& path, const char* mode) {
  File file(std::fopen(path.c_str(), mode));
  if (!file) FailOn(path, "cannot open");
  return file;
}

// Closes file, which was written to: buffered bytes that cannot be written fail here.
void Close(File& file, const std::string& path) {
  if (std::fclose(file.release()) != 0) FailOn(path, "cannot write");
}

void Write(std::FILE* out, const std::string& path, const char* bytes, std::size_t size) {
  if (std::fwrite(bytes, 1, size, out) != size) FailOn(path, "cannot write");
}

std::string LoadFile(const std::string& path) {
  const File in = Open(path, "rb");
  std::string bytes;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) bytes.append(buffer, got);
  if (std::ferror(in.get())) FailOn(path, "cannot read");
  return bytes;
}

struct Recipe {
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> pairs;
};

Recipe ReadRecipe(const std::string& path) {
  Recipe recipe;
  const std::string text = LoadFile(path);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    const std::size_t second = line.find('\t', tab + 1);
    if (line.starts_with("file\t")) {
      recipe.files.push_back(line.substr(tab + 1));
    } else if (line.starts_with("pair\t") && second != std::string::npos) {
      recipe.pairs.emplace_back(line.substr(tab + 1, second - tab - 1), line.substr(second + 1));
    } else if (!line.empty() && !line.starts_with('#')) {
      std::string what = path + ": not a recipe line: ";
      throw std::invalid_argument(what.append(line));
    }
  }
  return recipe;
}

// A patch and where among the files' bytes it goes.
struct Planting {
  std::uint64_t at = 0;
  std::string patch;
  ManifestEntry entry;
};

// The patch of each pair, checked to turn its source into its target, at the places the seed
// picks among content bytes, in the order they go in.
std::vector<Planting> PlantingsFor(const Recipe& recipe, std::uint64_t content,
                                   std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<Planting> plantings;
  for (const auto& [source_path, target_path] : recipe.pairs) {
    const std::string source = LoadFile(source_path);
    const std::string target = LoadFile(target_path);
    Planting planting;
    planting.at = random() % (content + 1);
    if (plantings.size() % 2 == 0) planting.at -= planting.at % 512;
    planting.patch = EncodeIps(source, target);
    if (ApplyIps(source, planting.patch) != target) {
      std::string what = "the patch from " + source_path;
      what += " to " + target_path;
      throw std::logic_error(what + " does not make the target");
    }
    const IpsContents contents = ReadIps(planting.patch);
    ManifestEntry& entry = planting.entry;
    entry.length = planting.patch.size();
    entry.terminator = contents.terminator;
    entry.records = contents.records.size();
    entry.run_length_records = static_cast<std::uint64_t>(
        std::count_if(contents.records.begin(), contents.records.end(),
                      [](const IpsRecord& record) { return record.run_length; }));
    entry.truncation_size = contents.truncation_size;
    entry.source = source_path;
    entry.target = target_path;
    plantings.push_back(std::move(planting));
  }
  std::stable_sort(plantings.begin(), plantings.end(),
                   [](const Planting& a, const Planting& b) { return a.at < b.at; });
  return plantings;
}

// Writes the files' bytes with the patches among them; fills in where each patch starts.
void WriteDump(const std::string& path, const Recipe& recipe, std::vector<Planting>& plantings) {
  File out = Open(path, "wb");
  std::uint64_t content = 0;  // the files' bytes written
  std::uint64_t written = 0;
  std::size_t next = 0;
  const auto plant_due = [&] {
    for (; next < plantings.size() && plantings[next].at == content; ++next) {
      Planting& planting = plantings[next];
      Write(out.get(), path, planting.patch.data(), planting.patch.size());
      planting.entry.start = written;
      planting.entry.terminator += written;
      written += planting.patch.size();
    }
  };
  std::vector<char> buffer(std::size_t{1} << 20);
  for (const std::string& file : recipe.files) {
    const File in = Open(file, "rb");
    for (;;) {
      plant_due();
      std::uint64_t want = buffer.size();
      if (next < plantings.size()) want = std::min(want, plantings[next].at - content);
      const std::size_t got =
          std::fread(buffer.data(), 1, static_cast<std::size_t>(want), in.get());
      if (got == 0) break;
      Write(out.get(), path, buffer.data(), got);
      content += got;
      written += got;
    }
    if (std::ferror(in.get())) FailOn(file, "cannot read");
  }
  plant_due();
  if (next != plantings.size()) {
    throw std::runtime_error("the files shrank while the dump was written");
  }
  Close(out, path);
}

int Build(const std::string& dump, const std::string& manifest, std::uint64_t seed,
          const std::string& recipe_path) {
  const Recipe recipe = ReadRecipe(recipe_path);
  std::uint64_t content = 0;
  for (const std::string& file : recipe.files) content += std::filesystem::file_size(file);
  std::vector<Planting> plantings = PlantingsFor(recipe, content, seed);
  WriteDump(dump, recipe, plantings);
  std::string lines = "# " + dump + ": " + std::to_string(recipe.files.size()) + " files, " +
                      std::to_string(plantings.size()) + " patches planted\n" +
                      std::string(kManifestFields) + '\n';
  std::uint64_t patch_bytes = 0;
  for (const Planting& planting : plantings) {
    lines += ManifestLine(planting.entry) + '\n';
    patch_bytes += planting.patch.size();
  }
  File out = Open(manifest, "wb");
  Write(out.get(), manifest, lines.data(), lines.size());
  Close(out, manifest);
  const std::uint64_t size = content + patch_bytes;
  std::printf("%s: %llu bytes: %zu files (%llu bytes), %zu patches (%llu bytes)\n", dump.c_str(),
              static_cast<unsigned long long>(size), recipe.files.size(),
              static_cast<unsigned long long>(content), plantings.size(),
              static_cast<unsigned long long>(patch_bytes));
  return 0;
}

// The reasons the patch an entry lists does not hold in the dump, or nothing.
std::string Mismatch(std::FILE* dump, const std::string& path, const ManifestEntry& entry) {
  std::string patch(entry.length, '\0');
  if (fseeko(dump, static_cast<off_t>(entry.start), SEEK_SET) != 0 ||
      std::fread(patch.data(), 1, patch.size(), dump) != patch.size()) {
    return "the dump " + path + " ends before it";
  }
  IpsContents contents;
  try {
    contents = ReadIps(patch);
  } catch (const std::invalid_argument& no_patch) {
    return no_patch.what();
  }
  if (entry.start + contents.terminator != entry.terminator) return "another terminator";
  if (contents.records.size() != entry.records) return "another number of records";
  if (ApplyIps(LoadFile(entry.source), patch) != LoadFile(entry.target)) {
    return "it does not turn the source into the target";
  }
  return {};
}

int Verify(const std::string& dump_path, const std::string& manifest) {
  const File dump = Open(dump_path, "rb");
  const std::string text = LoadFile(manifest);
  std::size_t checked = 0;
  std::size_t bad = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    const std::string mismatch = Mismatch(dump.get(), dump_path, ParseManifestLine(line));
    ++checked;
    if (!mismatch.empty()) {
      ++bad;
      std::fprintf(stderr, "make_real_dump: %s: %s\n", line.c_str(), mismatch.c_str());
    }
  }
  std::printf("%s: %zu of %zu patches as the manifest lists them\n", dump_path.c_str(),
              checked - bad, checked);
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    if (arguments.size() == 5 && arguments[0] == "build") {
      return Build(arguments[1], arguments[2], std::stoull(arguments[3]), arguments[4]);
    }
    if (arguments.size() == 3 && arguments[0] == "verify") {
      return Verify(arguments[1], arguments[2]);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "make_real_dump: %s\n", failure.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: make_real_dump build <dump> <manifest> <seed> <recipe>\n"
               "       make_real_dump verify <dump> <manifest>\n");
  return 2;
}
