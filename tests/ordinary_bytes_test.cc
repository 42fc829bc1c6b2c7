// SPDX-License-Identifier: MIT
#include "ordinary_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ips_bytes.h"

void PrintTo(const PlantedPatch& patch, std::ostream* os) {
  *os << "{" << patch.start << ", " << patch.terminator << ", " << patch.end << ", "
      << patch.records << " records}";
}

namespace {

using namespace std::string_literals;

TEST(OrdinaryBytes, SameSeedSameBytesAndAShorterImageStartsALongerOne) {
  const std::string longest = OrdinaryBytes(std::size_t{1} << 20, 7);
  ASSERT_EQ(longest.size(), std::size_t{1} << 20);
  for (std::size_t size : {0, 1, 4095, 100000}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(OrdinaryBytes(size, 7) == longest.substr(0, size));
  }
  EXPECT_NE(OrdinaryBytes(4096, 8), longest.substr(0, 4096));
}

// Whether some 16 records in a row, 8 bytes apart, read as run-length records that do not
// start with three zero bytes: what tables of pointers and small integers give a walk.
bool HasRunLengthStairs(const std::string& image) {
  std::size_t stairs = 0;
  for (std::size_t at = 0; at + 8 <= image.size(); ++at) {
    std::size_t p = at;
    for (stairs = 0; stairs < 16 && p + 8 <= image.size(); ++stairs, p += 8) {
      if (image[p + 3] != 0 || image[p + 4] != 0) break;
      if (image[p] == 0 && image[p + 1] == 0 && image[p + 2] == 0) break;
    }
    if (stairs == 16) return true;
  }
  return false;
}

// Whether 64 aligned 4-byte little-endian numbers in a row are small, most of them not zero.
bool HasTableOfSmallIntegers(const std::string& image) {
  for (std::size_t at = 0; at + 256 <= image.size(); at += 4) {
    std::size_t small = 0;
    std::size_t nonzero = 0;
    for (std::size_t p = at; p < at + 256; p += 4) {
      const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(image[p + i]); };
      const std::uint32_t value = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
      small += value < 4096;
      nonzero += value != 0;
    }
    if (small == 64 && nonzero >= 48) return true;
  }
  return false;
}

// Whether some 4 KiB holds every byte value, none of them more than 64 times, as compressed
// data does.
bool HasRandomStretch(const std::string& image) {
  for (std::size_t at = 0; at + 4096 <= image.size(); at += 1024) {
    std::vector<int> seen(256);
    for (std::size_t p = at; p < at + 4096; ++p) ++seen[static_cast<unsigned char>(image[p])];
    if (std::all_of(seen.begin(), seen.end(), [](int n) { return n > 0 && n <= 64; })) {
      return true;
    }
  }
  return false;
}

// Whether 32 aligned 8-byte little-endian values in a row ascend as pointers into one region
// do, nulls among them.
bool HasTableOfPointers(const std::string& image) {
  const auto value = [&](std::size_t p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(image[p + i]);
    return v;
  };
  for (std::size_t at = 0; at + 256 <= image.size(); at += 8) {
    std::uint64_t last = 0;
    std::size_t pointers = 0;
    for (std::size_t p = at; p < at + 256; p += 8) {
      const std::uint64_t v = value(p);
      if (v == 0) continue;
      if (v < 0x400000 || v >= std::uint64_t{1} << 48 || v <= last ||
          (last != 0 && v - last > 4096)) {
        break;
      }
      last = v;
      ++pointers;
    }
    if (pointers >= 28) return true;
  }
  return false;
}

std::size_t Occurrences(const std::string& image, const std::string& word) {
  std::size_t count = 0;
  for (std::size_t at = image.find(word); at != std::string::npos; at = image.find(word, at + 1)) {
    ++count;
  }
  return count;
}

TEST(OrdinaryBytes, HoldWhatDumpsHold) {
  const std::string image = OrdinaryBytes(std::size_t{8} << 20, 1);
  const auto contains = [&](const std::string& word) {
    return [&image, word] { return image.find(word) != std::string::npos; };
  };
  const struct {
    const char* name;
    std::function<bool()> holds;
  } features[] = {
      {"DISPATCH", contains("DISPATCH")},
      {"[PATCH]", contains("[PATCH]")},
      {"PATCH_LEVEL", contains("PATCH_LEVEL")},
      {"PROJECT_VERSION_PATCH", contains("PROJECT_VERSION_PATCH")},
      {"PATCH by the thousand", [&] { return Occurrences(image, "PATCH") >= 1000; }},
      {"EOF", contains("EOF")},
      {"a NUL-terminated name", contains("\0GLIBC_2.2.5\0"s)},
      {"4 KiB of zero bytes", contains(std::string(4096, '\0'))},
      {"1 KiB of 0xFF bytes", contains(std::string(1024, '\xFF'))},
      {"run-length records 8 bytes apart", [&] { return HasRunLengthStairs(image); }},
      {"a table of small integers", [&] { return HasTableOfSmallIntegers(image); }},
      {"a table of pointers", [&] { return HasTableOfPointers(image); }},
      {"random bytes", [&] { return HasRandomStretch(image); }},
  };
  for (const auto& feature : features) {
    EXPECT_TRUE(feature.holds()) << feature.name;
  }
}

TEST(PlantPatches, WritesEachPatchAtItsOffsetAndSaysWhereItLies) {
  const std::string original = OrdinaryBytes(4096, 3);
  std::string image = original;
  const std::string empty = Patch("");
  const std::string truncating = Patch(Record(1, "ab") + RunLength(9, 3, 'r')) + "\0\0\5"s;
  const std::vector<PatchToPlant> patches = {{0, empty}, {8, truncating}, {4088, empty}};
  EXPECT_EQ(PlantPatches(image, patches),
            (std::vector<PlantedPatch>{{0, 5, 8, 0}, {8, 28, 34, 2}, {4088, 4093, 4096, 0}}));
  EXPECT_EQ(image.substr(0, 8), empty);
  EXPECT_EQ(image.substr(8, 26), truncating);
  EXPECT_TRUE(image.substr(34, 4088 - 34) == original.substr(34, 4088 - 34));
  EXPECT_EQ(image.substr(4088), empty);
}

TEST(PlantPatches, RefusesPatchesThatDoNotFitAndLeavesTheImage) {
  const std::string original = OrdinaryBytes(4096, 3);
  const std::string patch = Patch(Record(0, "x"));
  const struct {
    const char* name;
    std::vector<PatchToPlant> patches;
  } cases[] = {
      {"overlapping", {{0, patch}, {patch.size() - 1, patch}}},
      {"out of order", {{100, patch}, {0, patch}}},
      {"past the end", {{4096 - patch.size() + 1, patch}}},
      {"larger than the image", {{0, Patch(Record(0, std::string(5000, 'x')))}}},
      {"not a whole patch", {{0, patch}, {100, "PATCH"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = original;
    EXPECT_THROW(PlantPatches(image, c.patches), std::invalid_argument);
    EXPECT_TRUE(image == original);
  }
}

}  // namespace
