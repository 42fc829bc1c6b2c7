// SPDX-License-Identifier: MIT
#include "formats/walk_ring.h"

#include <algorithm>

WalkRing::WalkRing() : slots_(kSize, kNone), occupied_(kWords, 0), summary_(kSummaryWords, 0) {}

void WalkRing::RebuildMarks() {
  std::fill(occupied_.begin(), occupied_.end(), 0);
  std::fill(summary_.begin(), summary_.end(), 0);
  for (std::size_t slot = 0; slot < kSize; ++slot) {
    if (slots_[slot] != kNone) Mark(slot, true);
  }
}
