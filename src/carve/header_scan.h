// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_HEADER_SCAN_H_
#define PATCHSIEVE_CARVE_HEADER_SCAN_H_

// The scan's paths over any set of markers, and the finder's markers for any list of headers:
// the vector filters that pass the lanes where a header may start are worked out from the
// headers when the program is built, so that a new header needs no new filter. The 16-byte
// path ORs two-byte tests, a test a header or two; the paths with byte shuffles (SSSE3, AVX2)
// look up nibble tables (carve/nibble_filter.h), whose cost is the same for any number of
// headers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "carve/marker_scan.h"
#include "carve/markers.h"
#include "carve/nibble_filter.h"
#include "carve/patch_candidate.h"

// Two bytes at fixed distances from a lane: the lane passes when both are there.
struct LaneTest {
  std::size_t first_at = 0;
  char first = 0;
  std::size_t second_at = 0;
  char second = 0;
};

// The tests a scan ORs; a marker may start only at a lane that passes one of them.
template <std::size_t kMarkers>
struct LaneFilter {
  std::array<LaneTest, kMarkers> tests{};
  std::size_t count = 0;
  std::size_t longest = 0;  // the longest marker's size, and so the bytes a lane reads
};

constexpr bool LanePasses(const LaneTest& test, std::string_view bytes) {
  return test.first_at < bytes.size() && test.second_at < bytes.size() &&
         bytes[test.first_at] == test.first && bytes[test.second_at] == test.second;
}

template <std::size_t kMarkers>
constexpr bool FilterPasses(const LaneFilter<kMarkers>& filter, std::string_view bytes) {
  for (std::size_t i = 0; i < filter.count; ++i) {
    if (LanePasses(filter.tests[i], bytes)) return true;
  }
  return false;
}

// Zero-filled and erased stretches and padding are full of these: a test on them passes
// far more often than one byte in 256.
constexpr bool IsFillByte(char byte) { return byte == '\0' || byte == '\xFF' || byte == ' '; }

// Higher for a test that ordinary bytes pass more rarely: no fill bytes, two different
// bytes (a run of one byte passes a test of two equal ones), and far apart (neighbouring
// letters go together in text far more than letters some way apart).
constexpr int TestRarity(const LaneTest& test) {
  const std::size_t distance = test.second_at - test.first_at;
  return static_cast<int>(distance) + (test.first != test.second ? 8 : 0) -
         (IsFillByte(test.first) ? 32 : 0) - (IsFillByte(test.second) ? 32 : 0);
}

// Picks, again and again, the test that passes the most markers not yet passed, the rarest
// of those that tie, until every marker passes one: markers with two bytes in common at the
// same places (".PS" in "IPS32", "UPS1" and "BPS1") share one test.
template <std::size_t kMarkers>
constexpr LaneFilter<kMarkers> FilterFor(const std::array<std::string_view, kMarkers>& markers) {
  LaneFilter<kMarkers> filter;
  std::array<bool, kMarkers> passed{};
  for (std::string_view marker : markers) {
    if (marker.size() > filter.longest) filter.longest = marker.size();
  }
  while (true) {
    LaneTest best;
    int best_score = -1;
    for (std::size_t m = 0; m < kMarkers; ++m) {
      if (passed[m]) continue;
      const std::string_view marker = markers[m];
      for (std::size_t i = 0; i < marker.size(); ++i) {
        for (std::size_t j = marker.size() == 1 ? i : i + 1; j < marker.size(); ++j) {
          const LaneTest test{i, marker[i], j, marker[j]};
          int score = TestRarity(test);
          for (std::size_t other = 0; other < kMarkers; ++other) {
            if (!passed[other] && LanePasses(test, markers[other])) score += 1024;
          }
          if (score > best_score) {
            best = test;
            best_score = score;
          }
        }
      }
    }
    if (best_score < 0) return filter;  // every marker passes
    filter.tests[filter.count++] = best;
    for (std::size_t m = 0; m < kMarkers; ++m) {
      passed[m] = passed[m] || LanePasses(best, markers[m]);
    }
  }
}

