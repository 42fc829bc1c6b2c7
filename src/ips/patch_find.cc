// SPDX-License-Identifier: MIT
#include "ips/patch_find.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

#include "ips/record_walk.h"

namespace {

// Where the walk from a record start ends: the terminator's position from 1 (0 when the walk
// runs out of input first) and the records before it.
struct Outcome {
  Position terminator = 0;
  std::uint64_t records = 0;
};

// The outcome of the record start one record before, whose record leads to this one.
Outcome OneRecordBefore(Outcome outcome) {
  if (outcome.terminator != 0) ++outcome.records;
  return outcome;
}

// Record starts and their outcomes, by open addressing with linear probing.
class SettledStarts {
 public:
  std::size_t size() const { return count_; }

  const Outcome* Find(std::size_t offset) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = Home(offset);; i = (i + 1) & mask_) {
      if (slots_[i].key == 0) return nullptr;
      if (slots_[i].key == offset + 1) return &slots_[i].outcome;
    }
  }

  // offset must not be in the table yet.
  void Insert(std::size_t offset, Outcome outcome) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    Place(offset + 1, outcome);
  }

 private:
  struct Slot {
    std::size_t key = 0;  // the offset plus 1; 0 for a free slot
    Outcome outcome;
  };

  std::size_t Home(std::size_t offset) const {
    // Fibonacci hashing: record starts are often evenly spaced, which the multiplier spreads.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(offset) * 0x9E3779B97F4A7C15u) >>
                                    (64 - shift_));
  }

  void Place(std::size_t key, Outcome outcome) {
    std::size_t i = Home(key - 1);
    while (slots_[i].key != 0) i = (i + 1) & mask_;
    slots_[i] = {key, outcome};
    ++count_;
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    shift_ = old.empty() ? 10 : shift_ + 1;
    slots_.assign(std::size_t{1} << shift_, Slot{});
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (const Slot& slot : old) {
      if (slot.key != 0) Place(slot.key, slot.outcome);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t count_ = 0;
};

std::size_t FirstRecord(Position header) {
  return static_cast<std::size_t>(header - 1) + kIpsHeader.size();
}

// Walks from the headers, last first; nullopt once more than limit record starts are settled.
std::optional<std::vector<FoundPatch>> FindSparse(std::string_view image,
                                                  const std::vector<Position>& headers,
                                                  std::size_t limit) {
  SettledStarts settled;
  std::vector<std::size_t> path;  // the record starts of this walk that no walk has settled
  std::vector<FoundPatch> found;
  for (auto header = headers.rbegin(); header != headers.rend(); ++header) {
    path.clear();
    Outcome outcome;
    for (std::size_t offset = FirstRecord(*header);;) {
      if (const Outcome* known = settled.Find(offset)) {
        outcome = *known;
        break;
      }
      const RecordStep step = StepAt(image, offset);
      if (step.kind == StepKind::kTerminator)
        outcome.terminator = static_cast<Position>(offset) + 1;
      if (step.kind != StepKind::kRecord) break;
      if (settled.size() + path.size() >= limit) return std::nullopt;
      path.push_back(offset);
      offset = step.next;
    }
    for (auto start = path.rbegin(); start != path.rend(); ++start) {
      outcome = OneRecordBefore(outcome);
      settled.Insert(*start, outcome);
    }
    if (outcome.terminator != 0) found.push_back({{*header, outcome.terminator}, outcome.records});
  }
  std::reverse(found.begin(), found.end());
  return found;
}

// Settles every position from the end of the image down to the first header's first record.
std::vector<FoundPatch> FindDense(std::string_view image, const std::vector<Position>& headers) {
  std::vector<FoundPatch> found;
  if (headers.empty()) return found;
  // The slot of a position is its offset's low bits. A power of two above kLongestRecord
  // holds every position a record leads to apart; one above the image's size does too.
  constexpr std::size_t kLargestRing = std::size_t{1} << 17;
  static_assert(kLargestRing > kLongestRecord);
  std::size_t ring_size = 1;
  while (ring_size <= image.size() && ring_size < kLargestRing) ring_size *= 2;
  const std::size_t mask = ring_size - 1;
  std::vector<Outcome> ring(ring_size);
  auto header = headers.rbegin();
  const std::size_t lowest = FirstRecord(headers.front());
  for (std::size_t offset = image.size() + 1; offset-- > lowest;) {
    const RecordStep step = StepAt(image, offset);
    Outcome outcome;
    if (step.kind == StepKind::kTerminator) outcome.terminator = static_cast<Position>(offset) + 1;
    if (step.kind == StepKind::kRecord) outcome = OneRecordBefore(ring[step.next & mask]);
    ring[offset & mask] = outcome;
    if (header != headers.rend() && FirstRecord(*header) == offset) {
      if (outcome.terminator != 0)
        found.push_back({{*header, outcome.terminator}, outcome.records});
      ++header;
    }
  }
  std::reverse(found.begin(), found.end());
  return found;
}

// kChosen's table holds at most one record start per this many bytes of image, and never more
// than kMostSettledStarts; past that, settling every position costs less.
constexpr std::size_t kBytesPerSettledStart = 16;
constexpr std::size_t kMostSettledStarts = std::size_t{1} << 18;

}  // namespace

std::vector<FoundPatch> FindPatches(std::string_view image, const std::vector<Position>& headers,
                                    FindMethod method) {
  if (method == FindMethod::kDense) return FindDense(image, headers);
  const std::size_t limit =
      method == FindMethod::kSparse
          ? std::numeric_limits<std::size_t>::max()
          : std::min(image.size() / kBytesPerSettledStart + 1024, kMostSettledStarts);
  std::optional<std::vector<FoundPatch>> found = FindSparse(image, headers, limit);
  return found ? *std::move(found) : FindDense(image, headers);
}
