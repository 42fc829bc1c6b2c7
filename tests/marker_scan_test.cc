// SPDX-License-Identifier: MIT
#include "carve/marker_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "carve/header_scan.h"
#include "carve/nibble_filter.h"
#include "formats/format_scan.h"
#include "formats/format_table.h"
#include "nine_headers.h"
#include "ordinary_bytes.h"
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

const ScanPath kAllScanPaths[] = {ScanPath::kPlain, ScanPath::kVector16, ScanPath::kVector32,
                                  ScanPath::kShuffle16};

const char* NameOf(ScanPath path) {
  switch (path) {
    case ScanPath::kPlain:
      return "plain";
    case ScanPath::kVector16:
      return "16-byte vectors";
    case ScanPath::kVector32:
      return "32-byte vectors";
    case ScanPath::kShuffle16:
      return "16-byte vectors with byte shuffles";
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

// Headers that try the filter's making: one of a single byte, one of fill bytes only, one that
// opens with "EOF" (found as a header and as an "EOF" both), all shorter than "PATCH".
inline constexpr std::array<std::string_view, 3> kOddHeaders = {
    "Q", std::string_view("\0\0\0\0", 4), "EOFX"};

// A list of headers with the scan for it on a given path.
struct HeaderListScan {
  const char* name;
  std::span<const std::string_view> headers;
  ListedHeaderIndex (*scan)(std::string_view image, ScanPath path);
};

// The program's scan, its headers held as the formats they open.
ListedHeaderIndex ScanForFormats(std::string_view image, ScanPath path) {
  const HeaderIndex index = FindFormatHeadersOn(image, path);
  ListedHeaderIndex listed{{}, index.last_eof};
  index.headers.ForEach([&](HeaderAt header) {
    listed.headers.push_back({header.offset(), static_cast<std::size_t>(FormatOf(header))});
  });
  return listed;
}

const HeaderListScan kHeaderListScans[] = {
    {"the formats' headers", kHeaders, ScanForFormats},
    {"nine headers", kNineHeaders, FindListedHeadersOn<kNineHeaders>},
    {"odd headers", kOddHeaders, FindListedHeadersOn<kOddHeaders>},
};

// The scan of image on every path against the reference, for each list.
void ExpectReferenceHeaders(const HeaderListScan& list, std::string_view image,
                            const std::string& what) {
  const std::vector<ListedHeader> expected = FindAllListedHeaders(image, list.headers);
  const Offsets eofs = FindAllOccurrences(image, kIpsTerminator);
  const std::optional<Offset> last_eof =
      eofs.empty() ? std::nullopt : std::optional<Offset>(eofs.back());
  // Held in exactly its own bytes, so that a read past them is caught where memory is checked.
  const std::vector<char> exact(image.begin(), image.end());
  for (ScanPath path : AvailableScanPaths()) {
    const ListedHeaderIndex found = list.scan({exact.data(), exact.size()}, path);
    ASSERT_EQ(found.headers, expected) << list.name << ", " << NameOf(path) << ": " << what;
    ASSERT_EQ(found.last_eof, last_eof) << list.name << ", " << NameOf(path) << ": " << what;
  }
}

// What a list's scan looks for: its headers, "EOF" and "EEOF".
std::vector<std::string_view> MarkersOf(const HeaderListScan& list) {
  std::vector<std::string_view> markers(list.headers.begin(), list.headers.end());
  markers.insert(markers.end(), {"EOF", "EEOF"});
  return markers;
}

// Bytes dense with the markers' own bytes, so that the filter lets many near misses through,
// fully random ones and zeros, each with markers planted at random.
TEST(FindHeaders, MatchesTheReferenceOnRandomBytes) {
  std::mt19937 random(20261221);
  for (const HeaderListScan& list : kHeaderListScans) {
    const std::vector<std::string_view> markers = MarkersOf(list);
    std::string dense_alphabet(1, '\0');
    for (std::string_view marker : markers) dense_alphabet += marker;
    for (int round = 0; round < 3000; ++round) {
      std::string image(random() % 400, '\0');
      const int kind = round % 3;  // dense, random or zero bytes
      for (char& byte : image) {
        if (kind == 0) byte = dense_alphabet[random() % dense_alphabet.size()];
        if (kind == 1) byte = static_cast<char>(random());
      }
      for (int i = 0; i < 6; ++i) {
        const std::string_view marker = markers[random() % markers.size()];
        if (image.size() <= marker.size()) continue;
        image.replace(random() % (image.size() - marker.size()), marker.size(), marker);
      }
      const char* const kKinds[] = {"dense bytes", "random bytes", "zeros"};
      ExpectReferenceHeaders(list, image, kKinds[kind]);
    }
  }
}

// Dumps' ordinary bytes, with headers of every list planted among them.
TEST(FindHeaders, MatchesTheReferenceOnOrdinaryBytes) {
  std::mt19937 random(20261222);
  for (std::uint64_t seed = 0; seed < 4; ++seed) {
    std::string image = OrdinaryBytes(std::size_t{1} << 18, seed);
    for (const HeaderListScan& list : kHeaderListScans) {
      for (std::string_view header : list.headers) {
        image.replace(random() % (image.size() - header.size()), header.size(), header);
      }
    }
    for (const HeaderListScan& list : kHeaderListScans) {
      ExpectReferenceHeaders(list, image, "ordinary bytes, seed " + std::to_string(seed));
    }
  }
}

// Each header at every offset of images of every length up to past a group of 32-byte blocks
// (in the plain scan's tail, in the last bytes, in the bytes a group reads past its end), and
// of one image that holds two such groups (across the ends of blocks and groups).
TEST(FindHeaders, FindsEachHeaderAtEveryOffset) {
  std::vector<std::size_t> lengths(140);
  std::iota(lengths.begin(), lengths.end(), 0);
  lengths.push_back(300);
  for (const HeaderListScan& list : kHeaderListScans) {
    for (const std::string_view marker : MarkersOf(list)) {
      for (const std::size_t length : lengths) {
        for (std::size_t at = 0; at + marker.size() <= length; ++at) {
          std::string image(length, '.');
          image.replace(at, marker.size(), marker);
          ExpectReferenceHeaders(list, image, std::string(marker) + " at " + std::to_string(at));
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Headers that overlap one another or themselves, and a header in an image's last bytes,
// at every place against a vector's lanes.
TEST(FindHeaders, FindsOverlappingHeaders) {
  const struct {
    std::string bytes;
    std::vector<std::pair<Offset, std::string_view>> expected;  // in the nine headers
  } cases[] = {
      {"PATCHPATCH", {{0, "PATCH"}, {5, "PATCH"}}},
      {"PPFPPF", {{0, "PPF"}, {3, "PPF"}}},
      {"PPPFF", {{1, "PPF"}}},
      {"PATCHEOF", {{0, "PATCH"}}},
      {"IPS32UPS1BPS1APS1", {{0, "IPS32"}, {5, "UPS1"}, {9, "BPS1"}, {13, "APS1"}}},
      {"NINJANINJA2", {{5, "NINJA2"}}},
      {std::string("\xD6\xC3\xC4\xD6\xC3\xC4\x00", 7), {{3, kNineHeaders[6]}}},
  };
  const HeaderListScan& nine = kHeaderListScans[1];
  for (const auto& c : cases) {
    std::vector<ListedHeader> expected;
    for (const auto& [offset, header] : c.expected) {
      const auto place = std::find(nine.headers.begin(), nine.headers.end(), header);
      expected.push_back({offset, static_cast<std::size_t>(place - nine.headers.begin())});
    }
    EXPECT_EQ(FindAllListedHeaders(c.bytes, nine.headers), expected) << c.bytes;
    for (std::size_t before = 0; before < 80; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{70}}) {
        const std::string image = std::string(before, '.') + c.bytes + std::string(after, '.');
        for (const HeaderListScan& list : kHeaderListScans) {
          ExpectReferenceHeaders(list, image, c.bytes + " after " + std::to_string(before));
        }
      }
    }
  }
}

// The tests a filter ORs: headers with two bytes in common at the same places share one, and
// none tests a fill byte where a header has other bytes to test.
TEST(FilterFor, SharesTestsAndLeavesFillBytesOut) {
  constexpr std::array<std::string_view, 4> kShared = {"IPS32", "UPS1", "BPS1", "APS1"};
  constexpr LaneFilter<4> kSharedFilter = FilterFor(kShared);
  EXPECT_EQ(kSharedFilter.count, 1u);
  constexpr LaneFilter<10> kNineFilter = FilterFor(FinderMarkerList(kNineHeaders));
  for (std::size_t i = 0; i < kNineFilter.count; ++i) {
    EXPECT_FALSE(IsFillByte(kNineFilter.tests[i].first) || IsFillByte(kNineFilter.tests[i].second))
        << "test " << i;
  }
  // Ordinary bytes, their "PATCH" and "EOF" aside, pass it rarely.
  const std::string image = OrdinaryBytes(std::size_t{1} << 20, 7);
  std::size_t passed = 0;
  for (std::size_t at = 0; at < image.size(); ++at) {
    passed += FilterPasses(kNineFilter, std::string_view(image).substr(at)) ? 1 : 0;
  }
  const std::size_t planted = FindAllOccurrences(image, kIpsHeader).size() +
                              FindAllOccurrences(image, kIpsTerminator).size();
  EXPECT_LT(passed - planted, image.size() / 1000) << passed << " lanes passed";
}

// The nibble filter for the finder's markers, as the shuffle paths run it.
constexpr NibbleFilter kFinderNibbles = NibbleFilterFor(FinderMarkerList(kHeaders));

// The formats' headers and "EOF" fit the buckets without passing one pair of first bytes that
// no marker opens with: the buckets merged (APS, BPS and IPS32, whose first bytes differ in the
// low nibble alone) lost nothing.
TEST(NibbleFilterFor, PassesExactlyTheMarkersFirstBytes) {
  EXPECT_LE(kFinderNibbles.buckets, kMostBuckets);
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const std::string bytes = {static_cast<char>(first), static_cast<char>(second)};
      const bool opens_a_marker =
          std::any_of(kHeaders.begin(), kHeaders.end(),
                      [&](std::string_view header) { return header.starts_with(bytes); }) ||
          kIpsTerminator.starts_with(bytes);
      ASSERT_EQ(NibblePasses(kFinderNibbles, bytes), opens_a_marker) << first << " " << second;
    }
  }
}

// Markers that open alike share a bucket; more markers than buckets still all pass, and a
// marker shorter than the bytes tested passes whatever follows it.
TEST(NibbleFilterFor, SharesBucketsAndPassesEveryMarker) {
  constexpr std::array<std::string_view, 3> kTwice = {"PATCH", "PATCH", "EOF"};
  EXPECT_EQ(NibbleFilterFor(kTwice).buckets, 2u);
  constexpr std::array<std::string_view, 12> kMany = {"AB", "CD", "EF", "GH", "IJ", "KL",
                                                      "MN", "OP", "QR", "ST", "UV", "W"};
  constexpr NibbleFilter kManyFilter = NibbleFilterFor(kMany);
  EXPECT_EQ(kManyFilter.buckets, kMostBuckets);
  for (std::string_view marker : kMany) EXPECT_TRUE(NibblePasses(kManyFilter, marker)) << marker;
  EXPECT_TRUE(NibblePasses(kManyFilter, "W\xFF"));
  EXPECT_FALSE(NibblePasses(kManyFilter, "ZZ"));
}

// Of the lanes where no marker starts, zeros pass none, and ordinary and random bytes few.
TEST(NibbleFilterFor, PassesFewLanesWhereNoMarkerStarts) {
  std::mt19937 random(20261223);
  std::string random_bytes(std::size_t{1} << 20, '\0');
  for (char& byte : random_bytes) byte = static_cast<char>(random());
  const struct {
    const char* name;
    std::string image;
    std::size_t most;  // lanes passed in vain
  } cases[] = {
      {"zeros", std::string(std::size_t{1} << 20, '\0'), 0},
      {"ordinary bytes", OrdinaryBytes(std::size_t{1} << 20, 7), (std::size_t{1} << 20) / 2000},
      {"random bytes", random_bytes, (std::size_t{1} << 20) / 4000},
  };
  for (const auto& c : cases) {
    const std::string_view image = c.image;
    std::size_t in_vain = 0;
    for (std::size_t at = 0; at < image.size(); ++at) {
      const std::string_view lane = image.substr(at);
      const bool marker =
          std::any_of(kHeaders.begin(), kHeaders.end(),
                      [&](std::string_view header) { return lane.starts_with(header); }) ||
          lane.starts_with(kIpsTerminator);
      in_vain += NibblePasses(kFinderNibbles, lane) && !marker ? 1 : 0;
    }
    EXPECT_LE(in_vain, c.most) << c.name;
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
