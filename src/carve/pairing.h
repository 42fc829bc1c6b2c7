// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_PAIRING_H_
#define PATCHSIEVE_CARVE_PAIRING_H_

#include <cstddef>

#include "carve/marker_scan.h"
#include "carve/patch_candidate.h"

// Visits every pair of a "PATCH" with a later "EOF": headers in ascending order, and for
// each header its later trailers in ascending order.
template <typename Visit>
void ForEachCandidate(const MarkerIndex& index, Visit&& visit) {
  std::size_t first_later = 0;
  for (Offset start : index.patch_starts) {
    while (first_later < index.eof_starts.size() && index.eof_starts[first_later] <= start) {
      ++first_later;
    }
    for (std::size_t i = first_later; i < index.eof_starts.size(); ++i) {
      visit(PatchCandidate{start, index.eof_starts[i]});
    }
  }
}

#endif  // PATCHSIEVE_CARVE_PAIRING_H_
