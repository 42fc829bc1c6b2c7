// SPDX-License-Identifier: MIT
#include "carve/marker_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reference_scan.h"

namespace {

using Offsets = std::vector<Offset>;

TEST(FindAllOccurrences, FindsEveryOffset) {
  const struct {
    std::string image;
    std::string marker;
    Offsets expected;
  } cases[] = {
      {"", "EOF", {}},
      {"EOF", "EOF", {0}},
      {"xEOFEOF", "EOF", {1, 4}},
      {"PATCHPATCH", "PATCH", {0, 5}},
      {"PATC", "PATCH", {}},
      {"patch PaTcH", "PATCH", {}},
      {"aaaa", "aa", {0, 1, 2}},  // overlapping occurrences are all reported
      {std::string("\0EOF\x1a"
                   "EOF",
                   8),
       "EOF",
       {1, 5}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindAllOccurrences(c.image, c.marker), c.expected) << c.image;
}

TEST(FindMarkers, FindsBothMarkersInOnePass) {
  MarkerIndex index = FindMarkers("PATCHEOF..PATCH..EOFEOF");
  EXPECT_EQ(index.patch_starts, (Offsets{0, 10}));
  EXPECT_EQ(index.eof_starts, (Offsets{5, 17, 20}));
}

const ScanPath kAllScanPaths[] = {ScanPath::kPlain, ScanPath::kVector16, ScanPath::kVector32};

const char* NameOf(ScanPath path) {
  switch (path) {
    case ScanPath::kPlain:
      return "plain";
    case ScanPath::kVector16:
      return "16-byte vectors";
    case ScanPath::kVector32:
      return "32-byte vectors";
  }
  return "no path at all";
}

bool IsAvailable(ScanPath path) {
  const std::vector<ScanPath>& available = AvailableScanPaths();
  return std::find(available.begin(), available.end(), path) != available.end();
}

TEST(AvailableScanPaths, EndsWithThePlainScanThatEveryProcessorRuns) {
  ASSERT_FALSE(AvailableScanPaths().empty());
  EXPECT_EQ(AvailableScanPaths().back(), ScanPath::kPlain);
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__)
  EXPECT_TRUE(IsAvailable(ScanPath::kVector16));  // part of the processor's base instructions
#endif
}

// A path the processor lacks is refused, never run as another; one that does not exist too.
TEST(FindMarkersOn, RefusesAPathThisProcessorLacks) {
  for (ScanPath path : kAllScanPaths) {
    if (IsAvailable(path)) {
      EXPECT_EQ(FindMarkersOn("PATCHEOF", path).eof_starts, (Offsets{5})) << NameOf(path);
    } else {
      EXPECT_THROW(FindMarkersOn("PATCHEOF", path), std::invalid_argument) << NameOf(path);
    }
  }
  EXPECT_THROW(FindMarkersOn("PATCHEOF", static_cast<ScanPath>(7)), std::invalid_argument);
}

// Each marker with the list of the index that holds its positions.
const std::pair<std::string_view, Offsets MarkerIndex::*> kMarkerLists[] = {
    {kIpsHeader, &MarkerIndex::patch_starts},
    {kIpsTerminator, &MarkerIndex::eof_starts},
};

// Markers near the ends of an image, in every alignment the vector blocks and their groups
// of four can meet them, on every path.
TEST(FindMarkers, FindsMarkersAtEveryOffsetAndAtTheVeryEnd) {
  for (ScanPath path : AvailableScanPaths()) {
    for (std::size_t length = 0; length < 300; ++length) {
      for (const auto& [marker, list] : kMarkerLists) {
        for (std::size_t at = 0; at + marker.size() <= length; ++at) {
          std::string image(length, '.');
          image.replace(at, marker.size(), marker);
          ASSERT_EQ(FindMarkersOn(image, path).*list, (Offsets{at}))
              << marker << ", " << NameOf(path) << ", length " << length;
        }
      }
    }
  }
}

// Half-markers ("P...H" with the middle wrong, "E.F" likewise) pass the vector filter and
// must be dropped by the full check; real markers packed densely must all be kept.
TEST(FindMarkers, DropsNearMissesAndKeepsDenseMarkers) {
  std::string near_misses;
  std::string dense;
  for (int i = 0; i < 100; ++i) {
    near_misses += "PxTCHExF";
    dense += "PATCHEOF";
  }
  Offsets dense_patch;
  Offsets dense_eof;
  for (int i = 0; i < 100; ++i) {
    dense_patch.push_back(std::uint64_t{8} * i);
    dense_eof.push_back(std::uint64_t{8} * i + 5);
  }
  for (ScanPath path : AvailableScanPaths()) {
    MarkerIndex none = FindMarkersOn(near_misses, path);
    EXPECT_TRUE(none.patch_starts.empty() && none.eof_starts.empty()) << NameOf(path);
    MarkerIndex all = FindMarkersOn(dense, path);
    EXPECT_EQ(all.patch_starts, dense_patch) << NameOf(path);
    EXPECT_EQ(all.eof_starts, dense_eof) << NameOf(path);
  }
}

// Each vectorised scan against the plain one, on inputs dense with marker letters.
TEST(FindMarkers, MatchesThePlainScanOnRandomInputs) {
  std::mt19937 random(20261220);
  const std::string alphabet("PATCHEOF\0x", 10);
  for (int round = 0; round < 2000; ++round) {
    std::string image(random() % 700, '\0');
    for (char& byte : image) byte = alphabet[random() % alphabet.size()];
    int planted = static_cast<int>(random() % 4);
    for (int i = 0; i < planted && image.size() >= 5; ++i) {
      image.replace(random() % (image.size() - 4), 5, i % 2 ? "PATCH" : "EOF");
    }
    MarkerIndex plain = FindMarkersOn(image, ScanPath::kPlain);
    for (ScanPath path : AvailableScanPaths()) {
      MarkerIndex fast = FindMarkersOn(image, path);
      ASSERT_EQ(fast.patch_starts, plain.patch_starts) << NameOf(path) << ": " << image;
      ASSERT_EQ(fast.eof_starts, plain.eof_starts) << NameOf(path) << ": " << image;
    }
    MarkerIndex picked = FindMarkers(image);
    ASSERT_EQ(picked.patch_starts, plain.patch_starts) << image;
    ASSERT_EQ(picked.eof_starts, plain.eof_starts) << image;
    ASSERT_EQ(plain.patch_starts, FindAllOccurrences(image, kIpsHeader)) << image;
    ASSERT_EQ(plain.eof_starts, FindAllOccurrences(image, kIpsTerminator)) << image;
  }
}

// The finder's scan: every format's header and the last "EOF", on every path, against the
// reference, on inputs dense with the headers' letters (the filter's ".PS" lets many
// near misses through).
TEST(FindHeaders, MatchesTheReferenceOnEveryPath) {
  std::mt19937 random(20261221);
  const std::string alphabet("PATCHEOFIUB1S32\0", 16);
  const std::string_view markers[] = {kIpsHeader, kIps32Header, kUpsHeader,
                                      kBpsHeader, "EOF",        "EEOF"};
  for (int round = 0; round < 3000; ++round) {
    std::string image(random() % 400, '\0');
    for (char& byte : image) byte = alphabet[random() % alphabet.size()];
    for (int i = 0; i < 6 && image.size() >= 5; ++i) {
      const std::string_view marker = markers[random() % std::size(markers)];
      image.replace(random() % (image.size() - 4), marker.size(), marker);
    }
    const std::vector<HeaderAt> expected = FindAllHeaders(image);
    const std::vector<Offset> eofs = FindAllOccurrences(image, "EOF");
    for (ScanPath path : AvailableScanPaths()) {
      const HeaderIndex found = FindHeadersOn(image, path);
      ASSERT_EQ(HeadersOf(found.headers), expected) << NameOf(path) << ": " << image;
      ASSERT_EQ(found.last_eof.has_value(), !eofs.empty()) << NameOf(path);
      if (found.last_eof) {
        ASSERT_EQ(*found.last_eof, eofs.back()) << NameOf(path);
      }
    }
  }
}

// Headers at every alignment the vector blocks meet them, and right at the end.
TEST(FindHeaders, FindsEachFormatAtEveryOffset) {
  const std::pair<std::string_view, PatchFormat> formats[] = {{kIpsHeader, PatchFormat::kIps},
                                                              {kIps32Header, PatchFormat::kIps32},
                                                              {kUpsHeader, PatchFormat::kUps},
                                                              {kBpsHeader, PatchFormat::kBps}};
  for (ScanPath path : AvailableScanPaths()) {
    for (std::size_t length = 0; length < 200; ++length) {
      for (const auto& [header, format] : formats) {
        for (std::size_t at = 0; at + header.size() <= length; ++at) {
          std::string image(length, '.');
          image.replace(at, header.size(), header);
          ASSERT_EQ(HeadersOf(FindHeadersOn(image, path).headers),
                    (std::vector<HeaderAt>{{at, format}}))
              << header << ", " << NameOf(path) << ", length " << length;
        }
      }
    }
  }
}

// The list keeps offsets of any size, however far apart, and headers crowded together in
// about a byte each.
TEST(HeaderList, HoldsHeadersCompactlyAndExactly) {
  const std::vector<HeaderAt> headers = {{0, PatchFormat::kIps},
                                         {5, PatchFormat::kUps},
                                         {9, PatchFormat::kBps},
                                         {std::uint64_t{1} << 40, PatchFormat::kIps32},
                                         {(std::uint64_t{1} << 61) - 1, PatchFormat::kIps}};
  HeaderList list;
  for (const HeaderAt& header : headers) list.push_back(header);
  EXPECT_EQ(HeadersOf(list), headers);
  EXPECT_EQ(list.size(), headers.size());
  list.KeepBefore(std::uint64_t{1} << 40);
  EXPECT_EQ(HeadersOf(list), (std::vector<HeaderAt>(headers.begin(), headers.begin() + 3)));
  list.Shift(100);
  EXPECT_EQ(HeadersOf(list).back(), (HeaderAt{109, PatchFormat::kBps}));

  HeaderList crowded;
  for (Offset at = 0; at < 100000; at += 5) crowded.push_back({at, PatchFormat::kIps});
  EXPECT_EQ(crowded.size(), 20000u);
  EXPECT_EQ(crowded.back(), 99995u);
}

}  // namespace
