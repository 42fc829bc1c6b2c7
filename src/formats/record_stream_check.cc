// SPDX-License-Identifier: MIT
#include "formats/record_stream_check.h"

#include <algorithm>
#include <cstring>

namespace {

// The header is checked as the first "record head"; this many bytes of each head tell where
// the next begins.
std::size_t NeededAt(const RecordFormat& format, Offset at, Offset terminator) {
  if (at == 0) return format.header.size();
  if (at == terminator) return format.terminator.size();
  return format.HeadBytes();
}

}  // namespace

// A head may be split between pieces: the part that has come waits in head_ until the next call
// completes it. Record data is stepped over by position, not kept.
void RecordStreamCheck::Feed(std::string_view piece) {
  const std::uint64_t start = fed_;
  fed_ += piece.size();
  TakeTail(piece, start);
  while (possible_ && !done_ && next_ + head_bytes_ < fed_) {
    const std::size_t needed = NeededAt(format_, next_, terminator_);
    // Not before start: the last call's loop used up every byte until there, or stopped for good.
    const std::uint64_t from = next_ + head_bytes_;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(needed - head_bytes_, fed_ - from));
    std::memcpy(head_.data() + head_bytes_, piece.data() + (from - start), take);
    head_bytes_ += take;
    if (head_bytes_ == needed) TakeHead();
  }
}

void RecordStreamCheck::TakeHead() {
  const std::string_view head(head_.data(), head_bytes_);
  head_bytes_ = 0;
  if (next_ == 0) {
    possible_ = head == format_.header;
    next_ = format_.header.size();
    return;
  }
  if (next_ == terminator_) {
    possible_ = head == format_.terminator;
    done_ = true;
    return;
  }
  if (TerminatorAt(format_, head.data())) {
    possible_ = false;  // a terminator before the one found
    return;
  }
  // In IPS, a head at 5 with size 4 leads to 5 + 5 + 4 = 14, one with size 0 to 5 + 8 = 13.
  next_ += RecordLength(format_, head.data());
  // Records only lead forward, so a walk past the terminator cannot come back to it.
  if (next_ > terminator_) possible_ = false;
}

void RecordStreamCheck::TakeTail(std::string_view piece, std::uint64_t start) {
  const std::uint64_t tail_start = terminator_ + format_.terminator.size();
  if (fed_ <= tail_start) return;
  // This also keeps the copy below within tail_ bytes.
  if (fed_ > tail_start + tail_) {
    possible_ = false;  // bytes after the tail
    return;
  }
  // With an IPS terminator at 100, a piece holding bytes 101 to 104 gives 103 and 104, copied from
  // its third byte on.
  const std::uint64_t from = std::max(start, tail_start);
  const std::size_t count = static_cast<std::size_t>(fed_ - from);
  std::memcpy(tail_bytes_.data() + (from - tail_start), piece.data() + (from - start), count);
  tail_fed_ = static_cast<std::size_t>(fed_ - tail_start);
}

bool RecordStreamCheck::Holds() const {
  return possible_ && done_ && fed_ == terminator_ + format_.terminator.size() + tail_;
}