template <std::size_t kMarkers>
constexpr std::array<bool, 256> FirstBytesOf(
    const std::array<std::string_view, kMarkers>& markers) {
  std::array<bool, 256> first{};
  for (std::string_view marker : markers) first[static_cast<unsigned char>(marker.front())] = true;
  return first;
}

// The finder looks for the headers and for "EOF", the end of the last IPS or IPS32 patch.
template <std::size_t kCount>
constexpr std::array<std::string_view, kCount + 1> FinderMarkerList(
    const std::array<std::string_view, kCount>& headers) {
  std::array<std::string_view, kCount + 1> markers{};
  for (std::size_t i = 0; i < kCount; ++i) markers[i] = headers[i];
  markers[kCount] = kIpsTerminator;
  return markers;
}

template <std::size_t kMarkers>
constexpr bool EveryMarkerPasses(const std::array<std::string_view, kMarkers>& markers) {
  const LaneFilter<kMarkers> filter = FilterFor(markers);
  const std::array<bool, 256> first = FirstBytesOf(markers);
  for (std::string_view marker : markers) {
    if (marker.empty() || !FilterPasses(filter, marker) ||
        !first[static_cast<unsigned char>(marker.front())]) {
      return false;
    }
  }
  return true;
}

// A header that a scan for any list of headers found: where, and its place in the list.
struct ListedHeader {
  Offset offset = 0;
  std::size_t header = 0;
  bool operator==(const ListedHeader&) const = default;
};

struct ListedHeaderIndex {
  std::vector<ListedHeader> headers;
  std::optional<Offset> last_eof;
};

inline void AddHeader(HeaderIndex& index, Offset offset, std::size_t header) {
  index.headers.push_back(HeaderAt(offset, static_cast<unsigned>(header)));
}
inline void AddHeader(ListedHeaderIndex& index, Offset offset, std::size_t header) {
  index.headers.push_back({offset, header});
}

inline bool MarkerAt(std::string_view image, std::size_t offset, std::string_view marker) {
  return image.size() - offset >= marker.size() &&
         std::memcmp(image.data() + offset, marker.data(), marker.size()) == 0;
}

#if defined(__GNUC__)
#define PATCHSIEVE_HAVE_VECTORS 1

// Byte vectors in the compiler's generic vector notation: one body serves every width, and
// becomes SSE2, AVX2 or NEON instructions by the target of the routine it is inlined into.
template <std::size_t kWidth>
struct Lanes {
  typedef char Bytes __attribute__((vector_size(kWidth)));
  typedef std::uint64_t Words __attribute__((vector_size(kWidth)));
};

// The vectors go by reference, never returned: a 32-byte vector returned from a routine
// compiled without AVX would change the calling convention.
template <std::size_t kWidth>
[[gnu::always_inline]] inline void LoadAt(const char* at, typename Lanes<kWidth>::Bytes& bytes) {
  std::memcpy(&bytes, at, kWidth);
}

template <std::size_t kWidth, std::size_t... kAt>
[[gnu::always_inline]] inline void LoadShifted(const char* at,
                                               typename Lanes<kWidth>::Bytes* shifted,
                                               std::index_sequence<kAt...>) {
  (LoadAt<kWidth>(at + kAt, shifted[kAt]), ...);
}

template <std::size_t kWidth, const auto& kFilter, std::size_t... kTest>
[[gnu::always_inline]] inline void OrTests(const typename Lanes<kWidth>::Bytes* shifted,
                                           typename Lanes<kWidth>::Bytes& marks,
                                           std::index_sequence<kTest...>) {
  marks = (((shifted[kFilter.tests[kTest].first_at] == kFilter.tests[kTest].first) &
            (shifted[kFilter.tests[kTest].second_at] == kFilter.tests[kTest].second)) |
           ...);
}

