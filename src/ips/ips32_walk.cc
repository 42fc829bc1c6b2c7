// SPDX-License-Identifier: MIT
#include "ips/ips32_walk.h"

#include <algorithm>
#include <string_view>

#include "ips/byte_reader.h"

namespace {

// Where the records from a header lead: the terminator, or the record cut short.
struct RecordWalk {
  bool header = false;
  bool terminated = false;
  std::uint64_t stop = 0;  // the terminator's offset, or the cut-short record's
  std::uint64_t needed = 0;
  PatchStatistics statistics;
};

// An offset, a size of 0, a run-length count and the fill byte: the longest a record's head
// can be, and the whole of a run-length record.
constexpr std::size_t kLongestHead = kIps32.offset_bytes + 5;

void Count(PatchStatistics& statistics, const RecordStep& step) {
  statistics.lowest_offset = statistics.records == 0
                                 ? step.target_offset
                                 : std::min(statistics.lowest_offset, step.target_offset);
  statistics.highest_offset = std::max(statistics.highest_offset, step.target_offset);
  ++statistics.records;
  statistics.run_length_records += step.run_length ? 1 : 0;
  statistics.bytes_written += step.length;
}

RecordWalk WalkRecords(InputBytes& input, std::uint64_t header) {
  RecordWalk walk;
  if (header > input.Size()) return walk;
  ByteReader reader(input, header, ReaderCrc::kOff);
  if (reader.Peek(kIps32.header.size()) != kIps32.header) return walk;
  walk.header = true;
  reader.Skip(kIps32.header.size());
  for (;;) {
    // The step sees the record's head first, then, when its data runs on and the input
    // holds it, the whole record: so that no more is read ahead than the record covers.
    RecordStep step = StepAt(reader.Peek(kLongestHead), 0, kIps32);
    if (step.kind == StepKind::kCutShort && step.next <= reader.Left()) {
      step = StepAt(reader.Peek(step.next), 0, kIps32);
    }
    walk.stop = reader.Offset();
    if (step.kind == StepKind::kTerminator) {
      walk.terminated = true;
      return walk;
    }
    if (step.kind == StepKind::kCutShort) {
      walk.needed = step.next;
      return walk;
    }
    Count(walk.statistics, step);
    reader.Skip(step.next);
  }
}

}  // namespace

Ips32Check CheckIps32(InputBytes& file) {
  Ips32Check check;
  check.file_size = file.Size();
  const RecordWalk walk = WalkRecords(file, 0);
  if (!walk.header) return check;
  if (!walk.terminated) {
    check.verdict = PatchVerdict::kCutShort;
    check.record = walk.stop;
    check.needed = walk.needed;
    return check;
  }
  check.statistics = walk.statistics;
  check.terminator = walk.stop;
  check.trailing = check.file_size - walk.stop - kIps32.terminator.size();
  check.verdict = check.trailing == 0 ? PatchVerdict::kPatch : PatchVerdict::kTrailingBytes;
  return check;
}

std::optional<Ips32Found> FindIps32(InputBytes& input, std::uint64_t header) {
  const RecordWalk walk = WalkRecords(input, header);
  if (!walk.terminated) return std::nullopt;
  return Ips32Found{walk.stop + kIps32.terminator.size(), walk.statistics};
}
