// SPDX-License-Identifier: MIT
#include "carve/marker_scan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace {

bool MarkerAt(std::string_view image, std::size_t offset, std::string_view marker) {
  return image.size() - offset >= marker.size() &&
         std::memcmp(image.data() + offset, marker.data(), marker.size()) == 0;
}

// What the carver looks for. "PATCH" and "EOF" share no byte, so at most one starts anywhere.
struct CarverMarkers {
  using Index = MarkerIndex;

  static bool MayStartAt(char byte) {
    return byte == kIpsHeader.front() || byte == kIpsTerminator.front();
  }
  static void RecordAt(std::string_view image, std::size_t offset, Index& index) {
    if (MarkerAt(image, offset, kIpsHeader)) {
      index.patch_starts.push_back(offset);
    } else if (MarkerAt(image, offset, kIpsTerminator)) {
      index.eof_starts.push_back(offset);
    }
  }
};

// What the finder looks for: the four headers, and "EOF" for the last of them.
struct FinderMarkers {
  using Index = HeaderIndex;

  static bool MayStartAt(char byte) {
    return byte == 'P' || byte == 'E' || byte == 'I' || byte == 'U' || byte == 'B';
  }
  static void RecordAt(std::string_view image, std::size_t offset, Index& index) {
    if (MarkerAt(image, offset, kIpsTerminator)) {
      index.last_eof = offset;
    } else if (const std::optional<PatchFormat> format = FormatByHeader(image.substr(offset))) {
      index.headers.push_back(HeaderAt(offset, *format));
    }
  }
};

template <typename Markers>
void ScanPlain(std::string_view image, std::size_t from, typename Markers::Index& index) {
  for (std::size_t offset = from; offset < image.size(); ++offset) {
    if (Markers::MayStartAt(image[offset])) Markers::RecordAt(image, offset, index);
  }
}

// The longest marker: the vector scan reads this many bytes less one past each block.
constexpr std::size_t kLongestMarker = 5;
static_assert(kIpsHeader.size() == kLongestMarker && kIps32Header.size() == kLongestMarker);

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

// Sets every lane at which "P...H" or "E.F" starts: only there can a carver's marker start.
// Random bytes pass this filter about once in 32 KiB.
template <std::size_t kWidth>
[[gnu::always_inline]] inline void MarkCarverStarts(const char* at,
                                                    typename Lanes<kWidth>::Bytes& marks) {
  typename Lanes<kWidth>::Bytes first, at_f, at_h;
  LoadAt<kWidth>(at, first);
  LoadAt<kWidth>(at + 2, at_f);
  LoadAt<kWidth>(at + 4, at_h);
  marks = ((first == 'P') & (at_h == 'H')) | ((first == 'E') & (at_f == 'F'));
}

// The same for the finder, which adds ".PS", the middle every other header shares ("IPS32",
// "UPS1", "BPS1").
template <std::size_t kWidth>
[[gnu::always_inline]] inline void MarkFinderStarts(const char* at,
                                                    typename Lanes<kWidth>::Bytes& marks) {
  typename Lanes<kWidth>::Bytes first, at_p, at_2, at_h;
  LoadAt<kWidth>(at, first);
  LoadAt<kWidth>(at + 1, at_p);
  LoadAt<kWidth>(at + 2, at_2);
  LoadAt<kWidth>(at + 4, at_h);
  marks = ((first == 'P') & (at_h == 'H')) | ((first == 'E') & (at_2 == 'F')) |
          ((at_p == 'P') & (at_2 == 'S'));
}

template <std::size_t kWidth, typename Markers>
[[gnu::always_inline]] inline void MarkLikelyStarts(const char* at,
                                                    typename Lanes<kWidth>::Bytes& marks) {
  if constexpr (std::is_same_v<Markers, CarverMarkers>) {
    MarkCarverStarts<kWidth>(at, marks);
  } else {
    MarkFinderStarts<kWidth>(at, marks);
  }
}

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

// The offset of the first group at or after offset with a marked lane, or the first offset
// from which a whole group no longer fits.
template <std::size_t kWidth, typename Markers>
[[gnu::always_inline]] inline std::size_t NextMarkedGroup(std::string_view image,
                                                          std::size_t offset) {
  const char* bytes = image.data();
  for (; offset + kGroupSize<kWidth> + kLongestMarker - 1 <= image.size();
       offset += kGroupSize<kWidth>) {
    typename Lanes<kWidth>::Bytes any = {};
    for (std::size_t block = 0; block < kBlocksPerGroup; ++block) {
      typename Lanes<kWidth>::Bytes marks;
      MarkLikelyStarts<kWidth, Markers>(bytes + offset + block * kWidth, marks);
      any |= marks;
    }
    if (AnyMarked<kWidth>(any)) break;
  }
  return offset;
}

