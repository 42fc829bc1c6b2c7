// SPDX-License-Identifier: MIT
#include "formats/record_sweep.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "formats/record_breach.h"
#include "formats/zero_run.h"

namespace {

// Every open walk lies within one record of the pass.
static_assert(WalkRing::kSize > kIps32Records.LongestRecord() + kRecordLookahead);

constexpr std::int32_t kNoGroup = WalkRing::kNone;

// From this many open walks on, the pass goes through every record start in turn, as many
// of them hold a walk; below the lower bound it goes back to letting each walk on alone.
constexpr std::uint64_t kCrowded = 2048;
constexpr std::uint64_t kUncrowded = 512;

// A zero record reads as one of count 0 followed by another only where the bytes a decode
// looks at after it are zeros too: in either format, this many from its start.
constexpr Offset kZeroRecordReach = kIps32Records.RunLengthBytes() + kRecordLookahead;

// What a walk reads in count records alike, each of which reads as read.
WalkEvidence Times(const WalkEvidence& read, std::uint64_t count) {
  return {read.records * count, read.going_back * count, read.empty_runs * count,
          count > 0 ? read.written_end : 0};
}

}  // namespace

RecordSweep::RecordSweep(const RecordFormat& format, InputBytes& input, bool keep_merged,
                         SettledSink& sink)
    : format_(format),
      window_(input),
      keep_merged_(keep_merged),
      sink_(sink),
      size_(input.Size()) {}

void RecordSweep::AddHeader(Offset header) {
  const Offset first_record = header + format_.header.size();
  SettleBefore(first_record);
  const std::int32_t there = ring_.At(first_record);
  if (crowded_ && there == kNoGroup) {
    ring_.PutUnmarked(first_record, NewGroup(header));
    return;
  }
  if (there != kNoGroup) {
    // A walk from an earlier header has come to this one's first record: it joins that group
    // as a walk of no records yet.
    Group& g = groups_[static_cast<std::size_t>(there)];
    if (keep_merged_) g.members.push_back({header, g.walked});
    if (Outranks(WalkEvidence{}, header, g.best, g.best_header)) {
      g.best_header = header;
      g.best = {};
    }
    return;
  }
  Park(NewGroup(header), first_record);
}

std::int32_t RecordSweep::NewGroup(Offset header) {
  std::int32_t index;
  if (free_groups_.empty()) {
    index = static_cast<std::int32_t>(groups_.size());
    groups_.emplace_back();
  } else {
    index = free_groups_.back();
    free_groups_.pop_back();
  }
  Group& group = groups_[static_cast<std::size_t>(index)];
  group.best_header = header;
  group.best = {};
  group.first_header = header;
  group.walked = {};
  group.members.clear();
  if (keep_merged_) group.members.push_back({header, {}});
  ++group.generation;
  Remember(index);
  return index;
}

void RecordSweep::Remember(std::int32_t group) {
  const Group& g = groups_[static_cast<std::size_t>(group)];
  // Entries of groups that merged into others or ended stay until they come to the front;
  // when they outnumber the open groups, they all go at once, the order kept.
  if (open_headers_.size() > 4 * (ring_.Open() + 1) + 1024) {
    std::erase_if(open_headers_, [this](const OpenHeader& entry) { return IsStale(entry); });
  }
  // Groups begin in the order of their headers, so the entries stay in that order.
  open_headers_.push_back({g.first_header, group, g.generation});
}

bool RecordSweep::IsStale(const OpenHeader& entry) const {
  return groups_[static_cast<std::size_t>(entry.group)].generation != entry.generation;
}

Offset RecordSweep::EarliestOpenHeader() {
  while (!open_headers_.empty() && IsStale(open_headers_.front())) open_headers_.pop_front();
  return open_headers_.empty() ? std::numeric_limits<Offset>::max() : open_headers_.front().header;
}

bool RecordSweep::Dropped(std::int32_t group) {
  if (!drops_empty_runs_ || groups_[static_cast<std::size_t>(group)].best.empty_runs == 0) {
    return false;
  }
  Drop(group);
  return true;
}

void RecordSweep::Park(std::int32_t group, Offset at) {
  if (Dropped(group)) return;
  // The walk's next record is read only once the pass gets there: its bytes are fetched now.
  window_.Prefetch(at);
  const std::int32_t there = ring_.Take(at);
  if (there != kNoGroup) group = Merge(group, there);
  ring_.Put(at, group);
}

