// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_RECORD_STREAM_CHECK_H_
#define PATCHSIEVE_FORMATS_RECORD_STREAM_CHECK_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "carve/patch_candidate.h"
#include "formats/record_format.h"

// Follows the records of a patch's bytes as they stream past, a piece at a time, and tells
// whether they are still the walk that was found: the header, a record at every record start
// the walk passed, and the terminator at the offset it was found at, followed by tail bytes
// (an IPS truncation size's 3, or none) that end the bytes.
class RecordStreamCheck {
 public:
  // terminator: the terminator's offset from the patch's first byte.
  RecordStreamCheck(const RecordFormat& format, Offset terminator, std::size_t tail = 0)
      : format_(format), terminator_(terminator), tail_(tail) {}

  // The next piece of the bytes, in order.
  void Feed(std::string_view piece);
  // True when the bytes fed so far are the whole walk and its tail, and nothing after them.
  bool Holds() const;
  // The tail's bytes fed so far.
  std::string_view Tail() const { return {tail_bytes_.data(), tail_fed_}; }
  // False as soon as the bytes fed so far cannot be the walk.
  bool StillPossible() const { return possible_; }

 private:
  void TakeHead();
  void TakeTail(std::string_view piece, std::uint64_t start);

  const RecordFormat format_;
  const Offset terminator_;
  const std::size_t tail_;
  std::array<char, 8> tail_bytes_{};
  std::size_t tail_fed_ = 0;
  std::uint64_t fed_ = 0;
  Offset next_ = 0;  // where the bytes of the next record head begin (the header, at first)
  std::array<char, 8> head_{};
  std::size_t head_bytes_ = 0;
  bool done_ = false;
  bool possible_ = true;
};

#endif  // PATCHSIEVE_FORMATS_RECORD_STREAM_CHECK_H_