// Sets every lane that passes one of the filter's tests.
template <std::size_t kWidth, const auto& kFilter>
[[gnu::always_inline]] inline void MarkFilterStarts(const char* at,
                                                    typename Lanes<kWidth>::Bytes& marks) {
  typename Lanes<kWidth>::Bytes shifted[kFilter.longest];
  LoadShifted<kWidth>(at, shifted, std::make_index_sequence<kFilter.longest>());
  OrTests<kWidth, kFilter>(shifted, marks, std::make_index_sequence<kFilter.count>());
}

// The instructions a path's filter may use: the generic vectors' alone (SSE2, NEON), or SSSE3's
// or AVX2's byte shuffles besides.
struct GenericVectors {};
struct Ssse3Vectors {};
struct Avx2Vectors {};

#if defined(__x86_64__) || defined(__i386__)
#define PATCHSIEVE_HAVE_SHUFFLES 1

// Sets every lane that passes the nibble filter (to its buckets), 16 lanes at a time.
template <const NibbleFilter& kFilter>
[[gnu::always_inline, gnu::target("ssse3")]] inline void MarkNibbleStarts(
    const char* at, typename Lanes<16>::Bytes& marks) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  __m128i buckets = _mm_set1_epi8(-1);
  for (std::size_t i = 0; i < kNibbleBytes; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFilter.low[i].data()));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFilter.high[i].data()));
    const __m128i by_low = _mm_shuffle_epi8(low, _mm_and_si128(bytes, nibble));
    const __m128i by_high = _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
    buckets = _mm_and_si128(buckets, _mm_and_si128(by_low, by_high));
  }
  marks = reinterpret_cast<typename Lanes<16>::Bytes>(buckets);
}

// The same 32 lanes at a time: the shuffle looks up within each half, so both hold the table.
template <const NibbleFilter& kFilter>
[[gnu::always_inline, gnu::target("avx2")]] inline void MarkNibbleStarts(
    const char* at, typename Lanes<32>::Bytes& marks) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i buckets = _mm256_set1_epi8(-1);
  for (std::size_t i = 0; i < kNibbleBytes; ++i) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i));
    const __m256i low = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFilter.low[i].data())));
    const __m256i high = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFilter.high[i].data())));
    const __m256i by_low = _mm256_shuffle_epi8(low, _mm256_and_si256(bytes, nibble));
    const __m256i by_high =
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    buckets = _mm256_and_si256(buckets, _mm256_and_si256(by_low, by_high));
  }
  marks = reinterpret_cast<typename Lanes<32>::Bytes>(buckets);
}
#endif

#endif  // __GNUC__

// What the finder looks for: the headers of kHeaderList (a constexpr std::array of
// std::string_view, in the order of the formats' values), and "EOF" for the last of them.
// A header that repeats one before it is found as that one.
template <const auto& kHeaderList, typename IndexType>
struct FinderMarkers {
  using Index = IndexType;
  static constexpr auto kMarkers = FinderMarkerList(kHeaderList);
  static constexpr auto kFilter = FilterFor(kMarkers);
  static constexpr std::array<bool, 256> kFirstBytes = FirstBytesOf(kMarkers);
  static constexpr std::size_t kLongestMarker = kFilter.longest;
  static_assert(EveryMarkerPasses(kMarkers), "every header passes the filter made for it");
  static_assert(kHeaderList.size() <= kMostHeaderKinds, "every header's place fits its bits");
  static_assert(kLongestMarker <= kMostHeaderBytes, "a chunk's lookahead holds every header");

