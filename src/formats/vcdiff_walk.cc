// SPDX-License-Identifier: MIT
#include "formats/vcdiff_walk.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "formats/crc32.h"

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

constexpr std::size_t kMaxRead = std::size_t{64} << 10;
// Reads past a header start small, as most walks from one end within a few bytes, and grow.
constexpr std::size_t kFirstRead = 256;

enum class NumberStatus { kRead, kTooLarge, kEnd };

struct Number {
  NumberStatus status = NumberStatus::kEnd;
  std::uint64_t value = 0;
  std::uint64_t at = 0;  // kTooLarge: the byte at which it overflows
};

// The bytes a cursor reads: the input's, or a compressed section's decompressed bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The bytes from at on, at most length of them and at least one where any are left; valid
  // until the next call.
  virtual std::string_view Read(std::uint64_t at, std::size_t length) = 0;
  // Where in the input the stream of decompressed bytes starts; none for the input's own.
  virtual std::optional<std::uint64_t> StreamStart() const { return std::nullopt; }
};

class InputSource final : public ByteSource {
 public:
  explicit InputSource(InputBytes& input) : input_(input) {}
  std::string_view Read(std::uint64_t at, std::size_t length) override {
    return input_.Read(at, length);
  }

 private:
  InputBytes& input_;
};

// Reads its bytes in order up to a limit, through a copy of its own of them, so that several
// cursors over one input may go on side by side.
class Cursor {
 public:
  // first_read: the most the first read asks for; a section is read whole, a walk's bytes
  // past a header seldom are.
  Cursor(InputBytes& input, std::uint64_t at, std::uint64_t limit, std::size_t first_read)
      : plain_(std::in_place, input),
        source_(*plain_),
        at_(at),
        limit_(limit),
        next_read_(first_read) {}
  Cursor(ByteSource& source, std::uint64_t at, std::uint64_t limit, std::size_t first_read)
      : source_(source), at_(at), limit_(limit), next_read_(first_read) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  std::uint64_t At() const { return at_; }
  std::optional<std::uint64_t> StreamStart() const { return source_.StreamStart(); }
  std::uint64_t Left() const { return limit_ - at_; }
  void SetLimit(std::uint64_t limit) { limit_ = limit; }

  std::optional<unsigned char> Next() {
    if (at_ >= limit_) return std::nullopt;
    if (at_ < start_ || at_ - start_ >= bytes_.size()) Refill();
    if (bytes_.empty()) return std::nullopt;
    return static_cast<unsigned char>(bytes_[static_cast<std::size_t>(at_++ - start_)]);
  }

  bool Skip(std::uint64_t count) {
    if (count > Left()) return false;
    at_ += count;
    return true;
  }

  Number NextNumber() {
    Number number;
    for (;;) {
      const std::optional<unsigned char> byte = Next();
      if (!byte) return {};
      if (number.value > kMax >> 7) return {NumberStatus::kTooLarge, 0, at_ - 1};
      number.value = number.value << 7 | (*byte & 0x7Fu);
      if ((*byte & 0x80u) == 0) {
        number.status = NumberStatus::kRead;
        return number;
      }
    }
  }

 private:
  void Refill() {
    start_ = at_;
    const std::uint64_t wanted = std::min<std::uint64_t>(Left(), next_read_);
    next_read_ = std::min<std::size_t>(2 * next_read_, kMaxRead);
    bytes_.assign(source_.Read(at_, static_cast<std::size_t>(wanted)));
    if (bytes_.empty()) limit_ = at_;  // the source hands out no more than this
  }

  std::optional<InputSource> plain_;
  ByteSource& source_;
  std::uint64_t at_;
  std::uint64_t limit_;
  std::string bytes_;
  std::uint64_t start_ = 0;
  std::size_t next_read_;
};

// A window's place in the input and its sizes.
struct Window {
  std::uint64_t index = 0;  // from 1
  std::uint64_t start = 0;
  std::uint64_t segment_size = 0;
  std::uint64_t target_size = 0;
  std::uint64_t data_length = 0;
  std::uint64_t instructions_start = 0;
  std::uint64_t instructions_length = 0;
  std::uint64_t addresses_length = 0;
  unsigned delta_indicator = 0;
};

