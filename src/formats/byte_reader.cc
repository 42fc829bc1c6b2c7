// SPDX-License-Identifier: MIT
#include "formats/byte_reader.h"

#include <algorithm>

#include "formats/crc32.h"

namespace {

// The constructor's first read size; Refill doubles it after each use, up to kMaxInputRead.
constexpr std::size_t kFirstRead = std::size_t{64} << 10;

}  // namespace

ByteReader::ByteReader(InputBytes& input, std::uint64_t offset, ReaderCrc crc)
    : input_(input),
      size_(input.Size()),
      offset_(offset),
      crc_mode_(crc),
      crc_end_(offset),
      window_start_(offset),
      next_read_(kFirstRead) {}

// Takes the passed bytes in one stretch rather than one by one. It has to run before the window is
// replaced, as the bytes can no longer be reached afterwards.
void ByteReader::FeedCrc() {
  // The bytes between crc_end_ and offset_ are always inside the window when the CRC is kept.
  if (crc_mode_ == ReaderCrc::kOff || crc_end_ == offset_) return;
  crc_ = Crc32Update(crc_, window_.substr(static_cast<std::size_t>(crc_end_ - window_start_),
                                          static_cast<std::size_t>(offset_ - crc_end_)));
  crc_end_ = offset_;
}

std::uint32_t ByteReader::Crc() {
  FeedCrc();
  return crc_;
}

bool ByteReader::Refill(std::size_t at_least) {
  // One byte at the offset is enough here, whatever at_least asks. Peek therefore empties the
  // window before it calls with a length.
  if (offset_ >= window_start_ && offset_ < WindowEnd()) return true;
  FeedCrc();
  window_ = {};
  window_start_ = offset_;
  if (Left() == 0) return false;
  const std::size_t wanted = std::max(next_read_, at_least);
  next_read_ = std::min(2 * next_read_, kMaxInputRead);
  window_ = input_.Read(offset_, static_cast<std::size_t>(std::min<std::uint64_t>(Left(), wanted)));
  // Shrinking the size makes Left() 0, so later calls see the end at once instead of asking the
  // input again.
  if (window_.empty()) size_ = offset_;
  return !window_.empty();
}

std::optional<unsigned char> ByteReader::NextByte() {
  if (!Refill()) return std::nullopt;
  const auto byte = static_cast<unsigned char>(window_[offset_ - window_start_]);
  ++offset_;
  return byte;
}

VarintRead ByteReader::NextVarint() {
  VarintState state;
  for (std::size_t length = 1;; ++length) {
    const std::optional<unsigned char> byte = NextByte();
    if (!byte) return {VarintStatus::kCutShort, 0, length - 1};
    switch (AddVarintByte(state, *byte)) {
      case VarintStep::kDone:
        return {VarintStatus::kRead, state.value, length};
      case VarintStep::kTooLarge:
        return {VarintStatus::kTooLarge, 0, length};
      case VarintStep::kMore:
        break;
    }
  }
}

bool ByteReader::Skip(std::uint64_t count) {
  if (count > Left()) return false;
  // Without a CRC nothing needs to be read: the offset just moves, perhaps past the window, and
  // the next Refill reads from there. With one, the loop below must bring every byte through a
  // window.
  if (crc_mode_ == ReaderCrc::kOff) {
    offset_ += count;
    return true;
  }
  const std::uint64_t end = offset_ + count;
  while (offset_ < end) {
    if (!Refill()) return false;  // the input handed out fewer bytes than it has
    offset_ = std::min(end, WindowEnd());
  }
  return true;
}

ZeroScanResult ByteReader::SkipThroughZero(std::uint64_t most) {
  std::uint64_t before = 0;
  while (Refill()) {
    const std::string_view rest = window_.substr(static_cast<std::size_t>(offset_ - window_start_));
    // Looks no further than the byte after the most allowed.
    const std::uint64_t allowed = most - before;
    // One byte more than allowed is searched, because the 0 may follow exactly most bytes. With
    // most at 3, a 0 at index 3 is found with 3 before it; four bytes without a 0 make kTooMany.
    const std::size_t span =
        allowed < rest.size() ? static_cast<std::size_t>(allowed) + 1 : rest.size();
    const std::size_t zero = rest.substr(0, span).find('\0');
    if (zero != std::string_view::npos) {
      offset_ += zero + 1;
      return {ZeroScan::kFound, before + zero};
    }
    offset_ += span;
    before += span;
    if (before > most) return {ZeroScan::kTooMany};
  }
  return {ZeroScan::kEnd};
}

std::string_view ByteReader::Peek(std::size_t length) {
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, Left()));
  if (offset_ + wanted <= WindowEnd() && offset_ >= window_start_) {
    return window_.substr(static_cast<std::size_t>(offset_ - window_start_), wanted);
  }
  // A window from here on may hold them.
  FeedCrc();
  // The window is dropped even when it holds some of the bytes, as the result must be one
  // contiguous view. The offset has not moved, so the CRC misses nothing.
  window_ = {};
  window_start_ = offset_;
  if (!Refill(wanted) || window_.size() >= wanted) return window_.substr(0, wanted);
  // The input hands out smaller pieces: gather them. The window is left empty at Offset(),
  // as the pieces read after it replace it.
  gathered_.assign(window_);
  // The gathered bytes are not passed yet. Later calls read them again through a new window, and
  // only then do they enter the CRC.
  window_ = {};
  while (gathered_.size() < wanted) {
    const std::string_view piece =
        input_.Read(offset_ + gathered_.size(), wanted - gathered_.size());
    if (piece.empty()) {
      size_ = offset_ + gathered_.size();
      break;
    }
    gathered_.append(piece);
  }
  return gathered_;
}
