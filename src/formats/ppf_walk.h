// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_PPF_WALK_H_
#define PATCHSIEVE_FORMATS_PPF_WALK_H_

// PPF patches, versions 1 to 3: "PPF10", "PPF20" or "PPF30", an encoding byte (0, 1 or 2), a
// 50-byte description; version 2 then the image size (4 bytes) and a 1024-byte validation
// block, version 3 the image type, block-check and undo flags, a byte not used and, with the
// block check, the validation block. Records follow: an offset (4 bytes, 8 in version 3), a
// count of 1 to 255 and that many bytes, then as many undo bytes where the flag says so.
// Versions 2 and 3 may end with "@BEGIN_FILE_ID.DIZ", at most 3,072 bytes of text,
// "@END_FILE_ID.DIZ" and the text's length (4 bytes in version 2, 2 in version 3). Every
// number is little-endian; offsets count from 0.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/copy_check.h"
#include "formats/input_bytes.h"

inline constexpr std::string_view kPpfHeader = "PPF";

// What a PPF patch says of itself.
struct PpfDetails {
  int version = 0;               // 1, 2 or 3, once the header names one
  std::uint32_t image_size = 0;  // version 2
  std::uint8_t image_type = 0;   // version 3: 0 for BIN, 1 for GI
  bool block_check = false;      // version 3: the validation block is there
  bool undo = false;             // version 3: each record's bytes are followed by undo bytes
  bool has_diz = false;
  std::string description;  // the 50 bytes, trailing spaces and zeros trimmed
  std::uint64_t records = 0;
  std::uint64_t bytes_written = 0;  // the records' counts added up
  std::uint64_t lowest_offset = 0;  // both only when records > 0
  std::uint64_t highest_offset = 0;
  std::uint64_t diz_length = 0;  // the FILE_ID.DIZ text's length as stored

  bool operator==(const PpfDetails&) const = default;
};

enum class PpfVerdict {
  kPatch,
  kNoHeader,           // no "PPF" at the header's offset
  kUnknownVersion,     // "PPF" followed by other than "10", "20" or "30"
  kEncodingMismatch,   // the encoding byte is not the version's: 0, 1 or 2 for 1, 2 or 3
  kBadImageType,       // version 3: an image type other than 0 or 1
  kBadBlockCheck,      // version 3: a block-check flag other than 0 or 1
  kBadUndoFlag,        // version 3: an undo flag other than 0 or 1
  kCutShort,           // the input ends inside the header, the validation block or a record
  kZeroCount,          // a record with a count of 0
  kPastImageSize,      // version 2: a record reaching past the image size
  kPast64Bits,         // version 3: a record reaching past offset 2^64 - 1
  kDizTooLong,         // no "@END_FILE_ID.DIZ" within 3,072 bytes of "@BEGIN_FILE_ID.DIZ"
  kDizCutShort,        // the input ends inside the FILE_ID.DIZ block
  kDizLengthMismatch,  // the stored length is not that of the text between the markers
  kNoRecords,          // inside a dump: the header is followed by no record
  kTrailingBytes,      // a patch ends at its FILE_ID.DIZ block before the file does
};

enum class PpfPart { kHeader, kValidationBlock, kRecord, kDiz };

// Where a walk stopped: for a part cut short, the bytes it needs from start.
struct PpfStop {
  PpfPart part = PpfPart::kHeader;
  std::uint64_t index = 0;  // kRecord: which record, from 0
  std::uint64_t start = 0;
  std::uint64_t needed = 0;

  bool operator==(const PpfStop&) const = default;
};

// A record as its first bytes give it.
struct PpfRecord {
  std::uint64_t offset = 0;
  unsigned count = 0;

  bool operator==(const PpfRecord&) const = default;
};

struct PpfCheck {
  PpfVerdict verdict = PpfVerdict::kNoHeader;
  // What the header says once read, and the records walked before the walk stopped; for
  // kTrailingBytes, all of it is the patch's that ends first.
  PpfDetails details;
  // Every verdict but kPatch, kNoHeader and kTrailingBytes: where the walk stopped.
  PpfStop stop;
  PpfRecord record;  // kZeroCount, kPastImageSize, kPast64Bits
  // kDizLengthMismatch: the text's length; details.diz_length is the stored one.
  std::uint64_t diz_text = 0;
  // kPatch inside a dump: the bytes just past the last record could read as one more
  // record of the version, one that stops the walk only by not starting past the last.
  bool end_uncertain = false;
  // kPatch and kTrailingBytes: just past the patch; kTrailingBytes: the bytes after.
  std::uint64_t end = 0;
  std::uint64_t trailing = 0;
  std::uint64_t file_size = 0;

  bool operator==(const PpfCheck&) const = default;
};

// A file is a PPF patch when records fill it from the header on, up to its end or to a
// FILE_ID.DIZ block that ends it. Records may come in any order here. Should the walk pass
// a sound FILE_ID.DIZ block before the end and the file not be a patch, the verdict is
// kTrailingBytes for the patch ending there.
PpfCheck CheckPpf(InputBytes& file);

struct PpfFound {
  std::uint64_t end = 0;
  PpfDetails details;
  bool end_uncertain = false;

  bool operator==(const PpfFound&) const = default;
};

// The walk from the "PPF" at offset header of input, every position counted in input. Records
// go on while each is one a creator writes: its count 1 to 255, starting past the last byte of
// the record before, within version 2's image size, its bytes all there. The patch ends
// before the first that is not, or just past a sound FILE_ID.DIZ block, and needs one record
// at least. The walk reads each record's bytes once.
PpfCheck WalkPpfAt(InputBytes& input, std::uint64_t header);
// The patch that walk found, if any.
std::optional<PpfFound> FoundIn(const PpfCheck& walk);

// The found patch's bytes, from its header at start in the input, walked again as they are
// copied: the same header, records and FILE_ID.DIZ block, ending where found did. The
// records may come in any order, as a whole-file check finds them.
std::unique_ptr<CopyCheck> PpfCopyCheck(const PpfFound& found, std::uint64_t start);

#endif  // PATCHSIEVE_FORMATS_PPF_WALK_H_
