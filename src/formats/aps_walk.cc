// SPDX-License-Identifier: MIT
#include "formats/aps_walk.h"

#include "formats/aps_units.h"
#include "formats/byte_reader.h"

namespace {

// A whole file must be records or blocks to its end; in a dump they end at the first that no
// creator writes.
enum class WalkMode { kWholeFile, kDump };

// by_input_end tells that the walk ended because the input ran out, not at bytes that refuse to be
// a unit; the end is then marked uncertain.
ApsCheck& EndAt(std::uint64_t end, bool by_input_end, ApsCheck& check) {
  check.verdict = ApsVerdict::kPatch;
  check.end = end;
  check.end_uncertain = by_input_end;
  return check;
}

ApsCheck& CutShort(const ApsStop& stop, WalkMode mode, ApsCheck& check) {
  // In a dump the incomplete unit is left out: the patch ends where that unit would have started.
  if (mode == WalkMode::kDump) return EndAt(stop.start, true, check);
  check.verdict = ApsVerdict::kCutShort;
  check.stop = stop;
  return check;
}

ApsCheck& Outside(ApsVerdict verdict, const ApsStop& stop, ApsUnit unit, WalkMode mode,
                  ApsCheck& check) {
  // Bytes that cannot be the next unit are an error in a whole file, but in a dump they settle
  // where the patch ends.
  if (mode == WalkMode::kDump) return EndAt(stop.start, false, check);
  check.verdict = verdict;
  check.stop = stop;
  check.unit = unit;
  return check;
}

ApsCheck& WalkRecords(ByteReader& reader, WalkMode mode, ApsCheck& check) {
  ApsDetails& details = check.details;
  for (;;) {
    const std::uint64_t start = reader.Offset();
    // Seven bytes cover either kind of record head. Near the end of the input fewer may come, and
    // ApsRecordAt decides whether they are enough.
    const std::string_view head = reader.Peek(kApsRunRecord);
    // Running out exactly between records is a certain end for a whole file. A dump may have been
    // cut there, so its end is uncertain.
    if (head.empty()) return EndAt(start, mode == WalkMode::kDump, check);
    const std::optional<ApsRecord> record = ApsRecordAt(head);
    // details.records is the index, from 0, of the record being read. When its head is incomplete
    // the full size is unknown, and the bytes needed for the head stand in.
    const ApsStop stop = {ApsPart::kRecord, details.records, start,
                          record ? record->size : ApsRecordHeadNeeded(head)};
    if (!record) return CutShort(stop, mode, check);
    if (!InsideOutput(*record, details)) {
      return Outside(ApsVerdict::kPastOutputSize, stop, {record->offset, record->length}, mode,
                     check);
    }
    // Records outside the output are already handled, so what this still catches is a step
    // backwards and an empty run. A whole file may contain both.
    if (mode == WalkMode::kDump && !CreatorWrites(*record, details)) {
      return EndAt(start, false, check);
    }
    // The record is counted only after all its bytes have been passed, so one that is cut short
    // does not enter the details.
    if (!reader.Skip(record->size)) return CutShort(stop, mode, check);
    AddRecord(*record, details);
  }
}

ApsCheck& WalkBlocks(ByteReader& reader, WalkMode mode, ApsCheck& check) {
  ApsDetails& details = check.details;
  for (;;) {
    const std::uint64_t start = reader.Offset();
    const std::string_view head = reader.Peek(kApsBlockHead);
    if (head.empty()) return EndAt(start, mode == WalkMode::kDump, check);
    // The size of a block is fixed, so a stop names all 65544 bytes (8 + 65536) even when the head
    // itself is incomplete.
    const ApsStop stop = {ApsPart::kBlock, details.blocks, start, kApsBlockBytes};
    if (head.size() < kApsBlockHead) return CutShort(stop, mode, check);
    const ApsBlock block = ApsBlockAt(head);
    if (!InsideLargerSize(block, details)) {
      return Outside(ApsVerdict::kBlockPastLargerSize, stop, {block.offset, kApsBlockData}, mode,
                     check);
    }
    // What is left to refuse here is an offset that is not a multiple of 0x10000 or does not go
    // beyond the last block's.
    if (mode == WalkMode::kDump && !CreatorWrites(block, details)) {
      return EndAt(start, false, check);
    }
    if (!reader.Skip(kApsBlockBytes)) return CutShort(stop, mode, check);
    AddBlock(block, details);
  }
}

// A header alone is no patch inside a dump: any "APS1" and the 8 bytes after it read as one.
ApsCheck& NoneAfterHeader(ApsPart part, ApsCheck& check) {
  check.verdict = ApsVerdict::kNoRecordOrBlock;
  // The stop takes check.end, the place where the first unit was expected, before the next line
  // clears it.
  check.stop = {part, 0, check.end, 0};
  check.end = 0;
  return check;
}

ApsCheck WalkVariant(InputBytes& input, std::uint64_t header, ApsVariant variant, WalkMode mode) {
  // Each variant starts from a fresh check, so fields read in one attempt do not leak into the
  // other.
  ApsCheck check;
  check.file_size = input.Size();
  ByteReader reader(input, header, ReaderCrc::kOff);
  const ApsHeaderRead read = ReadApsHeader(variant, reader.Peek(kApsLongestHeader), check.details);
  if (read.verdict == ApsVerdict::kNoHeader) return check;
  if (read.verdict != ApsVerdict::kPatch) {
    check.verdict = read.verdict;
    // read.at counts from the header's start, so an unknown type in a header at offset 100 is
    // reported at 105. For a header cut short it is 0, which gives the header itself.
    check.stop = {ApsPart::kHeader, 0, header + read.at, read.length};
    check.byte = read.byte;
    return check;
  }
  reader.Skip(read.length);
  const bool n64 = variant == ApsVariant::kN64;
  ApsCheck& walked = n64 ? WalkRecords(reader, mode, check) : WalkBlocks(reader, mode, check);
  // A walk raises only one of the two counters, so the sum is that of the variant walked.
  const bool empty = walked.details.records + walked.details.blocks == 0;
  // A whole file that is just a header still counts as a patch; only a dump asks for a record or
  // block.
  if (mode == WalkMode::kDump && empty) {
    return NoneAfterHeader(n64 ? ApsPart::kRecord : ApsPart::kBlock, walked);
  }
  return walked;
}

bool FifthByteIsZeroDigit(InputBytes& input, std::uint64_t header) {
  ByteReader reader(input, header, ReaderCrc::kOff);
  const std::string_view head = reader.Peek(kApsHeader.size() + 1);
  return head.size() > kApsHeader.size() && head[kApsHeader.size()] == '0';
}

ApsCheck Walk(InputBytes& input, std::uint64_t header, WalkMode mode) {
  // An offset past the end returns the default verdict before a reader is made.
  if (header > input.Size()) {
    ApsCheck none;
    none.file_size = input.Size();
    return none;
  }
  // The digit does not settle the variant: in a GBA header the same byte is the lowest of the
  // source size, so a size ending in 0x30 looks like N64. N64 is tried first, then GBA.
  const bool n64_first = FifthByteIsZeroDigit(input, header);
  ApsCheck n64;
  if (n64_first) {
    n64 = WalkVariant(input, header, ApsVariant::kN64, mode);
    if (n64.verdict == ApsVerdict::kPatch) return n64;
  }
  ApsCheck gba = WalkVariant(input, header, ApsVariant::kGba, mode);
  // When both readings fail, the N64 one is reported, as the digit pointed to it. Without the
  // digit, the GBA result stands, whatever it is.
  return !n64_first || gba.verdict == ApsVerdict::kPatch ? gba : n64;
}

}  // namespace

ApsCheck CheckAps(InputBytes& file) { return Walk(file, 0, WalkMode::kWholeFile); }

ApsCheck WalkApsAt(InputBytes& input, std::uint64_t header) {
  return Walk(input, header, WalkMode::kDump);
}

std::optional<ApsFound> FoundIn(const ApsCheck& walk) {
  // Any other verdict gives nothing, so a stop's position cannot be taken for a patch's end.
  if (walk.verdict != ApsVerdict::kPatch) return std::nullopt;
  return ApsFound{walk.end, walk.details, walk.end_uncertain};
}