  static bool MayStartAt(char byte) { return kFirstBytes[static_cast<unsigned char>(byte)]; }
  static void RecordAt(std::string_view image, std::size_t offset, Index& index) {
    for (std::size_t header = 0; header < kHeaderList.size(); ++header) {
      if (MarkerAt(image, offset, kHeaderList[header])) {
        AddHeader(index, offset, header);
        break;
      }
    }
    if (MarkerAt(image, offset, kIpsTerminator)) index.last_eof = offset;
  }
#if defined(PATCHSIEVE_HAVE_VECTORS)
  template <std::size_t kWidth>
  [[gnu::always_inline]] static void MarkStarts(const char* at,
                                                typename Lanes<kWidth>::Bytes& marks,
                                                GenericVectors) {
    MarkFilterStarts<kWidth, kFilter>(at, marks);
  }
#endif
#if defined(PATCHSIEVE_HAVE_SHUFFLES)
  // Up to three two-byte tests (the carver's two, the first four formats' three) cost less than
  // the lookups; from four on the lookups cost less.
  static constexpr bool kLooksUpNibbles = kFilter.count > 3;
  static constexpr NibbleFilter kNibbleFilter = NibbleFilterFor(kMarkers);
  static_assert(EveryMarkerPassesNibbles(kMarkers), "every header passes its nibble filter");
  static_assert(kNibbleBytes <= kLongestMarker, "a lane reads no further than its marker");

  template <std::size_t kWidth>
  [[gnu::always_inline, gnu::target("ssse3")]] static void MarkStarts(
      const char* at, typename Lanes<kWidth>::Bytes& marks, Ssse3Vectors) {
    if constexpr (kLooksUpNibbles) {
      MarkNibbleStarts<kNibbleFilter>(at, marks);
    } else {
      MarkFilterStarts<kWidth, kFilter>(at, marks);
    }
  }
  template <std::size_t kWidth>
  [[gnu::always_inline, gnu::target("avx2")]] static void MarkStarts(
      const char* at, typename Lanes<kWidth>::Bytes& marks, Avx2Vectors) {
    if constexpr (kLooksUpNibbles) {
      MarkNibbleStarts<kNibbleFilter>(at, marks);
    } else {
      MarkFilterStarts<kWidth, kFilter>(at, marks);
    }
  }
#endif
};

template <typename Markers>
void ScanPlain(std::string_view image, std::size_t from, typename Markers::Index& index) {
  for (std::size_t offset = from; offset < image.size(); ++offset) {
    if (Markers::MayStartAt(image[offset])) Markers::RecordAt(image, offset, index);
  }
}

#if defined(PATCHSIEVE_HAVE_VECTORS)

template <std::size_t kWidth>
[[gnu::always_inline]] inline bool AnyMarked(const typename Lanes<kWidth>::Bytes& marks) {
  auto words = reinterpret_cast<typename Lanes<kWidth>::Words>(marks);
  std::uint64_t any = 0;
  for (std::size_t i = 0; i < kWidth / sizeof(std::uint64_t); ++i) any |= words[i];
  return any != 0;
}

// Blocks are checked a group at a time with a single branch, so that the loop costs little
// more than its loads and compares.
inline constexpr std::size_t kBlocksPerGroup = 4;
template <std::size_t kWidth>
inline constexpr std::size_t kGroupSize = kBlocksPerGroup* kWidth;

// Whether a whole group at offset, and the bytes its last lane reads past it, lie in image.
template <std::size_t kWidth, typename Markers>
[[gnu::always_inline]] inline bool GroupFits(std::string_view image, std::size_t offset) {
  return offset + kGroupSize<kWidth> + Markers::kLongestMarker - 1 <= image.size();
}

