// SPDX-License-Identifier: MIT
#include "formats/ppf_walk.h"

#include <algorithm>
#include <limits>

#include "formats/byte_reader.h"
#include "formats/copy_check.h"

namespace {

// Walks a PPF patch record by record to find where it ends and what it says of itself, then can
// walk a copy of it again as the bytes arrive. Walk serves both a whole file and a patch inside a
// dump: it reads the header, then at each position tries the input's end, a FILE_ID.DIZ block and
// a record, in that order. WalkEnd decides whether a record that cannot be taken is a fault or the
// patch's end. FoundIn keeps a successful result, and PpfWalkedAgain compares the copy with it,
// using the same header, record and block readers on gathered bytes.
constexpr std::string_view kDizBegin = "@BEGIN_FILE_ID.DIZ";
constexpr std::string_view kDizEnd = "@END_FILE_ID.DIZ";
constexpr std::size_t kDescriptionStart = 6;
constexpr std::size_t kDescriptionBytes = 50;
constexpr std::size_t kValidationBytes = 1024;
constexpr std::size_t kDizMostText = 3072;
constexpr std::size_t kLongestFixed = 60;
// Room for the largest block: 18 + 3072 + 16 bytes of markers and text, and 4 for the wider of the
// two length fields, 3110 in all.
constexpr std::size_t kDizMostBytes = kDizBegin.size() + kDizMostText + kDizEnd.size() + 4;

// Version 1 ends with the description, 6 + 50 = 56; the others add 4 bytes, an image size or three
// flags and an unused byte.
std::size_t FixedBytes(int version) { return version == 1 ? 56 : kLongestFixed; }
std::size_t OffsetBytes(int version) { return version == 3 ? 8 : 4; }
std::size_t HeadBytes(int version) { return OffsetBytes(version) + 1; }
std::size_t DizLengthBytes(int version) { return version == 2 ? 4 : 2; }

// Goes from the last byte down, so the bytes 34 12 (hex) give 0x12, then 0x1234. The caller makes
// sure that count bytes are there; count may be 8 at most, or high bytes would be shifted out.
std::uint64_t LittleEndianAt(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// The cast comes first because char may be signed: 0xFF must give 255, not a huge unsigned number.
unsigned ByteAt(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

std::string Trimmed(std::string_view description) {
  // The explicit length 2 keeps the zero byte in the set; without it the literal would end there
  // and only spaces would be trimmed. A description of nothing else gives npos and so an empty
  // string.
  const std::size_t last = description.find_last_not_of(std::string_view(" \0", 2));
  return std::string(description.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

int VersionOf(std::string_view number) {
  if (number == "10") return 1;
  if (number == "20") return 2;
  return number == "30" ? 3 : 0;
}

// The fixed part of a header read from its first bytes: kPatch when all of it is there and
// sound, kCutShort when needed bytes are not.
struct HeaderRead {
  PpfVerdict verdict = PpfVerdict::kNoHeader;
  PpfDetails details;
  std::size_t needed = 0;
};

// Tested in byte order, so of several bad flags the first is reported. Byte 59 is not looked at.
PpfVerdict FlagsVerdict(std::string_view fixed) {
  if (ByteAt(fixed, 56) > 1) return PpfVerdict::kBadImageType;
  if (ByteAt(fixed, 57) > 1) return PpfVerdict::kBadBlockCheck;
  return ByteAt(fixed, 58) > 1 ? PpfVerdict::kBadUndoFlag : PpfVerdict::kPatch;
}

// Reads in stages, so that short input still gets the most exact answer: "PPF3" is cut short with
// 6 bytes needed, "PPF30" alone is known as version 3 with 60 needed, and "PPF40" is an unknown
// version whatever follows.
HeaderRead ReadFixedHeader(std::string_view bytes) {
  HeaderRead read;
  if (bytes.substr(0, kPpfHeader.size()) != kPpfHeader) return read;
  read.verdict = PpfVerdict::kCutShort;
  read.needed = kDescriptionStart;  // enough to tell the version
  if (bytes.size() < 5) return read;
  const int version = VersionOf(bytes.substr(3, 2));
  if (version == 0) {
    read.verdict = PpfVerdict::kUnknownVersion;
    return read;
  }
  PpfDetails& details = read.details;
  details.version = version;
  read.needed = FixedBytes(version);
  if (bytes.size() < kDescriptionStart) return read;
  if (ByteAt(bytes, 5) != static_cast<unsigned>(version - 1)) {
    read.verdict = PpfVerdict::kEncodingMismatch;
    return read;
  }
  if (bytes.size() < read.needed) return read;
  details.description = Trimmed(bytes.substr(kDescriptionStart, kDescriptionBytes));
  read.verdict = PpfVerdict::kPatch;
  if (version == 2) details.image_size = static_cast<std::uint32_t>(LittleEndianAt(bytes, 56, 4));
  if (version == 3) {
    read.verdict = FlagsVerdict(bytes);
    details.image_type = static_cast<std::uint8_t>(ByteAt(bytes, 56));
    details.block_check = ByteAt(bytes, 57) == 1;
    details.undo = ByteAt(bytes, 58) == 1;
  }
  return read;
}

// The flag is set from version 3 headers only; version 2 has the block without one.
std::uint64_t ValidationBytes(const PpfDetails& details) {
  return details.version == 2 || details.block_check ? kValidationBytes : 0;
}

PpfRecord ReadHead(std::string_view head, int version) {
  return {LittleEndianAt(head, 0, OffsetBytes(version)), ByteAt(head, OffsetBytes(version))};
}

// Head, data and undo bytes: for a count of 16, version 1 takes 5 + 16 = 21 and version 3 with
// undo 9 + 32 = 41.
std::uint64_t RecordBytes(const PpfDetails& details, unsigned count) {
  return HeadBytes(details.version) + std::uint64_t{count} * (details.undo ? 2 : 1);
}

enum class RecordFault { kNone, kCutShort, kZeroCount, kPast64Bits, kPastImageSize, kNotAscending };

// What keeps record, with left bytes from its start, from being taken. last: the last byte
// the record before it writes, once there is one; ascending: whether it must start past it.
RecordFault Judge(const PpfDetails& details, std::uint64_t last, PpfRecord record,
                  std::uint64_t left, bool ascending) {
  // Must come first, as count - 1 below would wrap for 0.
  if (record.count == 0) return RecordFault::kZeroCount;
  // Compares without adding, since the sum could wrap. The last byte may be at 2^64 - 1 itself: a
  // count of 1 passes there, a count of 2 does not.
  if (record.offset > std::numeric_limits<std::uint64_t>::max() - (record.count - 1)) {
    return RecordFault::kPast64Bits;
  }
  if (details.version == 2 && record.offset + record.count > details.image_size) {
    return RecordFault::kPastImageSize;
  }
  if (RecordBytes(details, record.count) > left) return RecordFault::kCutShort;
  // Stays the last test: StoppedAt takes this fault to mean that the bytes are otherwise a
  // complete record.
  if (ascending && details.records > 0 && record.offset <= last) return RecordFault::kNotAscending;
  return RecordFault::kNone;
}

void CountRecord(PpfDetails& details, std::uint64_t& last, PpfRecord record) {
  // The first record sets the lowest offset outright; a minimum with the initial 0 would stay 0.
  details.lowest_offset =
      details.records == 0 ? record.offset : std::min(details.lowest_offset, record.offset);
  details.highest_offset = std::max(details.highest_offset, record.offset);
  ++details.records;
  details.bytes_written += record.count;
  // The last byte written, not the one after: offset 100 with count 4 gives 103. This way a record
  // ending at 2^64 - 1 does not wrap.
  last = record.offset + (record.count - 1);
}

enum class DizStatus { kWhole, kTooLong, kCutShort, kLengthMismatch };

struct DizRead {
  DizStatus status = DizStatus::kCutShort;
  std::uint64_t text = 0;    // the bytes between the markers
  std::uint64_t stored = 0;  // the length that follows them
  std::size_t bytes = 0;     // the whole block's, once its closing marker is found
};

// The FILE_ID.DIZ block whose opening marker starts bytes, which hold kDizMostBytes or all
// the input has from there.
DizRead ReadDiz(std::string_view bytes, int version) {
  DizRead read;
  // The window lets the closing marker start at most 3072 bytes after the opening one, which
  // bounds the text.
  const std::size_t close =
      bytes.substr(kDizBegin.size(), kDizMostText + kDizEnd.size()).find(kDizEnd);
  if (close == std::string_view::npos) {
    // With all 3106 bytes of markers and longest text present, the closing marker is missing for
    // good; with fewer, the input ended before it could be ruled out.
    const bool short_of_most = bytes.size() < kDizBegin.size() + kDizMostText + kDizEnd.size();
    read.status = short_of_most ? DizStatus::kCutShort : DizStatus::kTooLong;
    return read;
  }
  read.text = close;
  const std::size_t length_at = kDizBegin.size() + close + kDizEnd.size();
  read.bytes = length_at + DizLengthBytes(version);
  // The marker was found but its length field is not all there: the status stays kCutShort, while
  // bytes already tells how much the block needs.
  if (bytes.size() < read.bytes) return read;
  read.stored = LittleEndianAt(bytes, length_at, DizLengthBytes(version));
  read.status = read.stored == read.text ? DizStatus::kWhole : DizStatus::kLengthMismatch;
  return read;
}

// Reads the header and the validation block; false, with the verdict set, when they are not
// all there and sound.
bool ReadHeader(ByteReader& reader, PpfCheck& check) {
  const std::uint64_t start = reader.Offset();
  const HeaderRead read = ReadFixedHeader(reader.Peek(kLongestFixed));
  check.verdict = read.verdict;
  check.details = read.details;
  if (read.verdict == PpfVerdict::kNoHeader) return false;
  // Set before the verdict is tested so that each header fault carries it, and cleared again below
  // once the fixed part is sound.
  check.stop = {PpfPart::kHeader, 0, start, read.needed};
  if (read.verdict != PpfVerdict::kPatch) return false;
  check.stop = {};
  reader.Skip(read.needed);
  const std::uint64_t block = ValidationBytes(check.details);
  if (reader.Skip(block)) return true;
  check.verdict = PpfVerdict::kCutShort;
  check.stop = {PpfPart::kValidationBlock, 0, reader.Offset(), block};
  return false;
}

// Nothing means that no opening marker stands here, or that the version has no such block. A short
// peek settles that before the long one is made.
std::optional<DizRead> DizAt(ByteReader& reader, int version) {
  if (version == 1 || reader.Peek(kDizBegin.size()) != kDizBegin) return std::nullopt;
  return ReadDiz(reader.Peek(kDizMostBytes), version);
}

// Works on its own copy of check, so the walk can keep its state and go on past the block.
PpfCheck EndedWithDiz(PpfCheck check, const DizRead& diz, std::uint64_t at) {
  check.verdict = PpfVerdict::kPatch;
  check.details.has_diz = true;
  check.details.diz_length = diz.stored;
  check.end = at + diz.bytes;
  return check;
}

// The bytes needed are 0 when no closing marker was found, as the block's length is then unknown.
void SetDizFault(PpfCheck& check, const DizRead& diz, std::uint64_t at) {
  check.stop = {PpfPart::kDiz, 0, at, diz.bytes};
  switch (diz.status) {
    case DizStatus::kTooLong:
      check.verdict = PpfVerdict::kDizTooLong;
      return;
    case DizStatus::kLengthMismatch:
      check.verdict = PpfVerdict::kDizLengthMismatch;
      check.details.diz_length = diz.stored;
      check.diz_text = diz.text;
      return;
    case DizStatus::kCutShort:
    // Does not arise: at a whole block Walk either returns or has set first, which StoppedAt
    // returns before coming here.
    case DizStatus::kWhole:
      check.verdict = PpfVerdict::kDizCutShort;
      return;
  }
}

void SetRecordFault(PpfCheck& check, RecordFault fault, PpfRecord record, std::uint64_t at,
                    std::size_t head_read) {
  const PpfDetails& details = check.details;
  // When the head itself is cut, its count is unknown and only the head can be asked for;
  // otherwise the whole record is.
  const std::uint64_t needed = head_read < HeadBytes(details.version)
                                   ? HeadBytes(details.version)
                                   : RecordBytes(details, record.count);
  check.stop = {PpfPart::kRecord, details.records, at, needed};
  check.record = record;
  switch (fault) {
    case RecordFault::kZeroCount:
      check.verdict = PpfVerdict::kZeroCount;
      return;
    case RecordFault::kPast64Bits:
      check.verdict = PpfVerdict::kPast64Bits;
      return;
    case RecordFault::kPastImageSize:
      check.verdict = PpfVerdict::kPastImageSize;
      return;
    case RecordFault::kNone:
    case RecordFault::kCutShort:
    case RecordFault::kNotAscending:
      check.verdict = PpfVerdict::kCutShort;
      // The record is reported only for faults of its own numbers, so a cut one is cleared.
      check.record = {};
      return;
  }
}

PpfCheck NoRecords(PpfCheck check, std::uint64_t at) {
  check.verdict = PpfVerdict::kNoRecords;
  check.stop = {PpfPart::kRecord, 0, at, 0};
  return check;
}

PpfCheck EndedBefore(PpfCheck check, std::uint64_t at, bool uncertain) {
  check.verdict = PpfVerdict::kPatch;
  check.end = at;
  check.end_uncertain = uncertain;
  return check;
}

// The record at the reader's offset and what keeps it from being taken.
struct RecordAt {
  PpfRecord record;
  RecordFault fault = RecordFault::kCutShort;
  std::size_t head_read = 0;  // fewer than a head's bytes when the input ends first
};

// Only peeks, so the reader still stands at the record's start and Left() includes the head, as
// Judge expects.
RecordAt ReadRecord(ByteReader& reader, const PpfDetails& details, std::uint64_t last,
                    bool ascending) {
  RecordAt read;
  const std::string_view head = reader.Peek(HeadBytes(details.version));
  read.head_read = head.size();
  if (read.head_read < HeadBytes(details.version)) return read;
  read.record = ReadHead(head, details.version);
  read.fault = Judge(details, last, read.record, reader.Left(), ascending);
  return read;
}

// Where a walk ends: at the file's end, or before the first record no creator writes.
enum class WalkEnd { kFileEnd, kCreatorRecords };

// The end of a walk at a record it cannot take, at at, where the bytes may also open a
// FILE_ID.DIZ block that is not sound there; first: the patch a sound one ended earlier.
PpfCheck StoppedAt(PpfCheck check, const RecordAt& read, const std::optional<DizRead>& diz,
                   const std::optional<PpfCheck>& first, std::uint64_t at, WalkEnd walk_end) {
  // In a dump, once a record has been taken, whatever cannot be one more simply ends the patch. If
  // the last byte written was 103 and a complete record for offset 50 follows, the end is marked
  // uncertain.
  if (walk_end == WalkEnd::kCreatorRecords && check.details.records > 0) {
    return EndedBefore(check, at, read.fault == RecordFault::kNotAscending);
  }
  // A patch that ended soundly earlier outweighs the fault met after it.
  if (first) return *first;
  if (diz) {
    SetDizFault(check, *diz, at);
  } else {
    SetRecordFault(check, read.fault, read.record, at, read.head_read);
  }
  return check;
}

PpfCheck Walk(InputBytes& input, std::uint64_t header, WalkEnd walk_end) {
  PpfCheck check;
  // Set before the first return so that each result has it.
  check.file_size = input.Size();
  if (header > input.Size()) return check;
  ByteReader reader(input, header, ReaderCrc::kOff);
  if (!ReadHeader(reader, check)) return check;
  const bool in_dump = walk_end == WalkEnd::kCreatorRecords;
  PpfDetails& details = check.details;
  std::uint64_t last = 0;
  std::optional<PpfCheck> first;  // kFileEnd: the patch ending at a sound block before the end
  for (;;) {
    const std::uint64_t at = reader.Offset();
    if (reader.Left() == 0) {
      // A whole file may be a header without records; inside a dump that is not enough.
      return in_dump && details.records == 0 ? NoRecords(check, at) : EndedBefore(check, at, false);
    }
    const std::optional<DizRead> diz = DizAt(reader, details.version);
    if (diz && diz->status == DizStatus::kWhole) {
      PpfCheck ended = EndedWithDiz(check, *diz, at);
      if (in_dump) return details.records == 0 ? NoRecords(check, at) : ended;
      if (reader.Left() == diz->bytes) return ended;
      // The walk goes on, since the block may really be record data: its "@BEGIN_FI" reads in
      // version 3 as an 8-byte offset and a count of 73. If records then reach the file's end, the
      // whole file is the patch and first is dropped. Later blocks do not replace the earliest.
      if (!first) {
        first = ended;
        first->verdict = PpfVerdict::kTrailingBytes;
        first->trailing = reader.Left() - diz->bytes;
      }
    }
    const RecordAt read = ReadRecord(reader, details, last, in_dump);
    if (read.fault != RecordFault::kNone) return StoppedAt(check, read, diz, first, at, walk_end);
    CountRecord(details, last, read.record);
    // Judge has checked that these bytes are there. Each pass moves on by at least a head and one
    // byte, so the loop ends.
    reader.Skip(RecordBytes(details, read.record.count));
  }
}

}  // namespace

PpfCheck CheckPpf(InputBytes& file) { return Walk(file, 0, WalkEnd::kFileEnd); }

PpfCheck WalkPpfAt(InputBytes& input, std::uint64_t header) {
  return Walk(input, header, WalkEnd::kCreatorRecords);
}

// A kTrailingBytes result gives nothing, although its end is set.
std::optional<PpfFound> FoundIn(const PpfCheck& walk) {
  if (walk.verdict != PpfVerdict::kPatch) return std::nullopt;
  return PpfFound{walk.end, walk.details, walk.end_uncertain};
}

namespace {

// Where the bytes being copied stand: the part they are in ends at part_end, counted from the
// patch's first byte.
enum class CopyPart { kFixed, kValidation, kRecordHead, kRecordData, kDiz, kDone };

// A state machine over pieces of any size: fed_ counts the bytes taken, part_end_ says where the
// current part ends, and Finish reads a completed part and enters the next.
class PpfWalkedAgain final : public CopyCheck {
 public:
  PpfWalkedAgain(const PpfFound& found, std::uint64_t start)
      : found_(found),
        length_(found.end - start),
        records_end_(length_ - DizBytes(found.details)),
        head_bytes_(HeadBytes(found.details.version)) {
    copy_.version = found.details.version;
    Enter(CopyPart::kFixed, FixedBytes(found.details.version));
  }
  bool Reads(std::uint64_t, std::size_t) const override { return true; }
  bool Take(std::string_view piece, std::uint64_t) override {
    Advance();
    while (possible_ && !piece.empty()) {
      if (part_ == CopyPart::kDone) {
        possible_ = false;  // bytes past the patch's end
        break;
      }
      // A piece may span parts: with 50 bytes fed, 100 more give 10 to a 60-byte fixed part and
      // leave 90 for what follows.
      const auto take =
          static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), part_end_ - fed_));
      // Validation and record data are only counted, so memory holds no more than a header, a head
      // or a block.
      if (part_ != CopyPart::kValidation && part_ != CopyPart::kRecordData) {
        gathered_.append(piece.substr(0, take));
      }
      piece.remove_prefix(take);
      fed_ += take;
      Advance();
    }
    return possible_;
  }
  // Ending at the right byte is not enough: the description, flags, record totals and offsets
  // gathered from the copy must also equal those found.
  bool Holds() const override {
    return possible_ && part_ == CopyPart::kDone && copy_ == found_.details;
  }

 private:
  // For a sound block the stored length is the text's, so the size follows from it: 100 bytes of
  // text in version 3 take 18 + 100 + 16 + 2 = 136.
  static std::uint64_t DizBytes(const PpfDetails& details) {
    if (!details.has_diz) return 0;
    return kDizBegin.size() + details.diz_length + kDizEnd.size() + DizLengthBytes(details.version);
  }

  // Counts from fed_, so it must be called once the previous part's bytes are in. A length of 0
  // makes a part that Advance finishes at once.
  void Enter(CopyPart part, std::uint64_t length) {
    part_ = part;
    part_end_ = fed_ + length;
    gathered_.clear();
  }

  // Finishes the parts the bytes taken complete, those of no bytes too.
  void Advance() {
    while (possible_ && part_ != CopyPart::kDone && fed_ == part_end_) Finish();
  }

  // The records go on to records_end_, the block after them to the end.
  void EnterRecordsOrDiz() {
    if (fed_ < records_end_) {
      // A rest too short for a head cannot be a record; kDone stands for that here, and the line
      // below turns it into a failure.
      Enter(records_end_ - fed_ < head_bytes_ ? CopyPart::kDone : CopyPart::kRecordHead,
            head_bytes_);
      possible_ = possible_ && part_ != CopyPart::kDone;
      return;
    }
    Enter(fed_ == length_ ? CopyPart::kDone : CopyPart::kDiz, length_ - fed_);
  }

  // Each part but kDone must enter another, or Advance would keep finishing the same one.
  void Finish() {
    switch (part_) {
      case CopyPart::kFixed: {
        const HeaderRead read = ReadFixedHeader(gathered_);
        possible_ = read.verdict == PpfVerdict::kPatch;
        copy_ = read.details;
        Enter(CopyPart::kValidation, ValidationBytes(copy_));
        return;
      }
      case CopyPart::kValidation:
      case CopyPart::kRecordData:
        EnterRecordsOrDiz();
        return;
      case CopyPart::kRecordHead:
        TakeHead();
        return;
      case CopyPart::kDiz: {
        const DizRead diz = ReadDiz(gathered_, copy_.version);
        // ReadDiz takes the opening marker for granted, so it is compared here. The size must
        // match too, as a closing marker found earlier would make a shorter block.
        possible_ = possible_ && gathered_.substr(0, kDizBegin.size()) == kDizBegin &&
                    diz.status == DizStatus::kWhole && diz.bytes == gathered_.size();
        copy_.has_diz = true;
        copy_.diz_length = diz.stored;
        Enter(CopyPart::kDone, 0);
        return;
      }
      case CopyPart::kDone:
        return;
    }
  }

  void TakeHead() {
    const PpfRecord record = ReadHead(gathered_, copy_.version);
    // The head is already counted in fed_, but Judge wants the bytes from the record's start: with
    // records ending at 200, 69 fed and a 9-byte head, that is 200 - 60 = 140.
    const std::uint64_t left = records_end_ - (fed_ - head_bytes_);
    // Order is not asked for, because a patch found by a whole-file check may have its records in
    // any order.
    possible_ = possible_ && Judge(copy_, last_, record, left, false) == RecordFault::kNone;
    CountRecord(copy_, last_, record);
    // The data and any undo bytes, passed over as one part.
    Enter(CopyPart::kRecordData, RecordBytes(copy_, record.count) - head_bytes_);
  }

  const PpfFound found_;
  const std::uint64_t length_;
  // Initialized from length_, so it must stay declared after it.
  const std::uint64_t records_end_;
  const std::size_t head_bytes_;
  PpfDetails copy_;  // what the bytes taken so far say
  std::uint64_t last_ = 0;
  CopyPart part_ = CopyPart::kFixed;
  std::uint64_t part_end_ = 0;
  std::uint64_t fed_ = 0;
  std::string gathered_;  // the bytes of the part, where it is read whole
  // Once false it stays false, as Take and Advance both stop on it.
  bool possible_ = true;
};

}  // namespace

// The patch's length is found.end - start, unsigned, so start must not lie past the end.
std::unique_ptr<CopyCheck> PpfCopyCheck(const PpfFound& found, std::uint64_t start) {
  return std::make_unique<PpfWalkedAgain>(found, start);
}