std::int32_t RecordSweep::Merge(std::int32_t into, std::int32_t other) {
  // The group of the earlier first header goes on, so that its entry among the open headers
  // stays true; the members move from the smaller group into the larger one's list.
  if (groups_[static_cast<std::size_t>(other)].first_header <
      groups_[static_cast<std::size_t>(into)].first_header) {
    std::swap(into, other);
  }
  Group& a = groups_[static_cast<std::size_t>(into)];
  Group& b = groups_[static_cast<std::size_t>(other)];
  if (Outranks(b.best, b.best_header, a.best, a.best_header)) {
    a.best_header = b.best_header;
    a.best = b.best;
  }
  // The counts are unsigned: a member's base may wrap, its difference from the group's count
  // does not.
  if (a.members.size() < b.members.size()) {
    // a's members take b's count for theirs, and the two lists change places.
    for (Member& member : a.members) member.base += b.walked - a.walked;
    a.walked = b.walked;
    std::swap(a.members, b.members);
  }
  for (const Member& member : b.members) {
    Member moved = member;
    moved.base += a.walked - b.walked;
    a.members.push_back(moved);
  }
  Drop(other);
  return into;
}

void RecordSweep::Add(Group& group, const WalkEvidence& read) {
  group.walked += read;
  group.best += read;
}

void RecordSweep::Abandon(std::int32_t group, Offset at) {
  const Group& g = groups_[static_cast<std::size_t>(group)];
  if (keep_merged_) sink_.Unended({at, {g.best_header, g.best}});
  Drop(group);
}

void RecordSweep::Drop(std::int32_t group) {
  Group& g = groups_[static_cast<std::size_t>(group)];
  ++g.generation;  // what the open headers say of it is stale
  g.members.clear();
  g.members.shrink_to_fit();
  free_groups_.push_back(group);
}

void RecordSweep::Settle(std::int32_t group, Offset terminator) {
  Group& g = groups_[static_cast<std::size_t>(group)];
  SettledTerminator settled;
  settled.terminator = terminator;
  settled.reported = {g.best_header, g.best};
  if (keep_merged_) {
    for (const Member& member : g.members) {
      if (member.header != g.best_header) {
        settled.merged.push_back({member.header, g.walked - member.base});
      }
    }
    std::sort(settled.merged.begin(), settled.merged.end(),
              [](const RecordWalk& a, const RecordWalk& b) { return a.header < b.header; });
  }
  Drop(group);
  sink_.Settled(std::move(settled));
}

void RecordSweep::Walk(std::int32_t group, Offset at, Offset limit) {
  if (format_.format == PatchFormat::kIps32) {
    WalkFrom<kIps32Records>(group, at, limit);
  } else {
    WalkFrom<kIpsRecords>(group, at, limit);
  }
}

// Walks the groups before limit in the order of their record starts, from group at at, the
// first of them, until none is left before limit.
template <const RecordFormat& kFormat>
void RecordSweep::WalkFrom(std::int32_t group, Offset at, Offset limit) {
  bool into_zeros = false;
  for (;;) {
    if (into_zeros) {
      into_zeros = false;
      StepThroughZeros<kFormat>(group, at, std::min(limit, TerminatorBound()));
      settled_ = std::max(settled_, std::min(at, limit));
      // The lowest walk past the zeros goes on, unless each was dropped there.
      if (!ring_.NextOccupied(at, at) || at >= limit) return;
      group = ring_.Take(at);
      continue;
    }
    Offset next_other = std::numeric_limits<Offset>::max();
    ring_.NextOccupied(at + 1, next_other);
    bool landed = false;
    bool open = true;
    if (next_other < limit) {
      const Leap leap = LeapThroughRun<kFormat>(group, at, limit, next_other);
      into_zeros = leap == Leap::kIntoZeros;
      if (into_zeros) continue;
      landed = leap == Leap::kLanded;
      if (leap == Leap::kPassed) {
        settled_ = std::max(settled_, next_other);
        Park(group, at);
        open = false;
      }
    }
    if (open && !landed) {
      const Offset stop = std::min(limit, next_other);
      open = WalkAlone<kFormat>(group, at, stop);
      // Stopped short at zeros that reach past every walk: the step through them comes next.
      into_zeros = open && at < stop;
      if (into_zeros) continue;
      // Every record start before these is settled; the other open walks lie within one
      // record of it, as the ring needs.
      settled_ = std::max(settled_, std::min(at, stop));
      landed = open && at == next_other && at < limit;
      if (open && !landed) {
        Park(group, at);
        open = false;
      }
    }
    if (landed) {
      // Landed on the next open walk: from here they are one.
      settled_ = std::max(settled_, at);
      group = Merge(group, ring_.Take(at));
      continue;
    }
    // This group is parked or ended; the next open walk comes next, if it lies before limit.
    if (next_other >= limit) return;
    at = next_other;
    settled_ = std::max(settled_, at);
    group = ring_.Take(at);
  }
}

