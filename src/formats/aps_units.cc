// SPDX-License-Identifier: MIT
#include "formats/aps_units.h"

#include <algorithm>

#include "formats/patch_footer.h"

namespace {

constexpr std::size_t kTypeAt = 5;
constexpr std::size_t kEncodingAt = 6;
constexpr std::size_t kDescriptionAt = 7;
constexpr std::size_t kDescriptionBytes = 50;
constexpr std::size_t kCartAt = kDescriptionAt + kDescriptionBytes;
constexpr std::size_t kCartIdBytes = 3;
// 57 + 1 + 3 = 61, so the eight bytes of the checksum end before offset 69. The bytes from there
// to the output size at 74 are not read.
constexpr std::size_t kCartCrcAt = kCartAt + 1 + kCartIdBytes;
// The output size takes the four bytes that hold the cart's fields in the longer header, which
// makes 61 bytes.
constexpr std::size_t kSimpleHeader = kCartAt + 4;
constexpr std::size_t kGbaHeader = 12;

unsigned ByteAt(std::string_view bytes, std::size_t at) {
  // Without the cast, a byte of 0x80 or more could be sign-extended and spoil the values that are
  // put together by shifts.
  return static_cast<unsigned char>(bytes[at]);
}

std::uint64_t BigEndian64(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = value << 8 | ByteAt(bytes, at + i);
  return value;
}

std::uint16_t LittleEndian16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(ByteAt(bytes, at) | ByteAt(bytes, at + 1) << 8);
}

ApsHeaderRead ReadN64Header(std::string_view bytes, ApsDetails& details) {
  // The fifth byte is judged only when it is there; with just the four of kApsHeader, the header
  // counts as cut short.
  if (bytes.size() > kApsHeader.size() && bytes[kApsHeader.size()] != '0') return {};
  // The type decides between 61 and 78 bytes, so until it is read the shorter length is reported.
  if (bytes.size() <= kTypeAt) return {ApsVerdict::kCutShort, kSimpleHeader, 0};
  const unsigned type = ByteAt(bytes, kTypeAt);
  if (type > 1) return {ApsVerdict::kUnknownPatchType, kSimpleHeader, kTypeAt, type};
  const std::size_t length = type == 1 ? kApsLongestHeader : kSimpleHeader;
  if (bytes.size() <= kEncodingAt) return {ApsVerdict::kCutShort, length, 0};
  if (const unsigned encoding = ByteAt(bytes, kEncodingAt); encoding != 0) {
    return {ApsVerdict::kUnknownEncoding, length, kEncodingAt, encoding};
  }
  // The fields are filled in only below this check, so a header that is cut short leaves none of
  // them half read.
  if (bytes.size() < length) return {ApsVerdict::kCutShort, length, 0};
  details.patch_type = type;
  details.description = bytes.substr(kDescriptionAt, kDescriptionBytes);
  if (type == 1) {
    details.cart =
        ApsCart{ByteAt(bytes, kCartAt), std::string(bytes.substr(kCartAt + 1, kCartIdBytes)),
                BigEndian64(bytes, kCartCrcAt)};
  }
  // The output size is the last four bytes of either header: offset 57 for type 0, 74 for type 1.
  details.output_size = LittleEndian32(bytes, length - 4);
  return {ApsVerdict::kPatch, length, 0};
}

ApsHeaderRead ReadGbaHeader(std::string_view bytes, ApsDetails& details) {
  if (bytes.size() < kGbaHeader) return {ApsVerdict::kCutShort, kGbaHeader, 0};
  details.source_size = LittleEndian32(bytes, 4);
  details.target_size = LittleEndian32(bytes, 8);
  return {ApsVerdict::kPatch, kGbaHeader, 0};
}

}  // namespace

ApsHeaderRead ReadApsHeader(ApsVariant variant, std::string_view bytes, ApsDetails& details) {
  // Input shorter than the magic fails here as well, and gives kNoHeader rather than kCutShort.
  if (!bytes.starts_with(kApsHeader)) return {};
  details.variant = variant;
  return variant == ApsVariant::kN64 ? ReadN64Header(bytes, details)
                                     : ReadGbaHeader(bytes, details);
}