// Checks the marked lanes of the group at offset in full and records the markers found.
template <std::size_t kWidth, typename Markers>
[[gnu::always_inline]] inline void RecordGroup(std::string_view image, std::size_t offset,
                                               typename Markers::Index& index) {
  for (std::size_t block = offset; block < offset + kGroupSize<kWidth>; block += kWidth) {
    typename Lanes<kWidth>::Bytes marks;
    MarkLikelyStarts<kWidth, Markers>(image.data() + block, marks);
    auto words = reinterpret_cast<typename Lanes<kWidth>::Words>(marks);
    for (std::size_t i = 0; i < kWidth / sizeof(std::uint64_t); ++i) {
      // A marked lane is a byte of all ones.
      for (std::uint64_t word = words[i]; word != 0;) {
        std::size_t lane = static_cast<std::size_t>(__builtin_ctzll(word)) / 8;
        Markers::RecordAt(image, block + i * sizeof(std::uint64_t) + lane, index);
        word &= ~(std::uint64_t{0xFF} << (8 * lane));
      }
    }
  }
}

// Returns the offset where the plain scan has to take over.
template <std::size_t kWidth, typename Markers>
[[gnu::always_inline]] inline std::size_t ScanGroups(std::string_view image,
                                                     typename Markers::Index& index) {
  std::size_t offset = 0;
  while (true) {
    offset = NextMarkedGroup<kWidth, Markers>(image, offset);
    if (offset + kGroupSize<kWidth> + kLongestMarker - 1 > image.size()) return offset;
    RecordGroup<kWidth, Markers>(image, offset, index);
    offset += kGroupSize<kWidth>;
  }
}

// 16 bytes: SSE2 is part of x86-64, NEON of AArch64.
template <typename Markers>
std::size_t Scan16(std::string_view image, typename Markers::Index& index) {
  return ScanGroups<16, Markers>(image, index);
}

#if defined(__x86_64__) || defined(__i386__)
#define PATCHSIEVE_HAVE_AVX2 1
template <typename Markers>
[[gnu::target("avx2")]] std::size_t Scan32(std::string_view image, typename Markers::Index& index) {
  return ScanGroups<32, Markers>(image, index);
}

bool CanScan32() { return __builtin_cpu_supports("avx2"); }
#endif

#endif  // __GNUC__

// Scans as much of image as the path's blocks cover and returns the offset from which the
// plain scan finishes the job.
template <typename Markers>
using BlockScan = std::size_t (*)(std::string_view image, typename Markers::Index& index);

template <typename Markers>
std::size_t ScanNoBlocks(std::string_view, typename Markers::Index&) {
  return 0;
}
bool Always() { return true; }

struct Scanner {
  ScanPath path;
  BlockScan<CarverMarkers> carver;
  BlockScan<FinderMarkers> finder;
  bool (*runs_here)();
};

// Every path this build has, fastest first.
constexpr Scanner kScanners[] = {
#ifdef PATCHSIEVE_HAVE_AVX2
    {ScanPath::kVector32, Scan32<CarverMarkers>, Scan32<FinderMarkers>, CanScan32},
#endif
#ifdef PATCHSIEVE_HAVE_VECTORS
    {ScanPath::kVector16, Scan16<CarverMarkers>, Scan16<FinderMarkers>, Always},
#endif
    {ScanPath::kPlain, ScanNoBlocks<CarverMarkers>, ScanNoBlocks<FinderMarkers>, Always},
};

const Scanner& Fastest() {
  static const Scanner& fastest = [&]() -> const Scanner& {
    for (const Scanner& scanner : kScanners) {
      if (scanner.runs_here()) return scanner;
    }
    return kScanners[std::size(kScanners) - 1];
  }();
  return fastest;
}

const Scanner& ScannerFor(ScanPath path) {
  for (const Scanner& scanner : kScanners) {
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

}  // namespace

void HeaderList::push_back(HeaderAt header) {
  std::uint64_t value =
      (header.offset() - last_) << kFormatBits | static_cast<std::uint64_t>(header.format());
  for (; value >= 0x80; value >>= 7) bytes_.push_back(static_cast<char>(value | 0x80));
  bytes_.push_back(static_cast<char>(value));
  last_ = header.offset();
  ++count_;
}

void HeaderList::clear() {
  bytes_.clear();
  first_ = last_ = 0;
  count_ = 0;
}

void HeaderList::KeepBefore(Offset limit) {
  if (count_ == 0 || last_ < limit) return;
  HeaderList kept;
  kept.first_ = kept.last_ = first_;
  ForEach([&](HeaderAt header) {
    if (header.offset() < limit) kept.push_back(header);
  });
  *this = std::move(kept);
}

void HeaderList::Shift(Offset shift) {
  first_ += shift;
  last_ += shift;
}

const std::vector<ScanPath>& AvailableScanPaths() {
  static const std::vector<ScanPath> paths = [] {
    std::vector<ScanPath> available;
    for (const Scanner& scanner : kScanners) {
      if (scanner.runs_here()) available.push_back(scanner.path);
    }
    return available;
  }();
  return paths;
}

MarkerIndex FindMarkers(std::string_view image) {
  return ScanWith<CarverMarkers>(image, Fastest().carver);
}

HeaderIndex FindHeaders(std::string_view image) {
  return ScanWith<FinderMarkers>(image, Fastest().finder);
}

MarkerIndex FindMarkersOn(std::string_view image, ScanPath path) {
  return ScanWith<CarverMarkers>(image, ScannerFor(path).carver);
}

HeaderIndex FindHeadersOn(std::string_view image, ScanPath path) {
  return ScanWith<FinderMarkers>(image, ScannerFor(path).finder);
}
