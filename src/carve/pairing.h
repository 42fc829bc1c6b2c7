// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_PAIRING_H_
#define PATCHSIEVE_CARVE_PAIRING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "carve/marker_scan.h"
#include "carve/patch_candidate.h"

// Visits every pair of a "PATCH" with a later "EOF": headers in ascending order, and for each
// header its later trailers in ascending order. Both lists hold offsets in ascending order, read
// through cursors: CursorAt(i) reads from the i-th offset on, with Done(), Position(), Next() and
// Index(). Each trailer list is read again from the first trailer after each header, so a list
// may lie anywhere it can be read from in order; the headers after the last trailer are never
// read.
template <typename Headers, typename Trailers, typename Visit>
void ForEachPairing(const Headers& headers, const Trailers& trailers, Visit&& visit) {
  auto first_later = trailers.CursorAt(0);
  for (auto header = headers.CursorAt(0); !header.Done(); header.Next()) {
    const Offset start = header.Position();
    while (!first_later.Done() && first_later.Position() <= start) first_later.Next();
    if (first_later.Done()) return;  // no trailer after this header, nor after any later one
    for (auto trailer = trailers.CursorAt(first_later.Index()); !trailer.Done(); trailer.Next()) {
      visit(PatchCandidate{start, trailer.Position()});
    }
  }
}

// Offsets in a vector, read as ForEachPairing reads its lists.
class OffsetsInMemory {
 public:
  explicit OffsetsInMemory(const std::vector<Offset>& offsets) : offsets_(offsets) {}

  class Cursor {
   public:
    Cursor(const std::vector<Offset>& offsets, std::size_t index)
        : offsets_(offsets), index_(index) {}
    bool Done() const { return index_ >= offsets_.size(); }
    Offset Position() const { return offsets_[index_]; }
    void Next() { ++index_; }
    std::uint64_t Index() const { return index_; }

   private:
    const std::vector<Offset>& offsets_;
    std::size_t index_;
  };
  Cursor CursorAt(std::uint64_t index) const {
    return Cursor(offsets_, static_cast<std::size_t>(index));
  }

 private:
  const std::vector<Offset>& offsets_;
};

// The same over one index held in memory.
template <typename Visit>
void ForEachCandidate(const MarkerIndex& index, Visit&& visit) {
  ForEachPairing(OffsetsInMemory(index.patch_starts), OffsetsInMemory(index.eof_starts), visit);
}

#endif  // PATCHSIEVE_CARVE_PAIRING_H_