std::size_t ApsHeaderBytes(const ApsDetails& details) {
  if (details.variant == ApsVariant::kGba) return kGbaHeader;
  // Must agree with the length that ReadN64Header picks for the same type, since the check of a
  // copy gathers exactly this many bytes.
  return details.patch_type == 1 ? kApsLongestHeader : kSimpleHeader;
}

std::size_t ApsRecordHeadNeeded(std::string_view head) {
  // The fifth byte is the length, and 0 there marks a run. With fewer than five bytes the answer
  // is 5 for now, so a caller that gathers bytes must ask again after the fifth.
  return head.size() >= kApsRecordHead && head[kApsRecordHead - 1] == '\0' ? kApsRunRecord
                                                                           : kApsRecordHead;
}

std::optional<ApsRecord> ApsRecordAt(std::string_view head) {
  if (head.size() < ApsRecordHeadNeeded(head)) return std::nullopt;
  ApsRecord record;
  record.offset = LittleEndian32(head, 0);
  const unsigned length = ByteAt(head, kApsRecordHead - 1);
  if (length != 0) {
    record.length = length;
    // A length byte of 3 makes a record of 8 bytes in the patch.
    record.size = kApsRecordHead + length;
    return record;
  }
  record.run = true;
  // The count may be 0, a run that writes nothing; CreatorWrites refuses it. The run's byte value,
  // just before the count, is not kept.
  record.length = ByteAt(head, kApsRunRecord - 1);
  record.size = kApsRunRecord;
  return record;
}

bool InsideOutput(const ApsRecord& record, const ApsDetails& details) {
  // Both are 64-bit, so an offset of 0xFFFFFFFF plus a length cannot wrap round to a small sum. A
  // record may end exactly at the output size.
  return record.offset + record.length <= details.output_size;
}

bool CreatorWrites(const ApsRecord& record, const ApsDetails& details) {
  // Records must ascend without overlap but may touch: after one that wrote 0x10 to 0x1F,
  // written_end is 0x20, so offset 0x20 passes and 0x1F does not.
  return record.offset >= details.written_end && !(record.run && record.length == 0) &&
         InsideOutput(record, details);
}

void AddRecord(const ApsRecord& record, ApsDetails& details) {
  const auto offset = static_cast<std::uint32_t>(record.offset);
  // The first record sets the lowest offset outright, so that the field's starting value takes no
  // part in the minimum. The count must therefore go up after this line.
  details.lowest_offset = details.records == 0 ? offset : std::min(details.lowest_offset, offset);
  details.highest_offset = std::max(details.highest_offset, offset);
  // A whole-file walk also accepts records out of order, so the end must not move back.
  // bytes_written below is a plain sum and counts overlapping bytes twice.
  details.written_end = std::max(details.written_end, record.offset + record.length);
  ++details.records;
  details.run_length_records += record.run ? 1 : 0;
  details.bytes_written += record.length;
}

ApsBlock ApsBlockAt(std::string_view head) {
  return {LittleEndian32(head, 0), LittleEndian16(head, 4), LittleEndian16(head, 6)};
}

bool InsideLargerSize(const ApsBlock& block, const ApsDetails& details) {
  // Only the block's start has to lie below the larger size. With 0x18000 bytes, the block at
  // 0x10000 is inside although its data reaches 0x20000.
  return block.offset < std::max(details.source_size, details.target_size);
}

bool CreatorWrites(const ApsBlock& block, const ApsDetails& details) {
  // Offsets are multiples of 0x10000 and strictly ascending: a repeated block is refused, a gap is
  // not.
  return block.offset % kApsBlockData == 0 &&
         (!details.last_block || block.offset > details.last_block->offset) &&
         InsideLargerSize(block, details);
}

void AddBlock(const ApsBlock& block, ApsDetails& details) {
  if (!details.first_block) details.first_block = block;
  details.last_block = block;
  ++details.blocks;
}