void Stop(VcdiffCheck& check, VcdiffVerdict verdict, const Window& window, VcdiffPart part,
          std::uint64_t at, std::optional<std::uint64_t> needed = std::nullopt) {
  check.verdict = verdict;
  check.stop = {part, window.index, window.start, at, needed};
}

// Sets the verdict for a number that could not be read: past 64 bits, or at end, which
// stands for the end of what holds it.
void NumberFault(VcdiffCheck& check, const Number& number, VcdiffVerdict at_end,
                 const Window& window, VcdiffPart part, std::uint64_t start) {
  if (number.status == NumberStatus::kTooLarge) {
    Stop(check, VcdiffVerdict::kNumberTooLarge, window, part, number.at);
  } else {
    Stop(check, at_end, window, part, start);
  }
}

bool ReadNumber(Cursor& cursor, VcdiffCheck& check, VcdiffVerdict at_end, const Window& window,
                VcdiffPart part, std::uint64_t& value) {
  const std::uint64_t start = cursor.At();
  const Number number = cursor.NextNumber();
  if (number.status == NumberStatus::kRead) {
    value = number.value;
    return true;
  }
  NumberFault(check, number, at_end, window, part, start);
  return false;
}

bool ReadByte(Cursor& cursor, VcdiffCheck& check, VcdiffVerdict at_end, const Window& window,
              VcdiffPart part, unsigned char& value) {
  const std::uint64_t start = cursor.At();
  const std::optional<unsigned char> byte = cursor.Next();
  if (byte) {
    value = *byte;
    return true;
  }
  Stop(check, at_end, window, part, start);
  return false;
}

// Reads a length and passes the bytes it counts.
bool SkipCounted(Cursor& cursor, VcdiffCheck& check, VcdiffPart length_part, VcdiffPart part,
                 std::optional<std::uint64_t>& length) {
  const Window header;
  std::uint64_t value = 0;
  if (!ReadNumber(cursor, check, VcdiffVerdict::kCutShort, header, length_part, value)) {
    return false;
  }
  length = value;
  const std::uint64_t start = cursor.At();
  if (!cursor.Skip(value)) {
    Stop(check, VcdiffVerdict::kCutShort, header, part, start, value);
    return false;
  }
  return true;
}

// Reads the header's code table into table; false, with the verdict set, when it is none.
bool ReadCodeTable(Cursor& cursor, VcdiffCheck& check, VcdiffCodeTable& table) {
  VcdiffDetails& details = check.details;
  const Window header;
  std::uint64_t length = 0;
  if (!ReadNumber(cursor, check, VcdiffVerdict::kCutShort, header, VcdiffPart::kCodeTableLength,
                  length)) {
    return false;
  }
  details.code_table_length = length;
  const std::uint64_t data_start = cursor.At();
  if (length > cursor.Left()) {
    Stop(check, VcdiffVerdict::kCutShort, header, VcdiffPart::kCodeTable, data_start, length);
    return false;
  }
  // Past the most a table may take, a byte more is enough to tell.
  const std::uint64_t wanted = std::min<std::uint64_t>(length, kMaxCodeTableData + 1);
  std::string data;
  while (data.size() < wanted) {
    const std::optional<unsigned char> byte = cursor.Next();
    if (!byte) {  // the input hands out fewer bytes than it has
      Stop(check, VcdiffVerdict::kCutShort, header, VcdiffPart::kCodeTable, data_start, length);
      return false;
    }
    data += static_cast<char>(*byte);
  }
  const VcdiffTableRead read = ReadVcdiffCodeTable(data);
  if (data.size() >= 2) {
    details.near_cache = read.table.near_size;
    details.same_cache = read.table.same_size;
  }
  if (read.stop.fault != VcdiffTableFault::kNone) {
    Stop(check, VcdiffVerdict::kBadCodeTable, header, VcdiffPart::kCodeTable,
         data_start + read.stop.at);
    check.table = read.stop;
    return false;
  }
  cursor.Skip(length - data.size());
  table = read.table;
  const VcdiffCodes& codes = DefaultVcdiffCodeTable().codes;
  for (std::size_t code = 0; code < codes.size(); ++code) {
    details.changed_codes += codes[code] == table.codes[code] ? 0 : 1;
  }
  return true;
}

