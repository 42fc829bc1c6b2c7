// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_POSITION_LIST_H_
#define PATCHSIEVE_RUN_POSITION_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "carve/patch_candidate.h"
#include "os/system.h"

// Positions appended in ascending order and read back in that order from any of them on. Up to
// kHeldPositions of them are held in memory; past that, they go to a scratch file a block at a
// time, so that a run holds little of them however many markers its input has.
class PositionList {
 public:
  static constexpr std::size_t kHeldPositions = std::size_t{1} << 16;

  PositionList() = default;
  PositionList(const PositionList&) = delete;
  PositionList& operator=(const PositionList&) = delete;

  void push_back(Offset position);
  std::uint64_t size() const { return spilled_ + held_.size(); }
  bool empty() const { return size() == 0; }

  // Reads the positions in order, from one of them on, a block at a time from the file.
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
    std::vector<Offset> block_;  // positions from block_start_ on, read from the file
    std::uint64_t block_start_ = 0;
  };
  Cursor CursorAt(std::uint64_t index) const { return Cursor(*this, index); }

 private:
  std::vector<Offset> held_;  // the positions from spilled_ on
  std::unique_ptr<ScratchFile> file_;
  std::uint64_t spilled_ = 0;  // positions in the file, the first ones
};

#endif  // PATCHSIEVE_RUN_POSITION_LIST_H_
