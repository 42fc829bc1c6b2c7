// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_APS_WALK_H_
#define PATCHSIEVE_FORMATS_APS_WALK_H_

// APS patches come in two variants that share the first four bytes of their header. Numbers
// are little-endian unless said otherwise; offsets count from 0.
//
// N64: "APS10", a patch type (0 simple, 1 with the cartridge's fields), an encoding (0), a
// 50-byte description; for type 1 the image's format byte, the 3 bytes of its cart ID and
// country code, its 8-byte CRC (big-endian) and 5 bytes of padding; then the 4-byte output
// size and records up to the end of the file: a 4-byte offset and a length byte followed by
// that many bytes, or for a length of 0 a run byte and a count byte. No terminator follows.
//
// GBA: "APS1", the 4-byte source and target sizes, then blocks of 65,544 bytes each: a
// 4-byte offset, the CRC-16s of the source's and the target's 64 KiB there, and 64 KiB of
// XOR bytes.
//
// A GBA patch whose source size opens with 0x30 also reads "APS10". The bytes are read as
// an N64 patch when their fifth byte is '0' and that reading holds; otherwise as a GBA patch
// when that holds; otherwise the reason given is the N64 reading's when the fifth byte is
// '0', the GBA reading's when not.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/copy_check.h"
#include "formats/input_bytes.h"

inline constexpr std::string_view kApsHeader = "APS1";

enum class ApsVariant { kN64, kGba };

// The fields a type 1 N64 patch holds of the image it applies to, as stored.
struct ApsCart {
  unsigned image_format = 0;  // 0 Doctor V64, 1 the other dumpers' byte order
  std::string cart_id;        // the two bytes of the cart ID, then the country code
  std::uint64_t crc = 0;

  bool operator==(const ApsCart&) const = default;
};

// A GBA block's offset and its CRC-16s as stored.
struct ApsBlock {
  std::uint32_t offset = 0;
  std::uint16_t source_crc = 0;
  std::uint16_t target_crc = 0;

  bool operator==(const ApsBlock&) const = default;
};

// What an APS patch says of itself; the fields of the other variant stay as they start.
struct ApsDetails {
  ApsVariant variant = ApsVariant::kN64;
  // N64.
  unsigned patch_type = 0;
  std::string description;  // the 50 bytes as stored, padding kept
  std::optional<ApsCart> cart;
  std::uint32_t output_size = 0;
  std::uint64_t records = 0;
  std::uint64_t run_length_records = 0;
  std::uint64_t bytes_written = 0;  // lengths and run counts added up
  std::uint32_t lowest_offset = 0;  // the lowest and highest offsets only when records > 0
  std::uint32_t highest_offset = 0;
  std::uint64_t written_end = 0;  // just past the highest byte a record writes
  // GBA.
  std::uint32_t source_size = 0;
  std::uint32_t target_size = 0;
  std::uint64_t blocks = 0;
  std::optional<ApsBlock> first_block;
  std::optional<ApsBlock> last_block;

  bool operator==(const ApsDetails&) const = default;
};

enum class ApsVerdict {
  kPatch,
  kNoHeader,
  kUnknownPatchType,     // an N64 patch type other than 0 and 1
  kUnknownEncoding,      // an N64 encoding other than 0
  kCutShort,             // the file ends inside the header, a record or a block
  kPastOutputSize,       // an N64 record writes past the output size
  kBlockPastLargerSize,  // a GBA block starts at or past the larger of the two sizes
  // Walks inside a dump: no whole record or block a creator writes follows the header;
  // end_uncertain when the input ends first.
  kNoRecordOrBlock
};

enum class ApsPart { kHeader, kRecord, kBlock };

// Where a walk stopped.
struct ApsStop {
  ApsPart part = ApsPart::kHeader;
  std::uint64_t index = 0;  // records and blocks: which one, from 0
  // The part's first byte; for kUnknownPatchType and kUnknownEncoding that byte itself.
  std::uint64_t start = 0;
  // The bytes the part takes from start, as far as the bytes there tell.
  std::uint64_t needed = 0;

  bool operator==(const ApsStop&) const = default;
};

// The record or block a walk stopped at for kPastOutputSize and kBlockPastLargerSize.
struct ApsUnit {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // the bytes it writes

  bool operator==(const ApsUnit&) const = default;
};

struct ApsCheck {
  ApsVerdict verdict = ApsVerdict::kNoHeader;
  // The header's fields once read and the records or blocks walked before the walk stopped.
  ApsDetails details;
  // Every verdict but kPatch and kNoHeader; for kNoRecordOrBlock, the first record or block
  // that would follow the header.
  ApsStop stop;
  ApsUnit unit;           // kPastOutputSize and kBlockPastLargerSize
  unsigned byte = 0;      // kUnknownPatchType and kUnknownEncoding: the byte stored
  std::uint64_t end = 0;  // kPatch: just past the last record or block
  // Walks inside a dump: the input ended where a record a creator writes could still go on.
  bool end_uncertain = false;
  std::uint64_t file_size = 0;

  bool operator==(const ApsCheck&) const = default;
};

// A file is an APS patch when every byte after its header belongs to a whole record inside
// the output size (N64) or to a whole block that starts inside the larger size (GBA). With
// no terminator, there is nothing a patch could end at before the file does.
ApsCheck CheckAps(InputBytes& file);

// The walk from "APS1" at offset header of input, every position counted in input: records
// go on while each is one a creator writes, at or past where the one before ends, with a run
// count other than 0, inside the output size, and whole; blocks while each starts at a
// multiple of 64 KiB above the one before, inside the larger size, and is whole. A patch
// holds at least one of them.
ApsCheck WalkApsAt(InputBytes& input, std::uint64_t header);

struct ApsFound {
  std::uint64_t end = 0;  // just past the last record or block
  ApsDetails details;
  bool end_uncertain = false;  // see ApsCheck

  bool operator==(const ApsFound&) const = default;
};

// The patch that walk found, if any.
std::optional<ApsFound> FoundIn(const ApsCheck& walk);

// Whether the bytes from start, input's offset of the header, to found.end are still the
// patch found there: the same header, records or blocks a creator writes, the same details.
std::unique_ptr<CopyCheck> ApsCopyCheck(const ApsFound& found, std::uint64_t start);

#endif  // PATCHSIEVE_FORMATS_APS_WALK_H_
