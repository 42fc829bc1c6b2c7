// SPDX-License-Identifier: MIT
#include "ips/record_walk.h"

#include <algorithm>

namespace {

std::uint32_t BigEndian(std::string_view bytes, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

RecordStep CutShort(std::size_t needed) { return {StepKind::kCutShort, needed}; }

// Both formats' records: the offset, a 2-byte size, and for a run-length record (size 0) a
// 2-byte count and the fill byte. Inlined into both StepAt, so that IPS's keeps its widths
// as constants.
inline RecordStep Step(std::string_view bytes, std::size_t offset, const RecordFormat& format) {
  const std::size_t left = bytes.size() - offset;
  const std::size_t head = format.offset_bytes + 2;  // offset and size
  const std::size_t run_length_record = head + 3;    // then count and fill byte
  if (left < format.offset_bytes) return CutShort(format.offset_bytes);
  if (bytes.compare(offset, format.terminator.size(), format.terminator) == 0) {
    return {StepKind::kTerminator};
  }
  if (left < head) return CutShort(head);
  RecordStep step;
  step.target_offset = BigEndian(bytes, offset, format.offset_bytes);
  const std::uint32_t size = BigEndian(bytes, offset + format.offset_bytes, 2);
  std::size_t length = head + size;
  if (size == 0) {
    if (left < run_length_record) return CutShort(run_length_record);
    length = run_length_record;
    step.run_length = true;
    step.length = BigEndian(bytes, offset + head, 2);
  } else {
    if (left < length) return CutShort(length);
    step.length = size;
  }
  step.kind = StepKind::kRecord;
  step.next = offset + length;
  return step;
}

}  // namespace

RecordStep StepAt(std::string_view bytes, std::size_t offset) { return Step(bytes, offset, kIps); }

RecordStep StepAt(std::string_view bytes, std::size_t offset, const RecordFormat& format) {
  return Step(bytes, offset, format);
}

PatchCheck CheckPatch(std::string_view file) {
  PatchCheck check;
  check.file_size = file.size();
  if (!file.starts_with(kIpsHeader)) return check;
  PatchStatistics& statistics = check.statistics;
  std::size_t offset = kIpsHeader.size();
  RecordStep step = StepAt(file, offset);
  for (; step.kind == StepKind::kRecord; offset = step.next, step = StepAt(file, offset)) {
    statistics.lowest_offset = statistics.records == 0
                                   ? step.target_offset
                                   : std::min(statistics.lowest_offset, step.target_offset);
    statistics.highest_offset = std::max(statistics.highest_offset, step.target_offset);
    ++statistics.records;
    statistics.run_length_records += step.run_length ? 1 : 0;
    statistics.bytes_written += step.length;
  }
  if (step.kind == StepKind::kCutShort) {
    check.verdict = PatchVerdict::kCutShort;
    check.record = static_cast<Position>(offset) + 1;
    check.needed = step.next;
    return check;
  }
  check.terminator = static_cast<Position>(offset) + 1;
  const std::size_t after = offset + kIpsTerminator.size();
  const std::size_t trailing = file.size() - after;
  if (trailing == kTruncationSizeBytes) {
    statistics.truncation_size = BigEndian(file, after, kTruncationSizeBytes);
  }
  if (trailing == 0 || trailing == kTruncationSizeBytes) {
    check.verdict = PatchVerdict::kPatch;
  } else {
    check.verdict = PatchVerdict::kTrailingBytes;
    check.trailing = trailing;
  }
  return check;
}
