// SPDX-License-Identifier: MIT
#include "formats/rup_stream.h"

#include <algorithm>
#include <array>

namespace {

// Parses a RUP patch as a state machine fed with pieces of any size, so the patch need not be in
// memory at once. Take passes bytes to TakeBytes for parts of known length and to TakeByte for the
// others; once a part is complete, EndPart checks it and Begin opens the next. After the header
// come commands: 0x01 opens a file, 0x02 an XOR record for the latest file, and 0x00 ends the
// patch. A wrong signature, a failed check or the end command sets ended_, and from then on
// nothing more is taken. Results gather in check_.
constexpr std::uint64_t kMd5Bytes = 16;
constexpr std::size_t kNumberBits = 64;

// The parts whose bytes are taken as a run, their length known when they begin.
bool IsRun(RupPart part) {
  switch (part) {
    case RupPart::kHeader:
    case RupPart::kName:
    case RupPart::kSourceMd5:
    case RupPart::kTargetMd5:
    case RupPart::kOverflow:
    case RupPart::kXorData:
      return true;
    default:
      return false;
  }
}

bool IsNumber(RupPart part) {
  switch (part) {
    case RupPart::kNameLength:
    case RupPart::kSourceSize:
    case RupPart::kTargetSize:
    case RupPart::kOverflowLength:
    case RupPart::kXorOffset:
    case RupPart::kXorLength:
      return true;
    default:
      return false;
  }
}

// A text field: up to its first NUL, the blanks around it left out.
std::string TextField(std::string_view header, std::size_t at, std::size_t size) {
  // Without a NUL, find gives npos and the whole field is kept. A field of blanks alone comes out
  // empty.
  std::string_view text = header.substr(at, size);
  text = text.substr(0, text.find('\0'));
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) + 1 - first));
}

void ReadInfo(std::string_view header, RupInfo& info) {
  struct Field {
    std::string RupInfo::*text;
    std::size_t size;
  };
  static constexpr std::array<Field, 8> kFields = {{{&RupInfo::author, 84},
                                                    {&RupInfo::version, 11},
                                                    {&RupInfo::title, 256},
                                                    {&RupInfo::genre, 48},
                                                    {&RupInfo::language, 48},
                                                    {&RupInfo::date, 8},
                                                    {&RupInfo::website, 512},
                                                    {&RupInfo::description, 1074}}};
  // Starts past the signature and the encoding byte. The fields lie back to back, so the order and
  // sizes in kFields fix every position: version begins 84 bytes after author, title 95.
  std::size_t at = kRupHeader.size() + 1;
  for (const Field& field : kFields) {
    info.*field.text = TextField(header, at, field.size);
    at += field.size;
  }
}

}  // namespace

RupStream::RupStream(std::uint64_t header)
    : offset_(header), part_at_(header), command_start_(header) {}

std::uint64_t RupStream::Wanted() const {
  if (ended_) return 0;
  // Asks for the signature alone at first, so that input which is no RUP patch is turned down
  // before the rest of the header is read.
  if (part_ == RupPart::kHeader && header_.size() < kRupHeader.size()) {
    return kRupHeader.size() - header_.size();
  }
  if (IsRun(part_) || (IsNumber(part_) && number_sized_)) return left_;
  return 1;
}

std::size_t RupStream::Take(std::string_view piece) {
  std::size_t taken = 0;
  while (taken < piece.size() && !ended_) {
    if (IsRun(part_)) {
      taken += TakeBytes(piece.substr(taken));
    } else {
      TakeByte(static_cast<unsigned char>(piece[taken]));
      ++taken;
    }
  }
  return taken;
}

void RupStream::EndOfInput() {
  if (ended_) return;
  // An incomplete signature is no cut-short patch: the verdict stays as it was.
  if (part_ == RupPart::kHeader && header_.size() < kRupHeader.size()) {
    ended_ = true;
    return;
  }
  // Stop replaces check_.stop and leaves needed empty, so needed has to be filled in afterwards.
  Stop(RupVerdict::kCutShort, part_at_);
  if (IsRun(part_) || (IsNumber(part_) && number_sized_)) {
    // The size of the whole part, not just what is missing: a checksum with 10 bytes read and 6
    // left needs 16.
    check_.stop.needed = offset_ - part_at_ + left_;
  } else if (!IsNumber(part_)) {
    // A number whose length byte has not come yet is left without needed, since its size is
    // unknown.
    check_.stop.needed = 1;
  }
}

// offset_ must already be past the part before, as it becomes the new part's start.
void RupStream::Begin(RupPart part, std::uint64_t length) {
  part_ = part;
  part_at_ = offset_;
  left_ = length;
  number_sized_ = false;
}

