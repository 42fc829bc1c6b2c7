// SPDX-License-Identifier: MIT
#include "carve/marker_scan.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "carve/header_scan.h"

namespace {

// What the carver looks for. "PATCH" and "EOF" share no byte, so at most one starts anywhere.
struct CarverMarkers {
  using Index = MarkerIndex;
  static constexpr std::size_t kLongestMarker = kIpsHeader.size();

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
#if defined(PATCHSIEVE_HAVE_VECTORS)
  // Sets every lane at which "P...H" or "E.F" starts: only there can a carver's marker start.
  // Random bytes pass this filter about once in 32 KiB.
  template <std::size_t kWidth, typename Instructions>
  [[gnu::always_inline]] static void MarkStarts(const char* at,
                                                typename Lanes<kWidth>::Bytes& marks,
                                                Instructions) {
    typename Lanes<kWidth>::Bytes first, at_f, at_h;
    LoadAt<kWidth>(at, first);
    LoadAt<kWidth>(at + 2, at_f);
    LoadAt<kWidth>(at + 4, at_h);
    marks = ((first == 'P') & (at_h == 'H')) | ((first == 'E') & (at_f == 'F'));
  }
#endif
};

}  // namespace

void HeaderList::push_back(HeaderAt header) {
  std::uint64_t value = (header.offset() - last_) << kHeaderKindBits | std::uint64_t{header.kind()};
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
    for (const Scanner<CarverMarkers>& scanner : kScanners<CarverMarkers>) {
      if (scanner.runs_here()) available.push_back(scanner.path);
    }
    return available;
  }();
  return paths;
}

MarkerIndex FindMarkers(std::string_view image) {
  return ScanWith<CarverMarkers>(image, Fastest<CarverMarkers>().scan);
}

MarkerIndex FindMarkersOn(std::string_view image, ScanPath path) {
  return ScanWith<CarverMarkers>(image, ScannerFor<CarverMarkers>(path).scan);
}
