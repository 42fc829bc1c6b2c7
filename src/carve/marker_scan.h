// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_MARKER_SCAN_H_
#define PATCHSIEVE_CARVE_MARKER_SCAN_H_

// One pass over bytes that finds either the carver's markers ("PATCH" and "EOF") or every
// patch format's header, on the fastest vector path the processor has.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "carve/markers.h"
#include "carve/patch_candidate.h"

// Every offset of both markers, each list strictly ascending.
struct MarkerIndex {
  std::vector<Offset> patch_starts;
  std::vector<Offset> eof_starts;
};

// The most headers a scan looks for, and the longest: a header is held as its place in the
// list of headers scanned for, in kHeaderKindBits bits.
inline constexpr unsigned kHeaderKindBits = 4;
inline constexpr std::size_t kMostHeaderKinds = std::size_t{1} << kHeaderKindBits;
inline constexpr std::size_t kMostHeaderBytes = 8;

// A header's offset and its place in the list of headers scanned for, in one word, so that
// long runs of headers stay small.
class HeaderAt {
 public:
  HeaderAt(Offset offset, unsigned kind) : bits_(offset << kHeaderKindBits | kind) {}
  // The kind as the caller's enumeration of the headers it scans for.
  template <typename Kind>
  requires std::is_enum_v<Kind> HeaderAt(Offset offset, Kind kind)
      : HeaderAt(offset, static_cast<unsigned>(kind)) {}
  Offset offset() const { return bits_ >> kHeaderKindBits; }
  unsigned kind() const { return static_cast<unsigned>(bits_ & (kMostHeaderKinds - 1)); }
  bool operator==(const HeaderAt&) const = default;

 private:
  std::uint64_t bits_;
};

// Headers in ascending order, each held as the distance from the one before with its format,
// in as few bytes as that takes: about one byte a header where they crowd, so that long runs
// of headers stay small.
class HeaderList {
 public:
  void push_back(HeaderAt header);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Offset back() const { return last_; }
  void clear();

  // Calls visit with every header in order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    Offset at = first_;
    for (std::size_t i = 0; i < bytes_.size();) {
      std::uint64_t value = 0;
      for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes_[i++]);
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80u) == 0) break;
      }
      at += value >> kHeaderKindBits;
      visit(HeaderAt(at, static_cast<unsigned>(value & (kMostHeaderKinds - 1))));
    }
  }
  // The headers at offset limit and after it are left out.
  void KeepBefore(Offset limit);
  // Every header moves by shift.
  void Shift(Offset shift);

 private:
  std::string bytes_;
  Offset first_ = 0;  // what the first distance counts from
  Offset last_ = 0;
  std::size_t count_ = 0;
};

// Every header scanned for, ascending, and the last "EOF" (which every "EEOF" ends with):
// no IPS or IPS32 walk can end past it.
struct HeaderIndex {
  HeaderList headers;
  std::optional<Offset> last_eof;
  // Where the bytes scanned for it end: every header before this is in it or an index before.
  Offset scanned_to = 0;
};

// The ways the scan can run: byte by byte, or a vector of 16 bytes (SSE2, NEON; or SSSE3, whose
// byte shuffles the scan for many headers uses) or of 32 bytes (AVX2) at a time. Every path
// finds the same markers.
enum class ScanPath { kPlain, kVector16, kVector32, kShuffle16 };

// The paths this processor can run, fastest first; kPlain, which every processor runs, last.
const std::vector<ScanPath>& AvailableScanPaths();

// Both markers' offsets in one pass over image, on the fastest available path, which is
// picked once per process.
MarkerIndex FindMarkers(std::string_view image);

// The same on the given path. Throw std::invalid_argument for a path that this processor (or
// this build) cannot run, rather than running another.
MarkerIndex FindMarkersOn(std::string_view image, ScanPath path);

#endif  // PATCHSIEVE_CARVE_MARKER_SCAN_H_