bool ReadFileHeader(Cursor& cursor, VcdiffCheck& check, VcdiffCodeTable& table) {
  VcdiffDetails& details = check.details;
  const Window header;
  const std::uint64_t start = cursor.At();
  unsigned char indicator = 0;
  if (!ReadByte(cursor, check, VcdiffVerdict::kCutShort, header, VcdiffPart::kHeaderIndicator,
                indicator)) {
    return false;
  }
  if ((indicator & ~(kVcdSecondary | kVcdCodeTable | kVcdAppHeader)) != 0) {
    Stop(check, VcdiffVerdict::kBadHeaderIndicator, header, VcdiffPart::kHeaderIndicator, start);
    return false;
  }
  details.header_indicator = indicator;
  if ((indicator & kVcdSecondary) != 0) {
    unsigned char id = 0;
    if (!ReadByte(cursor, check, VcdiffVerdict::kCutShort, header, VcdiffPart::kSecondaryId, id)) {
      return false;
    }
    details.secondary_id = id;
  }
  if ((indicator & kVcdCodeTable) != 0 && !ReadCodeTable(cursor, check, table)) return false;
  return (indicator & kVcdAppHeader) == 0 ||
         SkipCounted(cursor, check, VcdiffPart::kAppDataLength, VcdiffPart::kAppData,
                     details.app_data_length);
}

// A compressed section's decompressed bytes, decoded from its stream in the input as a cursor
// reads them in order.
class LzmaSource final : public ByteSource {
 public:
  LzmaSource(InputBytes& input, std::uint64_t start, std::uint64_t end)
      : input_(input), start_(start), next_(start), end_(end) {}

  std::string_view Read(std::uint64_t at, std::size_t length) override {
    if (at != decompressed_) return {};
    for (;;) {
      if (pending_.empty() && next_ < end_) Fetch();
      const std::string_view piece = decoder_.Decode(pending_, next_ == end_, length);
      if (!piece.empty() || decoder_.Status() != LzmaStatus::kGoing) {
        decompressed_ += piece.size();
        return piece;
      }
    }
  }
  std::optional<std::uint64_t> StreamStart() const override { return start_; }

  // Decodes the rest to the stream's end or fault, so that the status tells how it ends
  // whatever the pieces the input hands out.
  void Drain() {
    while (!Read(decompressed_, kLzmaPiece).empty()) {
    }
  }
  LzmaStatus Status() const { return decoder_.Status(); }
  std::uint64_t Decompressed() const { return decompressed_; }
  // The section's bytes the stream has not taken.
  std::uint64_t Left() const { return end_ - next_ + pending_.size(); }

 private:
  // The next compressed bytes, copied, as other cursors read the input in between.
  void Fetch() {
    const std::string_view piece = input_.Read(
        next_, static_cast<std::size_t>(std::min<std::uint64_t>(end_ - next_, kMaxRead)));
    if (piece.empty()) end_ = next_;  // the input hands out no more than this
    held_.assign(piece);
    pending_ = held_;
    next_ += piece.size();
  }

  InputBytes& input_;
  const std::uint64_t start_;
  std::uint64_t next_;
  std::uint64_t end_;
  std::string held_;
  std::string_view pending_;
  LzmaDecoder decoder_;
  std::uint64_t decompressed_ = 0;
};

// How a window's compressed sections came out.
enum class Decoded { kYes, kFault, kBeyondMemory };

// The data, instructions or addresses section of a window, as the instructions read it: its
// bytes in the input, or, where it is compressed, its stated size and its stream.
class Section {
 public:
  Section(InputBytes& input, const Window& window, std::uint64_t start, std::uint64_t length,
          VcdiffPart size_part, VcdiffPart stream_part)
      : input_(input),
        window_(window),
        start_(start),
        end_(start + length),
        size_part_(size_part),
        stream_part_(stream_part) {}
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  // Opens its bytes; false, with the verdict set, where a compressed section's size is not one.
  bool Open(bool compressed, VcdiffCheck& check) {
    if (!compressed) {
      bytes_.emplace(input_, start_, end_, kMaxRead);
      size_ = end_ - start_;
      return true;
    }
    Cursor cursor(input_, start_, end_, kFirstRead);
    const Number size = cursor.NextNumber();
    if (size.status != NumberStatus::kRead) {
      NumberFault(check, size, VcdiffVerdict::kStreamCutShort, window_, size_part_, start_);
      if (size.status == NumberStatus::kEnd) check.stream.section_end = end_;
      return false;
    }
    size_ = size.value;
    stream_.emplace(input_, cursor.At(), end_);
    bytes_.emplace(*stream_, 0, size_, kMaxRead);
    return true;
  }

