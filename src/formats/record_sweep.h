// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_RECORD_SWEEP_H_
#define PATCHSIEVE_FORMATS_RECORD_SWEEP_H_

// The walks of IPS (or IPS32) records from every header of an input, all at once, in one pass
// through the input in ascending order of record starts.
//
// Every record start leads to the same end whichever header the walk began at, so two walks
// that land on one record start have merged: from there on they are one walk, and no record
// start is walked twice. No record reaches more than LongestRecord() bytes ahead, so the
// open walks all lie within that distance of the pass and there are never more of them than
// that; the pass holds a ring of that many slots, whatever the input's size or headers.
//
// Walks that merge end at the same terminator, and of them only one is the patch a patcher
// wrote; the others ran into its records from ordinary bytes that happen to read "PATCH", or
// start at a "PATCH" inside its own data. Patchers never write a run-length record with a
// count of 0 (what zero-filled bytes read as), and write records in ascending target order,
// so each record of a walk that breaks either rule counts against it (see formats/walk_evidence.h).
// Of the walks ending at one terminator, the one reported has the fewest run-length records
// of count 0; of those, the fewest records that go back; of those, the most records (the
// outermost), and of those the first.

#include <cstdint>
#include <deque>
#include <limits>
#include <string_view>
#include <vector>

#include "carve/patch_candidate.h"
#include "formats/byte_window.h"
#include "formats/input_bytes.h"
#include "formats/record_format.h"
#include "formats/walk_evidence.h"
#include "formats/walk_ring.h"

// One walk: the header it started at and the records from there to its terminator.
struct RecordWalk {
  Offset header = 0;
  WalkEvidence evidence;

  bool operator==(const RecordWalk&) const = default;
};

// The walks that reached one terminator.
struct SettledTerminator {
  Offset terminator = 0;
  RecordWalk reported;
  // The others, ascending by header; only when the sweep keeps them.
  std::vector<RecordWalk> merged;

  bool operator==(const SettledTerminator&) const = default;
};

// Walks that ended without a terminator at one record start, their last: their record cut
// short by the input's end, or past the last terminator.
struct UnendedWalks {
  Offset end = 0;
  // The one of them the rule ranks first, with its records up to end.
  RecordWalk ranked_first;

  bool operator==(const UnendedWalks&) const = default;
};

class SettledSink {
 public:
  virtual ~SettledSink() = default;
  virtual void Settled(SettledTerminator&& settled) = 0;
  // Only when the sweep keeps the merged walks.
  virtual void Unended(UnendedWalks&& /*unended*/) {}
};

class RecordSweep {
 public:
  // keep_merged: also hand over the walks that are not reported.
  RecordSweep(const RecordFormat& format, InputBytes& input, bool keep_merged, SettledSink& sink);
  RecordSweep(const RecordSweep&) = delete;
  RecordSweep& operator=(const RecordSweep&) = delete;

  // Starts a walk at header, after settling every record start before its first record.
  // Headers come in ascending order.
  void AddHeader(Offset header);
  // Settles every record start before limit.
  void SettleBefore(Offset limit);
  // Settles everything; no walk is open afterwards.
  void Finish() { SettleBefore(std::numeric_limits<Offset>::max()); }
  // No terminator lies past last: a walk that gets there can only run out of input.
  void SetLastTerminator(Offset last) { last_terminator_ = last; }
  Offset LastTerminator() const { return last_terminator_; }
  // Only where the merged walks are not kept: from here on, a walk is dropped unsettled once
  // the walk that would be reported for it has read a run-length record of count 0. No
  // patcher writes one, so that walk could only be reported as one that no patcher writes;
  // and a walk that outranks it has none, so every terminator whose reported walk has none
  // is still settled as before.
  void DropWalksWithEmptyRuns() { drops_empty_runs_ = !keep_merged_; }

  // The first header whose walk is still open, or the largest offset when none is.
  Offset EarliestOpenHeader();
  // Every record start before this is settled.
  Offset SettledUpTo() const { return settled_; }

