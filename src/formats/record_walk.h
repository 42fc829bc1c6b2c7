// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_RECORD_WALK_H_
#define PATCHSIEVE_FORMATS_RECORD_WALK_H_

// A whole file read as an IPS or IPS32 patch (see formats/record_format.h).

#include <cstdint>
#include <optional>

#include "carve/patch_candidate.h"
#include "formats/byte_window.h"
#include "formats/input_bytes.h"
#include "formats/record_format.h"

enum class RecordsVerdict {
  kPatch,
  kNoHeader,
  kCutShort,
  kTrailingBytes,
  kRunsIntoPatch,
  kNoPatcherWrites,  // its records are what no patcher writes (see formats/walk_evidence.h)
};

// Counted over the records before the terminator.
struct PatchStatistics {
  std::uint64_t records = 0;
  std::uint64_t run_length_records = 0;
  std::uint64_t bytes_written = 0;  // sizes and run-length counts added up
  std::uint32_t lowest_offset = 0;  // both only when records > 0
  std::uint32_t highest_offset = 0;
  std::optional<std::uint32_t> truncation_size;
  std::uint64_t written_end = 0;  // just past the highest byte a record writes
  std::uint64_t going_back = 0;   // records whose offset lies below the one before
  std::uint64_t empty_runs = 0;   // run-length records with a count of 0
  Offset terminator = 0;          // where the records lead

  bool operator==(const PatchStatistics&) const = default;
};

struct RecordsCheck {
  PatchFormat format = PatchFormat::kIps;
  RecordsVerdict verdict = RecordsVerdict::kNoHeader;
  // kPatch, kTrailingBytes and kRunsIntoPatch: the records walked and the terminator's offset.
  PatchStatistics statistics;
  Offset terminator = 0;
  // kCutShort: the offset of the record's first byte and the bytes the record needs.
  Offset record = 0;
  std::uint64_t needed = 0;
  // kTrailingBytes: the bytes after the terminator (for IPS neither 0 nor a truncation
  // size's 3).
  std::uint64_t trailing = 0;
  // kRunsIntoPatch: the offset of the header of the patch inside the file whose records the
  // file's own walk runs into, and which the walks from every header report in its place.
  Offset inner_patch = 0;
  std::uint64_t file_size = 0;
};

// A file is a patch when it opens with the format's header, its records lead to the
// terminator, followed by nothing (or, in IPS, exactly a truncation size), and no other walk
// that ends at that terminator, from a header inside the file, would be reported instead.
// The file is read through two windows at once: headers finds the headers while file walks
// from them. own_tail bytes after the terminator, where that many follow it, are the patch's
// own (an EBP patch's metadata).
RecordsCheck CheckRecords(const RecordFormat& format, InputBytes& file, InputBytes& headers,
                          std::uint64_t own_tail = 0);

// What the records from the header at header of input say of themselves, up to the terminator
// they lead to; none when they lead to none.
std::optional<PatchStatistics> RecordsBetween(const RecordFormat& format, ByteWindow& window,
                                              Offset header);

// Where a walk that reached no terminator stops being one a patcher could have written.
enum class RecordsEnd {
  kCutShort,    // at a record the input's end cuts short
  kEmptyRun,    // at a run-length record with a count of 0
  kSecondBack,  // at the second record that goes back to a lower offset
  kTerminator,  // it reaches a terminator after all
};

struct RecordsDamage {
  std::uint64_t records = 0;  // the records before the one it stops at
  RecordsEnd end = RecordsEnd::kCutShort;
  Offset at = 0;  // that record's first byte
  // kCutShort: the bytes the record needs, and the input's size.
  std::uint64_t needed = 0;
  std::uint64_t input_size = 0;

  bool operator==(const RecordsDamage&) const = default;
};

// The walk from the header at header of input, up to the first record no patcher writes.
RecordsDamage WalkUntilDamage(const RecordFormat& format, ByteWindow& window, Offset header);

#endif  // PATCHSIEVE_FORMATS_RECORD_WALK_H_