  Cursor& Bytes() { return *bytes_; }
  // Its bytes, decompressed where compressed.
  std::uint64_t Size() const { return size_; }

  // Whether a compressed section's stream decodes to the size stated, ending at the section's
  // end; the verdict set where it does not.
  Decoded End(VcdiffCheck& check) {
    if (!stream_) return Decoded::kYes;
    stream_->Drain();
    const LzmaStatus status = stream_->Status();
    if (status == LzmaStatus::kNeedsMemory) return Decoded::kBeyondMemory;
    VcdiffStream fault{size_, 0, 0, end_};
    VcdiffVerdict verdict = VcdiffVerdict::kStreamCorrupt;
    if (status == LzmaStatus::kCutShort) verdict = VcdiffVerdict::kStreamCutShort;
    if (status == LzmaStatus::kEnded) {
      const std::uint64_t decompressed = stream_->Decompressed();
      fault.decompressed = decompressed > size_ ? size_ + 1 : decompressed;
      if (fault.decompressed != size_) {
        verdict = VcdiffVerdict::kStreamSizeMismatch;
      } else if (stream_->Left() != 0) {
        verdict = VcdiffVerdict::kStreamEndsEarly;
        fault.left = stream_->Left();
      } else {
        return Decoded::kYes;
      }
    }
    Stop(check, verdict, window_, stream_part_, *stream_->StreamStart());
    check.instruction = {};
    check.stream = fault;
    return Decoded::kFault;
  }

 private:
  InputBytes& input_;
  const Window& window_;
  const std::uint64_t start_;
  const std::uint64_t end_;
  const VcdiffPart size_part_;
  const VcdiffPart stream_part_;
  std::optional<LzmaSource> stream_;
  std::optional<Cursor> bytes_;
  std::uint64_t size_ = 0;
};

// A window's decode: its cursors and address cache, the target bytes written and data left,
// and the instruction it is at.
struct Decoding {
  const Window& window;
  Cursor& instructions;
  Cursor& addresses;
  VcdiffAddressCache& cache;
  std::uint64_t written = 0;
  std::uint64_t data_left = 0;
  std::uint64_t code_at = 0;
  VcdiffInstruction instruction;
};

bool Fault(Decoding& decoding, VcdiffCheck& check, VcdiffVerdict verdict, VcdiffPart part,
           std::uint64_t at) {
  const Cursor& section = part == VcdiffPart::kAddress ? decoding.addresses : decoding.instructions;
  const std::optional<std::uint64_t> stream = section.StreamStart();
  Stop(check, verdict, decoding.window, part, stream.value_or(at));
  if (stream) check.stop.decompressed_at = at;
  check.instruction = decoding.instruction;
  return false;
}

bool DecodeCopy(Decoding& decoding, VcdiffCheck& check) {
  VcdiffInstruction& copy = decoding.instruction;
  copy.here = decoding.window.segment_size + decoding.written;
  Cursor& addresses = decoding.addresses;
  const std::uint64_t at = addresses.At();
  if (copy.mode >= 2 + decoding.cache.NearSize()) {
    const std::optional<unsigned char> byte = addresses.Next();
    if (!byte) {
      return Fault(decoding, check, VcdiffVerdict::kAddressCutShort, VcdiffPart::kAddress, at);
    }
    copy.address = decoding.cache.Same(copy.mode, *byte);
  } else {
    const Number number = addresses.NextNumber();
    if (number.status != NumberStatus::kRead) {
      const bool large = number.status == NumberStatus::kTooLarge;
      return Fault(decoding, check,
                   large ? VcdiffVerdict::kNumberTooLarge : VcdiffVerdict::kAddressCutShort,
                   VcdiffPart::kAddress, large ? number.at : at);
    }
    copy.address = decoding.cache.Address(copy.mode, copy.here, number.value);
  }
  if (!copy.address || *copy.address >= copy.here) {
    return Fault(decoding, check, VcdiffVerdict::kCopyOutside, VcdiffPart::kAddress, at);
  }
  decoding.cache.Update(*copy.address);
  ++check.details.copies;
  return true;
}

