#include "carve/marker_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Positions = std::vector<Position>;

TEST(FindAllOccurrences, FindsEveryPositionCountedFromOne) {
  const struct {
    std::string image;
    std::string marker;
    Positions expected;
  } cases[] = {
      {"", "EOF", {}},
      {"EOF", "EOF", {1}},
      {"xEOFEOF", "EOF", {2, 5}},
      {"PATCHPATCH", "PATCH", {1, 6}},
      {"PATC", "PATCH", {}},
      {"patch PaTcH", "PATCH", {}},
      {"aaaa", "aa", {1, 2, 3}},  // overlapping occurrences are all reported
      {std::string("\0EOF\x1a"
                   "EOF",
                   8),
       "EOF",
       {2, 6}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindAllOccurrences(c.image, c.marker), c.expected) << c.image;
}

TEST(FindMarkers, FindsBothMarkersInOnePass) {
  MarkerIndex index = FindMarkers("PATCHEOF..PATCH..EOFEOF");
  EXPECT_EQ(index.patch_starts, (Positions{1, 11}));
  EXPECT_EQ(index.eof_starts, (Positions{6, 18, 21}));
}

// Markers near the ends of an image, in every alignment the vector blocks can meet them.
TEST(FindMarkers, FindsMarkersAtEveryOffsetAndAtTheVeryEnd) {
  for (std::size_t length = 0; length < 100; ++length) {
    for (std::size_t at = 0; at + 5 <= length; ++at) {
      std::string image(length, '.');
      image.replace(at, 5, "PATCH");
      EXPECT_EQ(FindMarkers(image).patch_starts, (Positions{static_cast<Position>(at + 1)}));
    }
    for (std::size_t at = 0; at + 3 <= length; ++at) {
      std::string image(length, '.');
      image.replace(at, 3, "EOF");
      EXPECT_EQ(FindMarkers(image).eof_starts, (Positions{static_cast<Position>(at + 1)}));
    }
  }
}

// The vectorised scan against the plain one, on inputs dense with marker letters.
TEST(FindMarkers, MatchesThePlainScanOnRandomInputs) {
  std::mt19937 random(20261220);
  const std::string alphabet("PATCHEOF\0x", 10);
  for (int round = 0; round < 2000; ++round) {
    std::string image(random() % 300, '\0');
    for (char& byte : image) byte = alphabet[random() % alphabet.size()];
    int planted = static_cast<int>(random() % 4);
    for (int i = 0; i < planted && image.size() >= 5; ++i) {
      image.replace(random() % (image.size() - 4), 5, i % 2 ? "PATCH" : "EOF");
    }
    MarkerIndex fast = FindMarkers(image);
    MarkerIndex plain = FindMarkersPlain(image);
    ASSERT_EQ(fast.patch_starts, plain.patch_starts) << image;
    ASSERT_EQ(fast.eof_starts, plain.eof_starts) << image;
    ASSERT_EQ(plain.patch_starts, FindAllOccurrences(image, kPatchHeader)) << image;
    ASSERT_EQ(plain.eof_starts, FindAllOccurrences(image, kPatchTrailer)) << image;
  }
}

}  // namespace