// The loop over groups of blocks, once for each set of instructions a path's filter may use
// (Markers::MarkStarts is told which by the tag Instructions): every routine that an
// instruction's intrinsic is inlined into must be compiled for that instruction, the loop too.
//
// NextMarkedGroup: the offset of the first group at or after offset with a marked lane, or the
// first offset from which a whole group no longer fits. RecordGroup: checks the marked lanes of
// the group at offset in full and records the markers found. ScanGroups: returns the offset
// where the plain scan has to take over.
#define PATCHSIEVE_GROUP_SCAN(Space, Instructions, ...)                                            \
  namespace Space {                                                                                \
  template <std::size_t kWidth, typename Markers>                                                  \
  [[__VA_ARGS__]] inline std::size_t NextMarkedGroup(std::string_view image, std::size_t offset) { \
    const char* bytes = image.data();                                                              \
    for (; GroupFits<kWidth, Markers>(image, offset); offset += kGroupSize<kWidth>) {              \
      typename Lanes<kWidth>::Bytes any = {};                                                      \
      for (std::size_t block = 0; block < kBlocksPerGroup; ++block) {                              \
        typename Lanes<kWidth>::Bytes marks;                                                       \
        Markers::template MarkStarts<kWidth>(bytes + offset + block * kWidth, marks,               \
                                             Instructions{});                                      \
        any |= marks;                                                                              \
      }                                                                                            \
      if (AnyMarked<kWidth>(any)) break;                                                           \
    }                                                                                              \
    return offset;                                                                                 \
  }                                                                                                \
                                                                                                   \
  template <std::size_t kWidth, typename Markers>                                                  \
  [[__VA_ARGS__]] inline void RecordGroup(std::string_view image, std::size_t offset,              \
                                          typename Markers::Index& index) {                        \
    for (std::size_t block = offset; block < offset + kGroupSize<kWidth>; block += kWidth) {       \
      typename Lanes<kWidth>::Bytes marks;                                                         \
      Markers::template MarkStarts<kWidth>(image.data() + block, marks, Instructions{});           \
      auto words = reinterpret_cast<typename Lanes<kWidth>::Words>(marks);                         \
      for (std::size_t i = 0; i < kWidth / sizeof(std::uint64_t); ++i) {                           \
        /* A marked lane is a byte that is not zero. */                                            \
        for (std::uint64_t word = words[i]; word != 0;) {                                          \
          std::size_t lane = static_cast<std::size_t>(__builtin_ctzll(word)) / 8;                  \
          Markers::RecordAt(image, block + i * sizeof(std::uint64_t) + lane, index);               \
          word &= ~(std::uint64_t{0xFF} << (8 * lane));                                            \
        }                                                                                          \
      }                                                                                            \
    }                                                                                              \
  }                                                                                                \
                                                                                                   \
  template <std::size_t kWidth, typename Markers>                                                  \
  [[__VA_ARGS__]] inline std::size_t ScanGroups(std::string_view image,                            \
                                                typename Markers::Index& index) {                  \
    std::size_t offset = 0;                                                                        \
    while (true) {                                                                                 \
      offset = NextMarkedGroup<kWidth, Markers>(image, offset);                                    \
      if (!GroupFits<kWidth, Markers>(image, offset)) return offset;                               \
      RecordGroup<kWidth, Markers>(image, offset, index);                                          \
      offset += kGroupSize<kWidth>;                                                                \
    }                                                                                              \
  }                                                                                                \
  }

PATCHSIEVE_GROUP_SCAN(generic_groups, GenericVectors, gnu::always_inline)

// 16 bytes: SSE2 is part of x86-64, NEON of AArch64.
template <typename Markers>
std::size_t Scan16(std::string_view image, typename Markers::Index& index) {
  return generic_groups::ScanGroups<16, Markers>(image, index);
}

#if defined(PATCHSIEVE_HAVE_SHUFFLES)
PATCHSIEVE_GROUP_SCAN(ssse3_groups, Ssse3Vectors, gnu::always_inline, gnu::target("ssse3"))
PATCHSIEVE_GROUP_SCAN(avx2_groups, Avx2Vectors, gnu::always_inline, gnu::target("avx2"))

template <typename Markers>
[[gnu::target("ssse3")]] std::size_t Shuffle16(std::string_view image,
                                               typename Markers::Index& index) {
  return ssse3_groups::ScanGroups<16, Markers>(image, index);
}