bool DecodeHalf(Decoding& decoding, const VcdiffCodeHalf& half, VcdiffCheck& check) {
  if (half.type == VcdiffInstructionType::kNoop) return true;
  VcdiffInstruction& instruction = decoding.instruction;
  instruction.type = half.type;
  instruction.mode = half.mode;
  instruction.size = half.size;
  instruction.written = decoding.written;
  instruction.here = 0;
  instruction.address.reset();
  if (half.size == 0) {
    const std::uint64_t at = decoding.instructions.At();
    const Number number = decoding.instructions.NextNumber();
    if (number.status != NumberStatus::kRead) {
      const bool large = number.status == NumberStatus::kTooLarge;
      return Fault(decoding, check,
                   large ? VcdiffVerdict::kNumberTooLarge : VcdiffVerdict::kInstructionCutShort,
                   VcdiffPart::kInstructionSize, large ? number.at : at);
    }
    instruction.size = number.value;
  }
  if (instruction.size > decoding.window.target_size - decoding.written) {
    return Fault(decoding, check, VcdiffVerdict::kPastTargetWindow, VcdiffPart::kInstruction,
                 decoding.code_at);
  }
  if (half.type == VcdiffInstructionType::kCopy) {
    if (!DecodeCopy(decoding, check)) return false;
  } else {
    const std::uint64_t taken = half.type == VcdiffInstructionType::kAdd ? instruction.size : 1;
    if (taken > decoding.data_left) {
      return Fault(decoding, check, VcdiffVerdict::kDataOverrun, VcdiffPart::kInstruction,
                   decoding.code_at);
    }
    decoding.data_left -= taken;
    ++(half.type == VcdiffInstructionType::kAdd ? check.details.adds : check.details.runs);
  }
  decoding.written += instruction.size;
  return true;
}

// Decodes a window's instructions with the code table: each takes at least one byte of the
// instructions section, so that the decode is as long as the sections. data_size: the data
// section's bytes, decompressed where compressed. Kept out of the walk, whose size would keep
// the cursors' reads from being inlined in this loop.
[[gnu::noinline]] bool DecodeWindow(const Window& window, Cursor& instructions, Cursor& addresses,
                                    std::uint64_t data_size, const VcdiffCodeTable& table,
                                    VcdiffAddressCache& cache, VcdiffCheck& check) {
  cache.Clear();
  Decoding decoding{window, instructions, addresses, cache, 0, data_size, 0, {}};
  while (instructions.Left() > 0) {
    decoding.code_at = instructions.At();
    const std::optional<unsigned char> code = instructions.Next();
    if (!code) break;  // the input hands out fewer bytes than it has
    decoding.instruction = {};
    decoding.instruction.code = *code;
    const VcdiffCodeEntry& entry = table.codes[*code];
    if (!DecodeHalf(decoding, entry.first, check) || !DecodeHalf(decoding, entry.second, check)) {
      return false;
    }
  }
  const std::uint64_t end =
      window.instructions_start + window.instructions_length + window.addresses_length;
  if (decoding.written != window.target_size) {
    Stop(check, VcdiffVerdict::kTargetWindowShort, window, VcdiffPart::kSections, end);
    return false;
  }
  if (decoding.data_left != 0 || addresses.Left() != 0) {
    Stop(check, VcdiffVerdict::kSectionsLeftOver, window, VcdiffPart::kSections, end);
    return false;
  }
  return true;
}

// Decodes the window's instructions from its sections, those the delta indicator marks
// compressed decoded from their LZMA streams. The data section is only counted. Where a
// stream does not decode, that is the verdict, whatever the instructions did; where one
// needs more memory, check is left as it was.
Decoded DecodeSections(InputBytes& input, const Window& window, const VcdiffCodeTable& table,
                       VcdiffAddressCache& cache, VcdiffCheck& check) {
  const std::uint64_t data_start = window.instructions_start - window.data_length;
  const std::uint64_t addresses_start = window.instructions_start + window.instructions_length;
  Section data(input, window, data_start, window.data_length, VcdiffPart::kDataSize,
               VcdiffPart::kDataStream);
  Section instructions(input, window, window.instructions_start, window.instructions_length,
                       VcdiffPart::kInstructionsSize, VcdiffPart::kInstructionsStream);
  Section addresses(input, window, addresses_start, window.addresses_length,
                    VcdiffPart::kAddressesSize, VcdiffPart::kAddressesStream);
  const unsigned packed = window.delta_indicator;
  if (!data.Open((packed & kVcdDataCompressed) != 0, check)) return Decoded::kFault;
  const Decoded counted = data.End(check);
  if (counted != Decoded::kYes) return counted;
  if (!instructions.Open((packed & kVcdInstructionsCompressed) != 0, check) ||
      !addresses.Open((packed & kVcdAddressesCompressed) != 0, check)) {
    return Decoded::kFault;
  }
  VcdiffCheck decoded = check;
  const bool holds = DecodeWindow(window, instructions.Bytes(), addresses.Bytes(), data.Size(),
                                  table, cache, decoded);
  for (Section* section : {&instructions, &addresses}) {
    const Decoded ended = section->End(check);
    if (ended != Decoded::kYes) return ended;
  }
  check = decoded;
  return holds ? Decoded::kYes : Decoded::kFault;
}

