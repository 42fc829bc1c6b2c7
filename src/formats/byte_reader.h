// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_BYTE_READER_H_
#define PATCHSIEVE_FORMATS_BYTE_READER_H_

// Reads an input in order, from an offset on, through windows of at most kMaxInputRead
// bytes, and keeps the CRC-32 of every byte it has passed when asked to. The walkers of
// IPS32, UPS and BPS patches all read through it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/input_bytes.h"
#include "formats/varint.h"

enum class ReaderCrc { kOff, kOn };

// What SkipThroughZero met.
enum class ZeroScan { kFound, kTooMany, kEnd };

struct ZeroScanResult {
  ZeroScan scan = ZeroScan::kEnd;
  std::uint64_t before = 0;  // kFound: the bytes before the 0
};

class ByteReader {
 public:
  // offset must not lie past the input's size.
  ByteReader(InputBytes& input, std::uint64_t offset, ReaderCrc crc);

  // The next byte's offset in the input.
  std::uint64_t Offset() const { return offset_; }
  // The bytes from Offset() to the input's end. An input that hands out no bytes where its
  // size says there are more is taken to end there.
  std::uint64_t Left() const { return size_ - offset_; }

  // The CRC-32 of the bytes passed since the start (kOn only).
  std::uint32_t Crc();

  // The next byte, passed; nullopt at the end of the input.
  std::optional<unsigned char> NextByte();
  // The next number, passed; on kTooLarge up to the byte at which it overflows, on kCutShort
  // to the end of the input.
  VarintRead NextVarint();
  // Passes count bytes; false, having passed none, when fewer are left (or, when the input
  // hands out fewer than its size says, having passed what there was).
  bool Skip(std::uint64_t count);
  // Passes the bytes up to and including the next 0 byte when at most most bytes come
  // before it: kFound. Otherwise it passes more than most bytes (kTooMany) or every byte
  // left (kEnd).
  ZeroScanResult SkipThroughZero(std::uint64_t most);
  // The next length bytes, fewer only where the input ends, without passing them; valid
  // until the next call. length must be at most kMaxInputRead.
  std::string_view Peek(std::size_t length);

 private:
  std::uint64_t WindowEnd() const { return window_start_ + window_.size(); }
  // Makes the window hold the byte at Offset(), and at least the at_least bytes from it where
  // the input has them; false at the end of the input.
  bool Refill(std::size_t at_least = 0);
  // Adds the bytes passed in this window to the CRC.
  void FeedCrc();

  InputBytes& input_;
  std::uint64_t size_;
  std::uint64_t offset_;
  ReaderCrc crc_mode_;
  std::uint32_t crc_ = 0;
  std::uint64_t crc_end_;  // the CRC covers the bytes before this offset
  std::string_view window_;
  std::uint64_t window_start_;
  std::string gathered_;  // what Peek gathers from more than one read
  // Reads start small and grow as a walk goes on: most walks from a header end within a few
  // bytes, and a reader shared by many of them then reads each part of the input once.
  std::size_t next_read_;
};

#endif  // PATCHSIEVE_FORMATS_BYTE_READER_H_