std::size_t RupStream::TakeBytes(std::string_view piece) {
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left_, piece.size()));
  const std::string_view bytes = piece.substr(0, count);
  switch (part_) {
    case RupPart::kHeader: {
      header_.append(bytes);
      // Compares only as much of the signature as has arrived, so a mismatch ends the parse early
      // even when the header comes in small pieces.
      const std::size_t signature = std::min(header_.size(), kRupHeader.size());
      if (header_.compare(0, signature, kRupHeader.substr(0, signature)) != 0) ended_ = true;
      break;
    }
    case RupPart::kName:
      // Keeps at most kRupNameKept bytes however long the name is; name_size still holds its full
      // length.
      file_.name.append(bytes.substr(0, kRupNameKept - std::min(kRupNameKept, file_.name.size())));
      break;
    case RupPart::kSourceMd5:
    case RupPart::kTargetMd5: {
      Md5Sum& sum = part_ == RupPart::kSourceMd5 ? file_.source_md5 : file_.target_md5;
      // left_ is lowered only after the switch, so kMd5Bytes - left_ is the count already stored:
      // with 6 left, the next byte goes to index 10.
      std::copy(bytes.begin(), bytes.end(), sum.begin() + (kMd5Bytes - left_));
      break;
    }
    case RupPart::kXorData:
      // XOR with 0 leaves a byte as it is, so only the others count as changed.
      changed_ += static_cast<std::uint64_t>(
          bytes.size() - static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0')));
      break;
    default:
      break;
  }
  offset_ += count;
  left_ -= count;
  if (!ended_ && left_ == 0) EndPart();
  return count;
}

void RupStream::TakeByte(unsigned char byte) {
  if (IsNumber(part_)) {
    TakeNumberByte(byte);
    return;
  }
  // Advanced before the handlers run, so that Begin starts the next part after this byte, while
  // part_at_ still names the byte itself.
  ++offset_;
  switch (part_) {
    case RupPart::kCommand:
      TakeCommand(byte);
      break;
    case RupPart::kFileType:
      file_.type = byte;
      Begin(RupPart::kSourceSize);
      break;
    default:
      TakeOverflowMagic(byte);
      break;
  }
}

// Reads a length byte, then that many digits, lowest first: 02 34 12 gives 0x1234. A length of 0
// ends the number at once with value 0. offset_ moves last, so a stop names the offending byte.
void RupStream::TakeNumberByte(unsigned char byte) {
  if (!number_sized_) {
    number_sized_ = true;
    left_ = byte;
    digits_ = 0;
    value_ = 0;
  } else if (digits_ * 8 < kNumberBits) {
    value_ |= std::uint64_t{byte} << (digits_ * 8);
    ++digits_;
    --left_;
  } else if (byte != 0) {
    Stop(RupVerdict::kNumberTooLarge, offset_);
    return;
  } else {
    // Zeros past the eighth digit add nothing to the value and are accepted, though they no longer
    // fit the shift.
    ++digits_;
    --left_;
  }
  ++offset_;
  if (left_ == 0) EndPart();
}

void RupStream::TakeCommand(unsigned char byte) {
  RupDetails& details = check_.details;
  switch (byte) {
    case 0x00:
      if (details.files == 0) {
        Stop(RupVerdict::kNoFiles, part_at_);
        return;
      }
      check_.verdict = RupVerdict::kPatch;
      check_.end = offset_;
      ended_ = true;
      return;
    case 0x01:
      // Cleared for each file, since the name is appended to piece by piece.
      file_ = {};
      Begin(RupPart::kNameLength);
      return;
    case 0x02:
      if (details.files == 0) {
        Stop(RupVerdict::kXorBeforeFile, part_at_);
        return;
      }
      Begin(RupPart::kXorOffset);
      return;
    default:
      check_.byte = byte;
      Stop(RupVerdict::kUnknownCommand, part_at_);
      return;
  }
}

void RupStream::TakeOverflowMagic(unsigned char byte) {
  // Equal sizes never get here, as EndPart goes straight to EndFile for them.
  const unsigned char expected = file_.source_size > file_.target_size ? 'M' : 'A';
  if (byte != expected) {
    check_.byte = byte;
    Stop(RupVerdict::kOverflowMagic, part_at_);
    return;
  }
  Begin(RupPart::kOverflowLength);
}

