// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_RECORD_FORMAT_H_
#define PATCHSIEVE_FORMATS_RECORD_FORMAT_H_

// The records of IPS and IPS32 patches. After the header come records, each a big-endian
// target offset (3 bytes in IPS, 4 in IPS32) and a 2-byte big-endian size followed by that
// many bytes; a size of 0 marks a run-length record, a 2-byte big-endian count and one fill
// byte. The first record whose offset bytes read the terminator ("EOF", "EEOF") ends the
// patch; in IPS a 3-byte big-endian truncation size may follow it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "carve/markers.h"
#include "formats/patch_format.h"

inline constexpr std::string_view kIps32Header = "IPS32";
inline constexpr std::string_view kIps32Terminator = "EEOF";

struct RecordFormat {
  PatchFormat format;
  std::string_view header;
  std::string_view terminator;
  std::size_t offset_bytes;  // as long as the terminator

  // offset and size
  constexpr std::size_t HeadBytes() const { return offset_bytes + 2; }
  // offset, size 0, count and fill byte
  constexpr std::size_t RunLengthBytes() const { return offset_bytes + 5; }
  // The furthest one record reaches past its own start: its head and 65535 bytes of data.
  constexpr std::size_t LongestRecord() const { return HeadBytes() + 0xFFFF; }
};

inline constexpr RecordFormat kIpsRecords{PatchFormat::kIps, kIpsHeader, kIpsTerminator, 3};
inline constexpr RecordFormat kIps32Records{PatchFormat::kIps32, kIps32Header, kIps32Terminator, 4};
inline constexpr std::size_t kTruncationSizeBytes = 3;
// Bytes that decoding any record of either format may look at from its start.
inline constexpr std::size_t kRecordLookahead = 9;

// What starts at one record position.
enum class StepKind { kRecord, kTerminator, kCutShort };

struct RecordStep {
  StepKind kind = StepKind::kCutShort;
  // kRecord: the record's length, to the next record's start. kCutShort: the bytes it needs.
  std::uint32_t length = 0;
  std::uint32_t target_offset = 0;
  std::uint32_t written = 0;  // bytes the record writes: its size, or its run-length count
  bool run_length = false;
};

constexpr std::uint32_t BigEndianAt(const char* bytes, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// True when the width bytes at bytes read the format's terminator.
constexpr bool TerminatorAt(const RecordFormat& format, const char* bytes) {
  for (std::size_t i = 0; i < format.offset_bytes; ++i) {
    if (bytes[i] != format.terminator[i]) return false;
  }
  return true;
}

// The length of the record whose head (offset and size) is at head, to the next record's start.
inline std::uint32_t RecordLength(const RecordFormat& format, const char* head) {
  const std::uint32_t size = BigEndianAt(head + format.offset_bytes, 2);
  return static_cast<std::uint32_t>(size == 0 ? format.RunLengthBytes()
                                              : format.HeadBytes() + size);
}

// True when the head at bytes is a run-length record's, not a terminator.
inline bool RunLengthHead(const RecordFormat& format, const char* bytes) {
  return bytes[format.offset_bytes] == 0 && bytes[format.offset_bytes + 1] == 0 &&
         !TerminatorAt(format, bytes);
}

// The record that starts at bytes, of which left are there before the input ends.
[[gnu::always_inline]] inline RecordStep DecodeRecord(const RecordFormat& format, const char* bytes,
                                                      std::size_t left) {
  const std::size_t width = format.offset_bytes;
  if (left < width) return {StepKind::kCutShort, static_cast<std::uint32_t>(width)};
  if (TerminatorAt(format, bytes)) return {StepKind::kTerminator};
  const std::size_t head = format.HeadBytes();
  if (left < head) return {StepKind::kCutShort, static_cast<std::uint32_t>(head)};
  RecordStep step;
  step.kind = StepKind::kRecord;
  step.target_offset = BigEndianAt(bytes, width);
  step.length = RecordLength(format, bytes);
  if (left < step.length) return {StepKind::kCutShort, step.length};
  const std::uint32_t size = BigEndianAt(bytes + width, 2);
  step.run_length = size == 0;
  step.written = step.run_length ? BigEndianAt(bytes + head, 2) : size;
  return step;
}

#endif  // PATCHSIEVE_FORMATS_RECORD_FORMAT_H_