namespace {

// How many of at most most run-length records from at, in a window of left bytes, a walk may
// step through at once: only those held with the offset of the record after them, as whether
// that one goes back counts against them, unless the window holds all the input has.
template <const RecordFormat& kFormat>
std::size_t HeldRecords(Offset at, std::size_t left, std::uint64_t size, std::size_t most) {
  if (at + left >= size) return most;
  const std::size_t held =
      left < kFormat.offset_bytes ? 0 : (left - kFormat.offset_bytes) / kFormat.RunLengthBytes();
  return std::min(most, held);
}

// How many run-length records follow one another from bytes, of which left are there, at
// most most of them: while each is one, a walk steps a fixed length.
template <const RecordFormat& kFormat>
std::size_t RunLengthRecords(const char* bytes, std::size_t left, std::size_t most) {
  constexpr std::size_t kStride = kFormat.RunLengthBytes();
  std::size_t records = 0;
  for (; records < most && left >= kStride; ++records, bytes += kStride, left -= kStride) {
    if (!RunLengthHead(kFormat, bytes)) break;
  }
  return records;
}

}  // namespace

template <const RecordFormat& kFormat>
std::size_t RecordSweep::RunFrom(Offset at, Offset before) {
  constexpr std::size_t kStride = kFormat.RunLengthBytes();
  if (at >= before || at >= size_) return 0;
  std::size_t left = 0;
  const char* bytes = window_.At(at, kFormat.LongestRecord() + kRecordLookahead, left);
  const std::size_t most = static_cast<std::size_t>((before - at + kStride - 1) / kStride);
  return RunLengthRecords<kFormat>(bytes, left, HeldRecords<kFormat>(at, left, size_, most));
}

// A walk at the head of the pass whose record is run-length steps a fixed length for as long
// as the run goes on, and the other walks around it step likewise along runs of their own;
// walks along runs at different positions cannot meet. So instead of stopping at every other
// walk it passes, it goes on through its run as far as it may: to where the run ends, or to a
// walk it lands on, or to just past where the run of a walk it passes ends (after which that
// walk could step onto its path), or as far as the ring lets it lead.
template <const RecordFormat& kFormat>
RecordSweep::Leap RecordSweep::LeapThroughRun(std::int32_t group, Offset& at, Offset limit,
                                              Offset next_other) {
  constexpr std::size_t kStride = kFormat.RunLengthBytes();
  // Far enough to pass many walks at once, near enough that all stay within the ring.
  constexpr Offset kFurthestLead = WalkRing::kSize / 4;
  const Offset reach = std::min({limit, next_other + kFurthestLead, TerminatorBound()});
  std::size_t records = RunFrom<kFormat>(at, reach);
  if (records == 0 || at + records * kStride <= next_other) return Leap::kNone;
  if (ZerosPastTheWalks(at, std::min(limit, TerminatorBound()))) return Leap::kIntoZeros;
  Offset end = at + records * kStride;  // the first position past the run's records
  Leap leap = Leap::kPassed;
  for (Offset other = next_other; other < end;) {
    if ((other - at) % kStride == 0) {
      // The run lands on it. Past the first walk ahead, the walks it passed still have to
      // be walked from where they are: this one is parked there, to merge when the pass
      // gets to it.
      end = other;
      leap = other == next_other ? Leap::kLanded : Leap::kPassed;
      break;
    }
    // Where the other walk's own run ends, it may step onto this one's path: this one stops
    // at its first position past there.
    const Offset other_end = other + RunFrom<kFormat>(other, end) * kStride;
    if (other_end < end) end = at + (other_end - at + kStride - 1) / kStride * kStride;
    if (!ring_.NextOccupied(other + 1, other) || other >= end) break;
  }
  records = static_cast<std::size_t>((end - at) / kStride);
  std::size_t left = 0;
  const char* bytes = window_.At(at, kFormat.LongestRecord() + kRecordLookahead, left);
  WalkEvidence read;
  WordRun<kFormat>(bytes, left, records, read);
  Add(groups_[static_cast<std::size_t>(group)], read);
  at = end;
  return leap;
}

