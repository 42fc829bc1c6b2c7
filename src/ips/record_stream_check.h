// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_IPS_RECORD_STREAM_CHECK_H_
#define PATCHSIEVE_IPS_RECORD_STREAM_CHECK_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "carve/patch_candidate.h"
#include "ips/record_format.h"

// Follows the records of a patch's bytes as they stream past, a piece at a time, and tells
// whether they are still the walk that was found: the header, a record at every record start
// the walk passed, and the terminator at the offset it was found at, ending the bytes.
class RecordStreamCheck {
 public:
  // terminator: the terminator's offset from the patch's first byte.
  RecordStreamCheck(const RecordFormat& format, Offset terminator)
      : format_(format), terminator_(terminator) {}

  // The next piece of the bytes, in order.
  void Feed(std::string_view piece);
  // True when the bytes fed so far are the whole walk, and nothing after it.
  bool Holds() const;
  // False as soon as the bytes fed so far cannot be the walk.
  bool StillPossible() const { return possible_; }

 private:
  void TakeHead();

  const RecordFormat format_;
  const Offset terminator_;
  std::uint64_t fed_ = 0;
  Offset next_ = 0;  // where the bytes of the next record head begin (the header, at first)
  std::array<char, 8> head_{};
  std::size_t head_bytes_ = 0;
  bool done_ = false;
  bool possible_ = true;
};

#endif  // PATCHSIEVE_IPS_RECORD_STREAM_CHECK_H_
