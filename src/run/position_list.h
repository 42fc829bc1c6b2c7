// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_POSITION_LIST_H_
#define PATCHSIEVE_RUN_POSITION_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "carve/patch_candidate.h"
#include "run/scratch_store.h"

// Positions appended in ascending order and read back in that order from any of them on. Up to
// kHeldPositions of them are held in memory; past that, they go a block at a time to a space of
// the scratch store given, so that a run holds little of them however many markers its input
// has. The space is created for the first block; a failure to write it leaves push_back.
class PositionList {
 public:
  static constexpr std::size_t kHeldPositions = std::size_t{1} << 16;

  explicit PositionList(ScratchStore& scratch) : scratch_(scratch) {}
  PositionList(const PositionList&) = delete;
  PositionList& operator=(const PositionList&) = delete;

  void push_back(Offset position);
  std::uint64_t size() const { return spilled_ + held_.size(); }
  bool empty() const { return size() == 0; }

  // Reads the positions in order, from one of them on, a block at a time from the space.
  class Cursor {
   public:
    Cursor(const PositionList& list, std::uint64_t index) : list_(list), index_(index) {}
    bool Done() const { return index_ >= list_.size(); }
    Offset Position();
    void Next() { ++index_; }
    std::uint64_t Index() const { return index_; }

   private:
    const PositionList& list_;
    std::uint64_t index_;
    std::vector<Offset> block_;  // positions from block_start_ on, read from the space
    std::uint64_t block_start_ = 0;
  };
  Cursor CursorAt(std::uint64_t index) const { return Cursor(*this, index); }

 private:
  ScratchStore& scratch_;
  std::vector<Offset> held_;  // the positions from spilled_ on
  std::unique_ptr<ScratchSpace> spill_;
  std::uint64_t spilled_ = 0;  // positions in the space, the first ones
};

#endif  // PATCHSIEVE_RUN_POSITION_LIST_H_