bool RecordSweep::ZerosPastTheWalks(Offset at, Offset reach) {
  // Every open walk lies within the ring's length of the lowest.
  const Offset past_walks = at + WalkRing::kSize;
  if (reach < past_walks) return false;
  // Most walks stand on bytes that are not zeros, which one word tells.
  std::size_t left = 0;
  const char* bytes = window_.At(at, kZeroRecordReach, left);
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, std::min(left, sizeof word));
  return left >= sizeof word && word == 0 &&
         ZerosEnd(at, past_walks + kZeroRecordReach) >= past_walks + kZeroRecordReach;
}

Offset RecordSweep::ZerosEnd(Offset at, Offset want) {
  if (at < zeros_from_ || at > zeros_to_) {
    zeros_from_ = at;
    zeros_to_ = at;
    zeros_ended_ = false;
  }
  while (!zeros_ended_ && zeros_to_ < want) {
    if (zeros_to_ >= size_) {
      zeros_ended_ = true;
      break;
    }
    std::size_t left = 0;
    const char* bytes = window_.At(zeros_to_, 1, left);
    const std::size_t piece = static_cast<std::size_t>(std::min<Offset>(left, want - zeros_to_));
    const std::size_t zeros = ZeroRun(bytes, piece);
    zeros_to_ += zeros;
    zeros_ended_ = zeros < piece;
  }
  return zeros_to_;
}

// In zeros, every record is a run-length record of count 0 and a walk steps a fixed length,
// so walks at different positions modulo that length never meet there, and each would read
// the zeros through. Instead every walk takes at once the records it reads wholly inside them,
// up to the last few, which it reads for real after; walks that land on one start merge.
template <const RecordFormat& kFormat>
void RecordSweep::StepThroughZeros(std::int32_t group, Offset& at, Offset reach) {
  constexpr Offset kStride = kFormat.RunLengthBytes();
  constexpr Offset kReach = kStride + kRecordLookahead;
  const Offset end =
      ZerosEnd(at, reach > std::numeric_limits<Offset>::max() - kReach ? reach : reach + kReach);
  constexpr std::size_t kBytes = kReach;
  const char zeros[kBytes] = {};
  const WalkEvidence zero_record =
      RecordEvidence(kFormat, zeros, kBytes, DecodeRecord(kFormat, zeros, kBytes));
  std::vector<std::pair<Offset, std::int32_t>> walks{{at, group}};
  for (Offset next = at; ring_.NextOccupied(next + 1, next);)
    walks.emplace_back(next, ring_.Take(next));
  Offset lowest = std::numeric_limits<Offset>::max();
  for (const auto& [from, walk] : walks) {
    // Of the records from from on, those that start before reach and lie in the zeros with
    // what a decode looks at after them.
    const Offset records =
        std::min((reach - from - 1) / kStride, (end - kReach - from) / kStride) + 1;
    Add(groups_[static_cast<std::size_t>(walk)], Times(zero_record, records));
    const Offset to = from + records * kStride;
    lowest = std::min(lowest, to);
    Park(walk, to);
  }
  at = lowest;
}

