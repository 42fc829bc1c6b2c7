// SPDX-License-Identifier: MIT
#include "carve/marker_scan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

bool MarkerAt(std::string_view image, std::size_t offset, std::string_view marker) {
  return image.size() - offset >= marker.size() &&
         std::memcmp(image.data() + offset, marker.data(), marker.size()) == 0;
}

// Records whichever marker starts at offset; "PATCH" and "EOF" share no byte, so at most one does.
void RecordMarkerAt(std::string_view image, std::size_t offset, MarkerIndex& index) {
  if (MarkerAt(image, offset, kPatchHeader)) {
    index.patch_starts.push_back(static_cast<Position>(offset) + 1);
  } else if (MarkerAt(image, offset, kPatchTrailer)) {
    index.eof_starts.push_back(static_cast<Position>(offset) + 1);
  }
}

void ScanPlain(std::string_view image, std::size_t from, MarkerIndex& index) {
  for (std::size_t offset = from; offset < image.size(); ++offset) {
    char byte = image[offset];
    if (byte == kPatchHeader[0] || byte == kPatchTrailer[0]) RecordMarkerAt(image, offset, index);
  }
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

// Sets every lane at which "P...H" or "E.F" starts: only there can a marker start. Random
// bytes pass this filter about once in 32 KiB. Reads kPatchHeader.size() - 1 bytes past
// the block.
template <std::size_t kWidth>
[[gnu::always_inline]] inline void MarkLikelyStarts(const char* at,
                                                    typename Lanes<kWidth>::Bytes& marks) {
  typename Lanes<kWidth>::Bytes first, at_f, at_h;
  std::memcpy(&first, at, kWidth);
  std::memcpy(&at_f, at + kPatchTrailer.size() - 1, kWidth);
  std::memcpy(&at_h, at + kPatchHeader.size() - 1, kWidth);
  marks = ((first == kPatchHeader.front()) & (at_h == kPatchHeader.back())) |
          ((first == kPatchTrailer.front()) & (at_f == kPatchTrailer.back()));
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
template <std::size_t kWidth>
[[gnu::always_inline]] inline std::size_t NextMarkedGroup(std::string_view image,
                                                          std::size_t offset) {
  const char* bytes = image.data();
  for (; offset + kGroupSize<kWidth> + kPatchHeader.size() - 1 <= image.size();
       offset += kGroupSize<kWidth>) {
    typename Lanes<kWidth>::Bytes any = {};
    for (std::size_t block = 0; block < kBlocksPerGroup; ++block) {
      typename Lanes<kWidth>::Bytes marks;
      MarkLikelyStarts<kWidth>(bytes + offset + block * kWidth, marks);
      any |= marks;
    }
    if (AnyMarked<kWidth>(any)) break;
  }
  return offset;
}

// Checks the marked lanes of the group at offset in full and records the markers found.
template <std::size_t kWidth>
[[gnu::always_inline]] inline void RecordGroup(std::string_view image, std::size_t offset,
                                               MarkerIndex& index) {
  for (std::size_t block = offset; block < offset + kGroupSize<kWidth>; block += kWidth) {
    typename Lanes<kWidth>::Bytes marks;
    MarkLikelyStarts<kWidth>(image.data() + block, marks);
    auto words = reinterpret_cast<typename Lanes<kWidth>::Words>(marks);
    for (std::size_t i = 0; i < kWidth / sizeof(std::uint64_t); ++i) {
      // A marked lane is a byte of all ones.
      for (std::uint64_t word = words[i]; word != 0;) {
        std::size_t lane = static_cast<std::size_t>(__builtin_ctzll(word)) / 8;
        RecordMarkerAt(image, block + i * sizeof(std::uint64_t) + lane, index);
        word &= ~(std::uint64_t{0xFF} << (8 * lane));
      }
    }
  }
}

// Returns the offset where the plain scan has to take over.
template <std::size_t kWidth>
[[gnu::always_inline]] inline std::size_t ScanGroups(std::string_view image, MarkerIndex& index) {
  std::size_t offset = 0;
  while (true) {
    offset = NextMarkedGroup<kWidth>(image, offset);
    if (offset + kGroupSize<kWidth> + kPatchHeader.size() - 1 > image.size()) return offset;
    RecordGroup<kWidth>(image, offset, index);
    offset += kGroupSize<kWidth>;
  }
}

// 16 bytes: SSE2 is part of x86-64, NEON of AArch64.
std::size_t Scan16(std::string_view image, MarkerIndex& index) {
  return ScanGroups<16>(image, index);
}

#if defined(__x86_64__) || defined(__i386__)
#define PATCHSIEVE_HAVE_AVX2 1
[[gnu::target("avx2")]] std::size_t Scan32(std::string_view image, MarkerIndex& index) {
  return ScanGroups<32>(image, index);
}

bool CanScan32() { return __builtin_cpu_supports("avx2"); }
#endif

#endif  // __GNUC__

// Scans as much of image as the path's blocks cover and returns the offset from which the
// plain scan finishes the job.
using BlockScan = std::size_t (*)(std::string_view image, MarkerIndex& index);

std::size_t ScanNoBlocks(std::string_view, MarkerIndex&) { return 0; }
bool Always() { return true; }

struct Scanner {
  ScanPath path;
  BlockScan scan;
  bool (*runs_here)();
};

// Every path this build has, fastest first.
constexpr Scanner kScanners[] = {
#ifdef PATCHSIEVE_HAVE_AVX2
    {ScanPath::kVector32, Scan32, CanScan32},
#endif
#ifdef PATCHSIEVE_HAVE_VECTORS
    {ScanPath::kVector16, Scan16, Always},
#endif
    {ScanPath::kPlain, ScanNoBlocks, Always},
};

MarkerIndex ScanWith(std::string_view image, BlockScan scan) {
  MarkerIndex index;
  ScanPlain(image, scan(image, index), index);
  return index;
}

}  // namespace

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
  static const BlockScan fastest = [] {
    for (const Scanner& scanner : kScanners) {
      if (scanner.runs_here()) return scanner.scan;
    }
    return ScanNoBlocks;
  }();
  return ScanWith(image, fastest);
}

MarkerIndex FindMarkersOn(std::string_view image, ScanPath path) {
  for (const Scanner& scanner : kScanners) {
    if (scanner.path == path && scanner.runs_here()) return ScanWith(image, scanner.scan);
  }
  throw std::invalid_argument("scan path not available on this processor");
}
