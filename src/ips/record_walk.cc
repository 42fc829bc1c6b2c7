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

constexpr std::size_t kOffsetBytes = 3;
constexpr std::size_t kRecordHead = 5;       // offset and size
constexpr std::size_t kRunLengthRecord = 8;  // offset, size 0, count and fill byte

}  // namespace

RecordStep StepAt(std::string_view bytes, std::size_t offset) {
  const std::size_t left = bytes.size() - offset;
  if (left < kOffsetBytes) return CutShort(kOffsetBytes);
  if (bytes.compare(offset, kIpsTerminator.size(), kIpsTerminator) == 0) {
    return {StepKind::kTerminator};
  }
  if (left < kRecordHead) return CutShort(kRecordHead);
  RecordStep step;
  step.target_offset = BigEndian(bytes, offset, kOffsetBytes);
  const std::uint32_t size = BigEndian(bytes, offset + kOffsetBytes, 2);
  std::size_t length = kRecordHead + size;
  if (size == 0) {
    if (left < kRunLengthRecord) return CutShort(kRunLengthRecord);
    length = kRunLengthRecord;
    step.run_length = true;
    step.length = BigEndian(bytes, offset + kRecordHead, 2);
  } else {
    if (left < length) return CutShort(length);
    step.length = size;
  }
  step.kind = StepKind::kRecord;
  step.next = offset + length;
  return step;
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
