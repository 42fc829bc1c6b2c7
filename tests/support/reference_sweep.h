// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_REFERENCE_SWEEP_H_
#define PATCHSIEVE_TESTS_SUPPORT_REFERENCE_SWEEP_H_

// The walks of IPS or IPS32 records from every header by the sweep's rule, made the plain
// way: one walk from each header in turn, record by record, then the walks grouped by the
// terminator they reach and the one to report picked among each group. Slow and simple, so
// that the unit tests and the fuzzer can hold the sweep to it on any input. Header-only, so
// that the fuzzer needs nothing else from the tests.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "carve/patch_candidate.h"
#include "formats/record_format.h"
#include "formats/walk_evidence.h"

// One walk from one header to the terminator it reaches.
struct ReferenceWalk {
  Offset header = 0;
  Offset terminator = 0;
  WalkEvidence evidence;
  // The header of the walk reported in this one's place; none when this one is reported.
  std::optional<Offset> joins;

  bool operator==(const ReferenceWalk&) const = default;
};

// The walk from header up to its terminator (terminated), or up to the record start where it
// stops short of one: cut short there by the input's end, or its first at or past bound. Its
// terminator field holds where it stopped.
inline ReferenceWalk WalkUpTo(const RecordFormat& format, std::string_view image, Offset header,
                              Offset bound, bool& terminated) {
  const std::size_t width = format.offset_bytes;
  ReferenceWalk walk;
  walk.header = header;
  terminated = false;
  for (Offset at = header + format.header.size();;) {
    walk.terminator = at;
    if (at >= bound || at > image.size()) return walk;
    const std::size_t left = image.size() - static_cast<std::size_t>(at);
    const RecordStep step = DecodeRecord(format, image.data() + at, left);
    if (step.kind == StepKind::kCutShort) return walk;
    if (step.kind == StepKind::kTerminator) {
      terminated = true;
      return walk;
    }
    ++walk.evidence.records;
    // What no patcher writes: a run-length record of count 0, a record below the one before.
    if (step.run_length && step.written == 0) ++walk.evidence.empty_runs;
    walk.evidence.written_end =
        std::max(walk.evidence.written_end, std::uint64_t{step.target_offset} + step.written);
    const Offset next = at + step.length;
    if (left - step.length >= width && image.compare(next, width, format.terminator) != 0 &&
        BigEndianAt(image.data() + next, width) < step.target_offset) {
      ++walk.evidence.going_back;
    }
    at = next;
  }
}

// The walk from header to its terminator, or none when it runs out of input first.
inline std::optional<ReferenceWalk> PlainWalk(const RecordFormat& format, std::string_view image,
                                              Offset header) {
  bool terminated = false;
  ReferenceWalk walk =
      WalkUpTo(format, image, header, std::numeric_limits<Offset>::max(), terminated);
  if (!terminated) return std::nullopt;
  return walk;
}

// Of walks ending at one terminator: fewer run-length records of count 0, then fewer records
// going back, then more records, then the first.
inline bool ReferenceOutranks(const ReferenceWalk& a, const ReferenceWalk& b) {
  const WalkEvidence& x = a.evidence;
  const WalkEvidence& y = b.evidence;
  if (x.empty_runs != y.empty_runs) return x.empty_runs < y.empty_runs;
  if (x.going_back != y.going_back) return x.going_back < y.going_back;
  if (x.records != y.records) return x.records > y.records;
  return a.header < b.header;
}

// The walks from headers (ascending) that reach a terminator, ascending by header, each
// merged walk naming the one reported for its terminator.
inline std::vector<ReferenceWalk> ReferenceSweep(const RecordFormat& format, std::string_view image,
                                                 const std::vector<Offset>& headers) {
  std::map<Offset, std::vector<ReferenceWalk>> by_terminator;
  for (Offset header : headers) {
    if (auto walk = PlainWalk(format, image, header))
      by_terminator[walk->terminator].push_back(*walk);
  }
  std::vector<ReferenceWalk> walks;
  for (auto& [terminator, group] : by_terminator) {
    const ReferenceWalk best = *std::min_element(group.begin(), group.end(), ReferenceOutranks);
    for (ReferenceWalk& walk : group) {
      if (walk.header != best.header) walk.joins = best.header;
      walks.push_back(walk);
    }
  }
  std::sort(walks.begin(), walks.end(),
            [](const ReferenceWalk& a, const ReferenceWalk& b) { return a.header < b.header; });
  return walks;
}

// Of the walks from headers (ascending) that stop short of a terminator, where no terminator lies
// at or past bound: for each record start where some stop, the header of the one the rule
// ranks first, ascending.
inline std::vector<Offset> ReferenceUnended(const RecordFormat& format, std::string_view image,
                                            const std::vector<Offset>& headers, Offset bound) {
  std::map<Offset, ReferenceWalk> first_by_stop;
  for (Offset header : headers) {
    bool terminated = false;
    const ReferenceWalk walk = WalkUpTo(format, image, header, bound, terminated);
    if (terminated) continue;
    const auto [there, added] = first_by_stop.try_emplace(walk.terminator, walk);
    if (!added && ReferenceOutranks(walk, there->second)) there->second = walk;
  }
  std::vector<Offset> firsts;
  firsts.reserve(first_by_stop.size());
  for (const auto& [stop, walk] : first_by_stop) firsts.push_back(walk.header);
  std::sort(firsts.begin(), firsts.end());
  return firsts;
}

// Past which no walk of format can end, as --find bounds the sweep: the last "EOF" ("EEOF"
// ends with one), or none.
inline std::optional<Offset> ReferenceLastTerminator(const RecordFormat& format,
                                                     std::string_view image) {
  const std::size_t last = image.rfind(kIpsTerminator);
  if (last == std::string_view::npos) return std::nullopt;
  return format.format == PatchFormat::kIps32 && last > 0 ? last - 1 : last;
}

// Every offset at which format's header occurs in image, ascending.
inline std::vector<Offset> ReferenceHeaders(const RecordFormat& format, std::string_view image) {
  std::vector<Offset> headers;
  for (std::size_t at = image.find(format.header); at != std::string_view::npos;
       at = image.find(format.header, at + 1)) {
    headers.push_back(at);
  }
  return headers;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_REFERENCE_SWEEP_H_