// Reads the window's source segment, if any; false, with the verdict set, when it is not one.
bool ReadSegment(Cursor& cursor, unsigned indicator, Window& window, VcdiffCheck& check) {
  VcdiffDetails& details = check.details;
  if ((indicator & (kVcdSource | kVcdTarget)) == 0) return true;
  std::uint64_t position = 0;
  const std::uint64_t start = cursor.At();
  if (!ReadNumber(cursor, check, VcdiffVerdict::kCutShort, window, VcdiffPart::kSegmentSize,
                  window.segment_size) ||
      !ReadNumber(cursor, check, VcdiffVerdict::kCutShort, window, VcdiffPart::kSegmentPosition,
                  position)) {
    return false;
  }
  if (position > kMax - window.segment_size) {
    Stop(check, VcdiffVerdict::kWindowTooLarge, window, VcdiffPart::kSegmentSize, start);
    return false;
  }
  if ((indicator & kVcdTarget) != 0) {
    if (window.segment_size > details.target_bytes ||
        position > details.target_bytes - window.segment_size) {
      Stop(check, VcdiffVerdict::kSegmentPastTarget, window, VcdiffPart::kSegmentSize, start);
      return false;
    }
    ++details.target_segments;
  }
  details.largest_segment = std::max(details.largest_segment, window.segment_size);
  return true;
}

// Reads the delta encoding's fields before its sections, which must lie inside its length.
bool ReadDeltaFields(Cursor& cursor, unsigned indicator, Window& window, VcdiffCheck& check) {
  const auto number = [&](VcdiffPart part, std::uint64_t& value) {
    return ReadNumber(cursor, check, VcdiffVerdict::kDeltaLengthMismatch, window, part, value);
  };
  unsigned char delta = 0;
  if (!number(VcdiffPart::kTargetSize, window.target_size)) return false;
  const std::uint64_t delta_at = cursor.At();
  if (!ReadByte(cursor, check, VcdiffVerdict::kDeltaLengthMismatch, window,
                VcdiffPart::kDeltaIndicator, delta)) {
    return false;
  }
  const unsigned compressed =
      kVcdDataCompressed | kVcdInstructionsCompressed | kVcdAddressesCompressed;
  if ((delta & ~compressed) != 0 || (delta != 0 && !check.details.secondary_id)) {
    Stop(check,
         (delta & ~compressed) != 0 ? VcdiffVerdict::kBadDeltaIndicator
                                    : VcdiffVerdict::kCompressedNoCompressor,
         window, VcdiffPart::kDeltaIndicator, delta_at);
    return false;
  }
  if (!number(VcdiffPart::kDataLength, window.data_length) ||
      !number(VcdiffPart::kInstructionsLength, window.instructions_length) ||
      !number(VcdiffPart::kAddressesLength, window.addresses_length)) {
    return false;
  }
  if ((indicator & kVcdAdler32) != 0) {
    const std::uint64_t at = cursor.At();
    std::uint32_t adler = 0;
    for (int byte = 0; byte < 4; ++byte) {
      unsigned char next = 0;
      if (!ReadByte(cursor, check, VcdiffVerdict::kDeltaLengthMismatch, window,
                    VcdiffPart::kAdler32, next)) {
        check.stop.at = at;
        return false;
      }
      adler = adler << 8 | next;
    }
    if (check.details.adler32s++ == 0) check.details.first_adler32 = adler;
  }
  window.delta_indicator = delta;
  return true;
}