template <typename Markers>
[[gnu::target("avx2")]] std::size_t Scan32(std::string_view image, typename Markers::Index& index) {
  return avx2_groups::ScanGroups<32, Markers>(image, index);
}

inline bool CanShuffle16() { return __builtin_cpu_supports("ssse3"); }
inline bool CanScan32() { return __builtin_cpu_supports("avx2"); }
#endif

#endif  // PATCHSIEVE_HAVE_VECTORS

// Scans as much of image as the path's blocks cover and returns the offset from which the
// plain scan finishes the job.
template <typename Markers>
using BlockScan = std::size_t (*)(std::string_view image, typename Markers::Index& index);

template <typename Markers>
std::size_t ScanNoBlocks(std::string_view, typename Markers::Index&) {
  return 0;
}
inline bool Always() { return true; }

template <typename Markers>
struct Scanner {
  ScanPath path;
  BlockScan<Markers> scan;
  bool (*runs_here)();
};

// Every path this build has, fastest first.
template <typename Markers>
inline constexpr Scanner<Markers> kScanners[] = {
#ifdef PATCHSIEVE_HAVE_SHUFFLES
    {ScanPath::kVector32, Scan32<Markers>, CanScan32},
    {ScanPath::kShuffle16, Shuffle16<Markers>, CanShuffle16},
#endif
#ifdef PATCHSIEVE_HAVE_VECTORS
    {ScanPath::kVector16, Scan16<Markers>, Always},
#endif
    {ScanPath::kPlain, ScanNoBlocks<Markers>, Always},
};

// Picked once per process, as the processor cannot change under it.
template <typename Markers>
const Scanner<Markers>& Fastest() {
  static const Scanner<Markers>& fastest = []() -> const Scanner<Markers>& {
    for (const Scanner<Markers>& scanner : kScanners<Markers>) {
      if (scanner.runs_here()) return scanner;
    }
    return kScanners<Markers>[std::size(kScanners<Markers>) - 1];
  }();
  return fastest;
}

template <typename Markers>
const Scanner<Markers>& ScannerFor(ScanPath path) {
  for (const Scanner<Markers>& scanner : kScanners<Markers>) {
    if (scanner.path == path && scanner.runs_here()) return scanner;
  }
  throw std::invalid_argument("scan path not available on this processor");
}

template <typename Markers>
typename Markers::Index ScanWith(std::string_view image, BlockScan<Markers> scan) {
  typename Markers::Index index;
  ScanPlain<Markers>(image, scan(image, index), index);
  return index;
}

// Every header of kHeaderList in one pass over image, held as its place in the list, and the
// last "EOF": on the fastest path this processor has, which is picked once per process, or
// on the given one (std::invalid_argument for one this processor cannot run).
template <const auto& kHeaderList>
HeaderIndex FindHeaders(std::string_view image) {
  using Markers = FinderMarkers<kHeaderList, HeaderIndex>;
  return ScanWith<Markers>(image, Fastest<Markers>().scan);
}
template <const auto& kHeaderList>
HeaderIndex FindHeadersOn(std::string_view image, ScanPath path) {
  using Markers = FinderMarkers<kHeaderList, HeaderIndex>;
  return ScanWith<Markers>(image, ScannerFor<Markers>(path).scan);
}

// The headers of kHeaderList, each with its place in the list, and the last "EOF", on the
// given path (std::invalid_argument for one this processor cannot run): FindHeadersOn for
// another list of headers.
template <const auto& kHeaderList>
ListedHeaderIndex FindListedHeadersOn(std::string_view image, ScanPath path) {
  using Markers = FinderMarkers<kHeaderList, ListedHeaderIndex>;
  return ScanWith<Markers>(image, ScannerFor<Markers>(path).scan);
}

#endif  // PATCHSIEVE_CARVE_HEADER_SCAN_H_
