// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_WALK_RING_H_
#define PATCHSIEVE_FORMATS_WALK_RING_H_

// The open walks of a sweep by their next record start, a slot each: a record start's slot is
// its offset modulo the ring's size, so every walk open at once must lie within one ring's
// length of the others. A bit a slot, and a bit a word of those bits, find the next walk
// ahead without visiting the empty slots; a pass that visits every slot anyway leaves the bits
// be ("unmarked") and rebuilds them when it is done.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "carve/patch_candidate.h"

class WalkRing {
 public:
  static constexpr std::size_t kSize = std::size_t{1} << 17;
  static constexpr std::int32_t kNone = -1;

  WalkRing();

  // The walk at at, or kNone.
  std::int32_t At(Offset at) const { return slots_[at & kMask] - 1; }
  std::uint64_t Open() const { return open_; }

  // Puts walk at at, where none is.
  void Put(Offset at, std::int32_t walk) {
    PutUnmarked(at, walk);
    Mark(at & kMask, true);
  }
  void PutUnmarked(Offset at, std::int32_t walk) {
    slots_[at & kMask] = walk + 1;
    ++open_;
  }
  // Puts walk at at in place of the one there.
  void Replace(Offset at, std::int32_t walk) { slots_[at & kMask] = walk + 1; }
  // Takes the walk at at away, and returns it, or kNone. Its bit tells an empty slot without
  // a read of the slots, which are too many to stay in the processor's caches.
  std::int32_t Take(Offset at) {
    const std::size_t slot = at & kMask;
    if ((occupied_[slot / kWordBits] >> (slot % kWordBits) & 1) == 0) return kNone;
    const std::int32_t walk = TakeUnmarked(at);
    Mark(slot, false);
    return walk;
  }
  std::int32_t TakeUnmarked(Offset at) {
    const std::int32_t walk = slots_[at & kMask] - 1;
    if (walk != kNone) {
      slots_[at & kMask] = 0;
      --open_;
    }
    return walk;
  }

  // The first record start at or after from that holds a walk, when every walk lies in
  // [from, from + kSize).
  bool NextOccupied(Offset from, Offset& found) const {
    if (open_ == 0) return false;
    const std::size_t slot = from & kMask;
    const std::size_t word = slot / kWordBits;
    const Offset base = from - slot;  // the offset of slot 0 in this turn of the ring
    std::uint64_t bits = occupied_[word] & (~std::uint64_t{0} << (slot % kWordBits));
    std::size_t hit_word = word;
    if (bits == 0) {
      // The summary tells which words hold any walk: the first after word, round the ring.
      const std::size_t start = (word + 1) % kWords;
      std::size_t summary_word = start / kWordBits;
      std::uint64_t summary = summary_[summary_word] & (~std::uint64_t{0} << (start % kWordBits));
      for (std::size_t turns = 0; summary == 0; ++turns) {
        if (turns > kSummaryWords) return false;
        summary_word = (summary_word + 1) % kSummaryWords;
        summary = summary_[summary_word];
      }
      hit_word = summary_word * kWordBits + static_cast<std::size_t>(__builtin_ctzll(summary));
      bits = occupied_[hit_word];
    }
    const std::size_t hit = hit_word * kWordBits + static_cast<std::size_t>(__builtin_ctzll(bits));
    found = base + hit + (hit < slot ? kSize : 0);
    return true;
  }

  // The bits again from the slots, after walks were put and taken unmarked.
  void RebuildMarks();

 private:
  static constexpr std::size_t kMask = kSize - 1;
  static constexpr std::size_t kWordBits = 64;
  static constexpr std::size_t kWords = kSize / kWordBits;
  static constexpr std::size_t kSummaryWords = kWords / kWordBits;

  void Mark(std::size_t slot, bool occupied) {
    const std::size_t word_index = slot / kWordBits;
    std::uint64_t& word = occupied_[word_index];
    const std::uint64_t bit = std::uint64_t{1} << (slot % kWordBits);
    const std::uint64_t summary_bit = std::uint64_t{1} << (word_index % kWordBits);
    // The summary changes only when a word fills or empties.
    if (occupied) {
      if (word == 0) summary_[word_index / kWordBits] |= summary_bit;
      word |= bit;
    } else {
      word &= ~bit;
      if (word == 0) summary_[word_index / kWordBits] &= ~summary_bit;
    }
  }

  struct Free {
    void operator()(std::int32_t* slots) const { std::free(slots); }
  };
  // Walk + 1 by record start, modulo the ring, 0 where none is: a ring is made at every sweep
  // and part of one, and zeroed pages fresh from the system need no filling, nor a fault in
  // before the pass gets to them.
  std::unique_ptr<std::int32_t[], Free> slots_;
  std::vector<std::uint64_t> occupied_;  // a bit a slot
  std::vector<std::uint64_t> summary_;   // a bit a word of occupied_ that has any bit set
  std::uint64_t open_ = 0;
};

#endif  // PATCHSIEVE_FORMATS_WALK_RING_H_
