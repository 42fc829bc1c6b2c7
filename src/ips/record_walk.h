// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_IPS_RECORD_WALK_H_
#define PATCHSIEVE_IPS_RECORD_WALK_H_

// The records of an IPS patch. After the 5-byte header "PATCH" come records, each a 3-byte
// big-endian target offset and a 2-byte big-endian size followed by that many bytes; a size
// of 0 marks a run-length record, a 2-byte big-endian count and one fill byte. The first
// record whose offset bytes read "EOF" is the terminator; a 3-byte big-endian truncation
// size may follow it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "carve/patch_candidate.h"

inline constexpr std::string_view kIpsHeader = "PATCH";
inline constexpr std::string_view kIpsTerminator = "EOF";
inline constexpr std::size_t kTruncationSizeBytes = 3;
// The furthest one record reaches past its own start: offset, size and 65535 bytes of data.
inline constexpr std::size_t kLongestRecord = 5 + 0xFFFF;

// What starts at one record position.
enum class StepKind { kRecord, kTerminator, kCutShort };

struct RecordStep {
  StepKind kind = StepKind::kCutShort;
  // kRecord: where the next record starts. kCutShort: the bytes the record needs.
  std::size_t next = 0;
  std::uint32_t target_offset = 0;
  std::uint32_t length = 0;  // bytes the record writes: its size, or its run-length count
  bool run_length = false;
};

// The record that starts at offset (counted from 0) of bytes, which must not lie past them.
RecordStep StepAt(std::string_view bytes, std::size_t offset);

// What tells IPS from IPS32, whose records are alike but for the width of their target
// offsets. The terminator is the record whose offset bytes read it, so it is as wide.
struct RecordFormat {
  std::string_view header;
  std::string_view terminator;
  std::size_t offset_bytes;
};

inline constexpr RecordFormat kIps = {kIpsHeader, kIpsTerminator, 3};
// IPS32 has no truncation size.
inline constexpr RecordFormat kIps32 = {"IPS32", "EEOF", 4};

// The record of format that starts at offset of bytes, as StepAt reads IPS.
RecordStep StepAt(std::string_view bytes, std::size_t offset, const RecordFormat& format);

enum class PatchVerdict { kPatch, kNoHeader, kCutShort, kTrailingBytes };

// Counted over the records before the terminator.
struct PatchStatistics {
  std::uint64_t records = 0;
  std::uint64_t run_length_records = 0;
  std::uint64_t bytes_written = 0;  // sizes and run-length counts added up
  std::uint32_t lowest_offset = 0;  // both only when records > 0
  std::uint32_t highest_offset = 0;
  std::optional<std::uint32_t> truncation_size;

  bool operator==(const PatchStatistics&) const = default;
};

// A whole file read as an IPS patch. Positions count from 1, as in the rest of the program.
struct PatchCheck {
  PatchVerdict verdict = PatchVerdict::kNoHeader;
  // kPatch and kTrailingBytes: the records walked and the position of the terminator's "E".
  PatchStatistics statistics;
  Position terminator = 0;
  // kCutShort: the position of the record's first byte and the bytes the record needs.
  Position record = 0;
  std::uint64_t needed = 0;
  // kTrailingBytes: the bytes after the terminator, neither 0 nor a truncation size's 3.
  std::uint64_t trailing = 0;
  // The file's size, which is the position of its last byte.
  std::uint64_t file_size = 0;
};

// A file is a patch when it opens with "PATCH" and its records lead to the terminator,
// followed by nothing or by exactly a truncation size.
PatchCheck CheckPatch(std::string_view file);

#endif  // PATCHSIEVE_IPS_RECORD_WALK_H_