void RupStream::EndPart() {
  switch (part_) {
    case RupPart::kHeader:
      EndHeader();
      return;
    case RupPart::kNameLength:
      file_.name_size = value_;
      // An empty name is skipped, because Wanted would return 0 for a run of no bytes, as it does
      // once the parse has ended.
      if (value_ == 0) {
        Begin(RupPart::kFileType);
      } else {
        Begin(RupPart::kName, value_);
      }
      return;
    case RupPart::kName:
      Begin(RupPart::kFileType);
      return;
    case RupPart::kSourceSize:
      file_.source_size = value_;
      Begin(RupPart::kTargetSize);
      return;
    case RupPart::kTargetSize:
      file_.target_size = value_;
      Begin(RupPart::kSourceMd5, kMd5Bytes);
      return;
    case RupPart::kSourceMd5:
      Begin(RupPart::kTargetMd5, kMd5Bytes);
      return;
    case RupPart::kTargetMd5:
      if (file_.source_size == file_.target_size) {
        EndFile();
      } else {
        Begin(RupPart::kOverflowMagic);
      }
      return;
    case RupPart::kOverflowLength: {
      // Smaller from larger, so the unsigned difference cannot wrap: sizes 100 and 130 call for an
      // overflow of 30 in either direction.
      const std::uint64_t smaller = std::min(file_.source_size, file_.target_size);
      const std::uint64_t difference = std::max(file_.source_size, file_.target_size) - smaller;
      if (value_ != difference) {
        check_.record = {smaller, value_, difference};
        Stop(RupVerdict::kOverflowLength, part_at_);
        return;
      }
      file_.overflow_size = value_;
      Begin(RupPart::kOverflow, value_);
      return;
    }
    case RupPart::kOverflow:
      EndFile();
      return;
    case RupPart::kXorOffset:
      EndXorOffset();
      return;
    case RupPart::kXorLength:
      EndXorLength();
      return;
    default:
      EndXorRecord();
      return;
  }
}

void RupStream::EndHeader() {
  const auto encoding = static_cast<unsigned char>(header_[kRupHeader.size()]);
  if (encoding > 1) {
    check_.byte = encoding;
    Stop(RupVerdict::kUnknownEncoding, part_at_ + kRupHeader.size());
    return;
  }
  check_.details.info.encoding = encoding;
  ReadInfo(header_, check_.details.info);
  header_.clear();
  header_.shrink_to_fit();
  command_start_ = offset_;
  Begin(RupPart::kCommand);
}

void RupStream::EndXorOffset() {
  xor_offset_ = value_;
  // Records of one file must ascend without overlap: after one at 10 of length 5, the next may
  // start at 15 but not at 14.
  if (value_ < xor_end_) {
    check_.record = {value_, 0, xor_end_};
    Stop(RupVerdict::kXorOutOfOrder, part_at_);
    return;
  }
  if (value_ >= larger_) {
    check_.record = {value_, 0, larger_};
    Stop(RupVerdict::kXorPastLargerSize, part_at_);
    return;
  }
  Begin(RupPart::kXorLength);
}

void RupStream::EndXorLength() {
  xor_length_ = value_;
  // EndXorOffset has made sure that xor_offset_ is below larger_, so the subtraction cannot wrap,
  // whereas adding offset and length could. With larger_ 100 and offset 90, lengths 1 to 10 pass.
  if (value_ == 0 || value_ > larger_ - xor_offset_) {
    check_.record = {xor_offset_, value_, larger_};
    Stop(value_ == 0 ? RupVerdict::kEmptyXor : RupVerdict::kXorPastLargerSize, part_at_);
    return;
  }
  changed_ = 0;
  Begin(RupPart::kXorData, value_);
}

void RupStream::EndFile() {
  RupDetails& details = check_.details;
  ++details.files;
  if (details.first_files.size() < kRupFilesKept) details.first_files.push_back(file_);
  larger_ = std::max(file_.source_size, file_.target_size);
  // Offsets start over with each file.
  xor_end_ = 0;
  NextCommand();
}

void RupStream::EndXorRecord() {
  RupDetails& details = check_.details;
  ++details.xor_records;
  details.xor_bytes += xor_length_;
  details.bytes_changed += changed_;
  // While files is within kRupFilesKept, the last kept entry is the current file; beyond that it
  // is an earlier one and must not be counted on.
  if (details.files <= kRupFilesKept) ++details.first_files.back().xor_records;
  xor_end_ = xor_offset_ + xor_length_;
  NextCommand();
}

void RupStream::NextCommand() {
  ++command_;
  command_start_ = offset_;
  Begin(RupPart::kCommand);
}

void RupStream::Stop(RupVerdict verdict, std::uint64_t at) {
  check_.verdict = verdict;
  // Records part_ and the command as they stand, so it must be called before Begin moves on.
  check_.stop = {part_, command_, command_start_, at, std::nullopt};
  ended_ = true;
}