 private:
  struct Member {
    Offset header;
    WalkEvidence base;  // the member's evidence is the group's count minus this
  };
  // Walks that have merged, at one record start.
  struct Group {
    // The walk that would be reported: its header, and its records and breaches of the
    // patchers' rules from there up to the group's record start.
    Offset best_header = 0;
    WalkEvidence best;
    Offset first_header = 0;
    WalkEvidence walked;  // since the group began, for its members
    std::uint32_t generation = 0;
    std::vector<Member> members;
  };
  struct OpenHeader {
    Offset header;
    std::int32_t group;
    std::uint32_t generation;
  };

  std::int32_t NewGroup(Offset header);
  void Walk(std::int32_t group, Offset at, Offset limit);
  template <const RecordFormat& kFormat>
  void WalkFrom(std::int32_t group, Offset at, Offset limit);
  // Walks group on alone from at until it reaches stop; false when the walk ended there
  // (settled at a terminator, or cut short).
  template <const RecordFormat& kFormat>
  bool WalkAlone(std::int32_t group, Offset& at, Offset stop);
  enum class Leap { kNone, kPassed, kLanded, kIntoZeros };
  template <const RecordFormat& kFormat>
  Leap LeapThroughRun(std::int32_t group, Offset& at, Offset limit, Offset next_other);
  // How many run-length records follow one another from at, starting before before.
  template <const RecordFormat& kFormat>
  std::size_t RunFrom(Offset at, Offset before);
  // Whether zeros from at, where the lowest open walk is, reach past every open walk with room
  // for a record after, and a step through them may go that far, before reach.
  bool ZerosPastTheWalks(Offset at, Offset reach);
  // Once ZerosPastTheWalks(at, reach): steps every open walk (group, at at, out of the ring) at
  // once through the records it reads inside the zeros, none of them at reach or past, puts them
  // back in the ring and sets at to the lowest.
  template <const RecordFormat& kFormat>
  void StepThroughZeros(std::int32_t group, Offset& at, Offset reach);
  // Where the zeros from at end, looked for no further than want.
  Offset ZerosEnd(Offset at, Offset want);
  bool IsStale(const OpenHeader& entry) const;
  // The first record start past the last terminator, or the largest offset when none is set.
  Offset TerminatorBound() const {
    return last_terminator_ == std::numeric_limits<Offset>::max() ? last_terminator_
                                                                  : last_terminator_ + 1;
  }
  // While many walks are open: settles every record start before limit in turn.
  template <const RecordFormat& kFormat>
  void SettleEveryStart(Offset limit);
  // Parks the group's walk at at, or drops it where it can only be reported as a walk that no
  // patcher writes.
  void Park(std::int32_t group, Offset at);
  bool Dropped(std::int32_t group);
  std::int32_t Merge(std::int32_t into, std::int32_t other);
  void Settle(std::int32_t group, Offset terminator);
  // The group's walks ended without a terminator, the last of their records starting at at.
  void Abandon(std::int32_t group, Offset at);
  void Drop(std::int32_t group);
  // Adds what the group's walks read since the last time to each of them.
  static void Add(Group& group, const WalkEvidence& read);
  void Remember(std::int32_t group);

  const RecordFormat format_;
  ByteWindow window_;
  const bool keep_merged_;
  bool drops_empty_runs_ = false;
  SettledSink& sink_;
  const std::uint64_t size_;
  Offset last_terminator_ = std::numeric_limits<Offset>::max();
  Offset settled_ = 0;
  // The bytes in [zeros_from_, zeros_to_) are zeros, and the one at zeros_to_ is not (or the
  // input ends there) when zeros_ended_.
  Offset zeros_from_ = 0;
  Offset zeros_to_ = 0;
  bool zeros_ended_ = false;

  WalkRing ring_;         // the open groups by record start
  bool crowded_ = false;  // the ring's slots alone tell which hold a walk; it marks none
  std::vector<Group> groups_;
  std::vector<std::int32_t> free_groups_;
  std::deque<OpenHeader> open_headers_;  // in the order of their headers
};

#endif  // PATCHSIEVE_FORMATS_RECORD_SWEEP_H_