// Whether the sections fill what is left of the delta encoding, up to end, exactly.
bool SectionsFill(std::uint64_t start, std::uint64_t end, const Window& window) {
  std::uint64_t left = end - start;
  for (const std::uint64_t length :
       {window.data_length, window.instructions_length, window.addresses_length}) {
    if (length > left) return false;
    left -= length;
  }
  return left == 0;
}

// Whether the window's sections are plain or compressed by what this build decodes.
bool Decodes(unsigned delta_indicator, const VcdiffDetails& details) {
  return delta_indicator == 0 || (kLzmaDecodes && details.secondary_id == kVcdiffLzma);
}

// Decodes the window's sections; false, with the verdict set, where they do not decode. A
// window whose streams need more memory than the decoder may have is counted undecoded.
bool DecodeCompressible(InputBytes& input, const Window& window, const VcdiffCodeTable& table,
                        VcdiffAddressCache& cache, VcdiffCheck& check) {
  VcdiffDetails& details = check.details;
  const Decoded decoded = DecodeSections(input, window, table, cache, check);
  if (decoded == Decoded::kFault) return false;
  if (decoded == Decoded::kBeyondMemory) {
    ++details.undecoded_windows;
    details.undecoded = VcdiffUndecoded::kLzmaMemory;
  } else if (window.delta_indicator != 0) {
    ++details.decompressed_windows;
  }
  return true;
}

// Walks the window at the cursor; false, with the verdict set, when it is not one.
// target_size: the window's, once it parsed.
bool WalkWindow(InputBytes& input, Cursor& cursor, const VcdiffCodeTable& table,
                VcdiffAddressCache& cache, std::uint64_t& target_size, VcdiffCheck& check) {
  VcdiffDetails& details = check.details;
  Window window;
  window.index = details.windows + 1;
  window.start = cursor.At();
  const std::optional<unsigned char> byte = cursor.Next();
  if (!byte) {
    Stop(check, VcdiffVerdict::kCutShort, window, VcdiffPart::kWindowIndicator, window.start);
    return false;
  }
  const unsigned indicator = *byte;
  if ((indicator & ~(kVcdSource | kVcdTarget | kVcdAdler32)) != 0 ||
      (indicator & (kVcdSource | kVcdTarget)) == (kVcdSource | kVcdTarget)) {
    Stop(check, VcdiffVerdict::kBadWindowIndicator, window, VcdiffPart::kWindowIndicator,
         window.start);
    return false;
  }
  std::uint64_t length = 0;
  if (!ReadSegment(cursor, indicator, window, check) ||
      !ReadNumber(cursor, check, VcdiffVerdict::kCutShort, window, VcdiffPart::kDeltaLength,
                  length)) {
    return false;
  }
  const std::uint64_t delta_start = cursor.At();
  if (length > cursor.Left()) {
    Stop(check, VcdiffVerdict::kCutShort, window, VcdiffPart::kDeltaEncoding, delta_start, length);
    return false;
  }
  const std::uint64_t limit = cursor.At() + cursor.Left();
  const std::uint64_t delta_end = delta_start + length;
  cursor.SetLimit(delta_end);
  const bool fields = ReadDeltaFields(cursor, indicator, window, check);
  cursor.SetLimit(limit);
  if (!fields) return false;
  const std::uint64_t sections = cursor.At();
  if (!SectionsFill(sections, delta_end, window)) {
    Stop(check, VcdiffVerdict::kDeltaLengthMismatch, window, VcdiffPart::kSections, sections);
    return false;
  }
  if (window.target_size > kMax - window.segment_size ||
      window.target_size > kMax - details.target_bytes) {
    Stop(check, VcdiffVerdict::kWindowTooLarge, window, VcdiffPart::kTargetSize, delta_start);
    return false;
  }
  window.instructions_start = sections + window.data_length;
  if (!Decodes(window.delta_indicator, details)) {
    ++details.undecoded_windows;
    details.undecoded = VcdiffUndecoded::kCompressedSections;
  } else if (!DecodeCompressible(input, window, table, cache, check)) {
    return false;
  }
  cursor.Skip(length - (sections - delta_start));
  ++details.windows;
  details.target_bytes += window.target_size;
  target_size = window.target_size;
  return true;
}

