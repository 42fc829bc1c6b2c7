// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_RUP_STREAM_H_
#define PATCHSIEVE_FORMATS_RUP_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/rup_walk.h"

// Follows the commands of a RUP patch as its bytes come, a piece of any size at a time, and
// holds no more than the header and the details whatever the patch says: both the walk over
// an input and the check of a copy feed it.
class RupStream {
 public:
  // header: the offset of the patch's first byte, from which every position counts.
  explicit RupStream(std::uint64_t header);

  // How many bytes it can take before its next decision; 0 once it has ended.
  std::uint64_t Wanted() const;
  // Takes bytes from the front of piece, all of them unless it ends first; how many.
  std::size_t Take(std::string_view piece);
  // Says no bytes follow those taken.
  void EndOfInput();
  // Whether the 0x00 command or a verdict ended it.
  bool Ended() const { return ended_; }
  const RupCheck& Check() const { return check_; }

 private:
  // Starts part at the offset reached; a part read as a run of bytes must have some.
  void Begin(RupPart part, std::uint64_t length = 0);
  std::size_t TakeBytes(std::string_view piece);
  void TakeByte(unsigned char byte);
  void TakeNumberByte(unsigned char byte);
  void TakeCommand(unsigned char byte);
  void TakeOverflowMagic(unsigned char byte);
  void EndPart();
  void EndHeader();
  void EndXorOffset();
  void EndXorLength();
  void EndFile();
  void EndXorRecord();
  void NextCommand();
  void Stop(RupVerdict verdict, std::uint64_t at);

  RupCheck check_;
  std::uint64_t offset_;
  bool ended_ = false;
  RupPart part_ = RupPart::kHeader;
  std::uint64_t part_at_;
  std::uint64_t left_ = kRupHeaderBytes;  // of a part of known length, or of a number's digits
  std::uint64_t command_ = 0;
  std::uint64_t command_start_;
  // The number being read: whether its length byte was, its digits so far and their value.
  bool number_sized_ = false;
  std::uint64_t digits_ = 0;
  std::uint64_t value_ = 0;
  std::string header_;
  RupFile file_;  // the open file
  std::uint64_t larger_ = 0;
  std::uint64_t xor_end_ = 0;  // the end of the open file's previous record
  std::uint64_t xor_offset_ = 0;
  std::uint64_t xor_length_ = 0;
  std::uint64_t changed_ = 0;  // the record's XOR bytes so far that are not 0
};

#endif  // PATCHSIEVE_FORMATS_RUP_STREAM_H_
