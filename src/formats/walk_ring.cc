// SPDX-License-Identifier: MIT
#include "formats/walk_ring.h"

#include <algorithm>
#include <new>

WalkRing::WalkRing()
    : slots_(static_cast<std::int32_t*>(std::calloc(kSize, sizeof(std::int32_t)))),
      occupied_(kWords, 0),
      summary_(kSummaryWords, 0) {
  if (!slots_) throw std::bad_alloc();
}

void WalkRing::RebuildMarks() {
  std::fill(occupied_.begin(), occupied_.end(), 0);
  std::fill(summary_.begin(), summary_.end(), 0);
  for (std::size_t slot = 0; slot < kSize; ++slot) {
    if (slots_[slot] != 0) Mark(slot, true);
  }
}