// The CRC-32 of the input's bytes from start up to end.
std::uint32_t CrcOf(InputBytes& input, std::uint64_t start, std::uint64_t end) {
  std::uint32_t crc = 0;
  const std::size_t most = input.WindowSize();
  while (start < end) {
    const std::string_view piece =
        input.Read(start, static_cast<std::size_t>(std::min<std::uint64_t>(end - start, most)));
    if (piece.empty()) break;
    crc = Crc32Update(crc, piece);
    start += piece.size();
  }
  return crc;
}

// Where a walk ends: at the input's end, or after the window that ends a run of xdelta3's.
enum class WalkEnd { kFileEnd, kRunEnd };

VcdiffCheck Walk(InputBytes& input, std::uint64_t header, WalkEnd end) {
  VcdiffCheck check;
  check.file_size = input.Size();
  if (header > input.Size()) return check;
  Cursor cursor(input, header, input.Size(), kFirstRead);
  for (const char expected : kVcdiffHeader) {
    const std::optional<unsigned char> byte = cursor.Next();
    if (!byte || *byte != static_cast<unsigned char>(expected)) return check;
  }
  VcdiffCodeTable table = DefaultVcdiffCodeTable();
  if (!ReadFileHeader(cursor, check, table)) return check;
  VcdiffAddressCache cache(table);
  std::uint64_t first_size = 0;
  while (cursor.Left() > 0) {
    const VcdiffDetails before = check.details;
    std::uint64_t size = 0;
    if (!WalkWindow(input, cursor, table, cache, size, check)) {
      check.details = before;
      if (before.windows == 0) return check;
      if (end == WalkEnd::kRunEnd) break;
      if (check.verdict == VcdiffVerdict::kBadWindowIndicator) {
        check.verdict = VcdiffVerdict::kTrailingBytes;
        check.patch_crc = CrcOf(input, header, check.end);
      }
      check.trailing = check.file_size - check.end;
      return check;
    }
    check.end = cursor.At();
    if (check.details.windows == 1) first_size = size;
    if (end == WalkEnd::kRunEnd && size != first_size) break;
  }
  if (check.details.windows == 0) {
    check.verdict = VcdiffVerdict::kNoWindows;
    check.stop = {VcdiffPart::kWindowIndicator, 1, cursor.At(), cursor.At(), std::nullopt};
    return check;
  }
  check.verdict = VcdiffVerdict::kPatch;
  check.stop = {};
  check.instruction = {};
  check.stream = {};
  check.patch_crc = CrcOf(input, header, check.end);
  return check;
}

class VcdiffTakenAgain final : public CopyCheck {
 public:
  VcdiffTakenAgain(std::uint64_t length, std::uint32_t crc) : length_(length), crc_(crc) {}
  bool Reads(std::uint64_t, std::size_t) const override { return true; }
  bool Take(std::string_view piece, std::uint64_t done) override {
    if (done != taken_ || piece.size() > length_ - taken_) return still_ = false;
    if (taken_ < kVcdiffHeader.size()) {
      const auto count = static_cast<std::size_t>(
          std::min<std::uint64_t>(piece.size(), kVcdiffHeader.size() - taken_));
      if (piece.substr(0, count) != kVcdiffHeader.substr(taken_, count)) still_ = false;
    }
    computed_ = Crc32Update(computed_, piece);
    taken_ += piece.size();
    return still_;
  }
  bool Holds() const override { return still_ && taken_ == length_ && computed_ == crc_; }

 private:
  const std::uint64_t length_;
  const std::uint32_t crc_;
  std::uint64_t taken_ = 0;
  std::uint32_t computed_ = 0;
  bool still_ = true;
};

}  // namespace

VcdiffCheck CheckVcdiff(InputBytes& file) { return Walk(file, 0, WalkEnd::kFileEnd); }

VcdiffCheck WalkVcdiffAt(InputBytes& input, std::uint64_t header) {
  return Walk(input, header, WalkEnd::kRunEnd);
}

std::optional<VcdiffFound> FoundIn(const VcdiffCheck& walk) {
  if (walk.verdict != VcdiffVerdict::kPatch && walk.verdict != VcdiffVerdict::kTrailingBytes) {
    return std::nullopt;
  }
  return VcdiffFound{walk.end, walk.details, walk.patch_crc};
}

std::unique_ptr<CopyCheck> VcdiffCopyCheck(const VcdiffFound& found, std::uint64_t start) {
  return std::make_unique<VcdiffTakenAgain>(found.end - start, found.patch_crc);
}
