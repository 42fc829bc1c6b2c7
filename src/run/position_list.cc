// SPDX-License-Identifier: MIT
#include "run/position_list.h"

#include <algorithm>
#include <string_view>

namespace {

// What a cursor reads of the space at a time.
constexpr std::uint64_t kBlockPositions = std::uint64_t{1} << 14;

}  // namespace

void PositionList::push_back(Offset position) {
  held_.push_back(position);
  if (held_.size() < kHeldPositions) return;
  if (!spill_) spill_ = scratch_.Create();
  // The space holds this process's own numbers, for itself alone: as they lie in memory.
  spill_->Append(
      std::string_view(reinterpret_cast<const char*>(held_.data()), held_.size() * sizeof(Offset)));
  spilled_ += held_.size();
  held_.clear();
}

Offset PositionList::Cursor::Position() {
  if (index_ >= list_.spilled_) return list_.held_[index_ - list_.spilled_];
  if (index_ < block_start_ || index_ >= block_start_ + block_.size()) {
    block_start_ = index_;
    block_.resize(std::min(kBlockPositions, list_.spilled_ - index_));
    list_.spill_->ReadAt(index_ * sizeof(Offset), reinterpret_cast<char*>(block_.data()),
                         block_.size() * sizeof(Offset));
  }
  return block_[index_ - block_start_];
}