template <const RecordFormat& kFormat>
bool RecordSweep::WalkAlone(std::int32_t group, Offset& at, Offset stop) {
  // Enough for a record and the offset of the one after it.
  constexpr std::size_t kNeeded = kFormat.LongestRecord() + kRecordLookahead;
  // Runs are stepped through up to here: stop, or the last record start a terminator may have.
  const Offset before = std::min(stop, TerminatorBound());
  WalkEvidence read;
  StepKind end = StepKind::kRecord;
  for (;;) {
    if (at >= TerminatorBound() || at >= size_) {
      end = StepKind::kCutShort;  // no terminator lies ahead
      break;
    }
    std::size_t left = 0;
    const char* bytes = window_.At(at, kNeeded, left);
    const RecordStep step = DecodeRecord(kFormat, bytes, left);
    if (step.kind != StepKind::kRecord) {
      end = step.kind;
      break;
    }
    if (!step.run_length) {
      // A stretch of records with data, stepped through at once up to stop.
      const std::size_t stepped = DataRun<kFormat>(
          bytes, left,
          static_cast<std::size_t>(before > at ? std::min<Offset>(before - at, left) : 0), read);
      if (stepped > 0) {
        at += stepped;
        if (at >= stop) break;
        continue;
      }
    }
    if (step.run_length && at + step.length < stop) {
      if (step.written == 0) {
        if (ZerosPastTheWalks(at, before)) break;
        bytes = window_.At(at, kNeeded, left);  // the look may have moved the window
      }
      // A run of run-length records, stepped through at once up to stop.
      constexpr std::size_t kStride = kFormat.RunLengthBytes();
      const std::size_t most = HeldRecords<kFormat>(
          at, left, size_, static_cast<std::size_t>((before - at + kStride - 1) / kStride));
      const std::size_t run = WordRun<kFormat>(bytes, left, most, read);
      if (run > 0) {
        at += run * kStride;
        if (at >= stop || (drops_empty_runs_ && read.empty_runs > 0)) break;
        continue;
      }
    }
    read += RecordEvidence(kFormat, bytes, left, step);
    at += step.length;
    if (at >= stop || (drops_empty_runs_ && read.empty_runs > 0)) break;
  }
  Add(groups_[static_cast<std::size_t>(group)], read);
  if (Dropped(group)) return false;
  if (end == StepKind::kRecord) return true;
  if (end == StepKind::kTerminator) {
    Settle(group, at);
  } else {
    Abandon(group, at);
  }
  return false;
}

template <const RecordFormat& kFormat>
void RecordSweep::SettleEveryStart(Offset limit) {
  constexpr std::size_t kNeeded = kFormat.LongestRecord() + kRecordLookahead;
  const Offset end = std::min(limit, size_);
  Offset at = settled_;
  while (at < end && ring_.Open() >= kUncrowded) {
    std::size_t left = 0;
    const char* window = window_.At(at, kNeeded, left);
    // The starts whose records the window holds whole, or all that are left.
    const Offset last =
        left >= kNeeded && at + left < size_ ? at + (left - kNeeded) + 1 : at + left;
    const Offset stop = std::min(end, std::max(last, at + 1));
    for (; at < stop; ++at) {
      const std::int32_t group = ring_.TakeUnmarked(at);
      if (group == kNoGroup) continue;
      if (at >= TerminatorBound()) {
        Abandon(group, at);
        continue;
      }
      const char* bytes = window + (at - settled_);
      const std::size_t here = left - static_cast<std::size_t>(at - settled_);
      const RecordStep step = DecodeRecord(kFormat, bytes, here);
      if (step.kind != StepKind::kRecord) {
        if (step.kind == StepKind::kTerminator) {
          Settle(group, at);
        } else {
          Abandon(group, at);
        }
        continue;
      }
      Add(groups_[static_cast<std::size_t>(group)], RecordEvidence(kFormat, bytes, here, step));
      const Offset next = at + step.length;
      const std::int32_t there = ring_.At(next);
      if (there == kNoGroup) {
        ring_.PutUnmarked(next, group);
      } else {
        ring_.Replace(next, Merge(group, there));
      }
    }
    settled_ = at;
  }
  settled_ = std::max(settled_, at);
  if (ring_.Open() < kUncrowded || limit > size_) {
    // Too few walks left, or the input's end: each walk goes on alone again.
    crowded_ = false;
    ring_.RebuildMarks();
  }
}

void RecordSweep::SettleBefore(Offset limit) {
  if (!crowded_ && ring_.Open() >= kCrowded) crowded_ = true;
  if (crowded_) {
    if (format_.format == PatchFormat::kIps32) {
      SettleEveryStart<kIps32Records>(limit);
    } else {
      SettleEveryStart<kIpsRecords>(limit);
    }
    if (crowded_) return;
  }
  Offset at = 0;
  while (ring_.NextOccupied(settled_, at) && at < limit) {
    settled_ = at;
    Walk(ring_.Take(at), at, limit);
  }
  settled_ = std::max(settled_, std::min(limit, size_));
  if (ring_.Open() == 0 && limit >= size_) settled_ = size_;
}
