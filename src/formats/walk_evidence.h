// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_WALK_EVIDENCE_H_
#define PATCHSIEVE_FORMATS_WALK_EVIDENCE_H_

// What a walk of IPS or IPS32 records says of who wrote them. Patchers write records in
// ascending order of target offset (one library puts a run-length record after the plain
// record that follows it, so a patch may go back once) and never a run-length record with a
// count of 0, which changes nothing: that is what zero-filled bytes read as. Ordinary bytes
// that happen to read "PATCH" walk on through records in no order, and through zeros.

#include <cstdint>

struct WalkEvidence {
  std::uint64_t records = 0;
  // Records whose target offset lies below the one of the record before.
  std::uint64_t going_back = 0;
  // Run-length records with a count of 0.
  std::uint64_t empty_runs = 0;
  // Just past the highest byte a record writes. A difference of two walks' evidence, the
  // part one walk read beyond another, does not tell it: 0 there.
  std::uint64_t written_end = 0;

  bool operator==(const WalkEvidence&) const = default;
  WalkEvidence& operator+=(const WalkEvidence& more) {
    records += more.records;
    going_back += more.going_back;
    empty_runs += more.empty_runs;
    written_end = written_end > more.written_end ? written_end : more.written_end;
    return *this;
  }
  friend WalkEvidence operator-(WalkEvidence a, const WalkEvidence& b) {
    a.records -= b.records;
    a.going_back -= b.going_back;
    a.empty_runs -= b.empty_runs;
    a.written_end = 0;
    return a;
  }
};

// Of two walks that end at one terminator, whether a (from a_header) is the one to report
// rather than b: fewer run-length records of count 0, then fewer records going back, then
// more records (the outermost), then the first.
inline bool Outranks(const WalkEvidence& a, std::uint64_t a_header, const WalkEvidence& b,
                     std::uint64_t b_header) {
  if (a.empty_runs != b.empty_runs) return a.empty_runs < b.empty_runs;
  if (a.going_back != b.going_back) return a.going_back < b.going_back;
  if (a.records != b.records) return a.records > b.records;
  return a_header < b_header;
}

// A walk no patcher writes: one run-length record of count 0 is enough; going back, only
// more than once and in at least one record of every kMostRecordsPerStepBack, so that a
// patch a patcher wrote in an order of its own (an assembler's, or several patches joined)
// is still one, while ordinary bytes, whose offsets go back about every other record, are not.
inline constexpr std::uint64_t kMostRecordsPerStepBack = 16;

inline bool NoPatcherWrites(const WalkEvidence& walk) {
  return walk.empty_runs > 0 ||
         (walk.going_back > 1 && walk.going_back * kMostRecordsPerStepBack >= walk.records);
}

#endif  // PATCHSIEVE_FORMATS_WALK_EVIDENCE_H_
