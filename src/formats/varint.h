// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_VARINT_H_
#define PATCHSIEVE_FORMATS_VARINT_H_

// The variable-length numbers of UPS and BPS patches: 7 bits a byte, least significant
// first, the last byte marked by its top bit. Each byte past the first also adds one to what
// the shorter form could hold, so that every number has exactly one form. Numbers past 64
// bits are refused.

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class VarintStep { kMore, kDone, kTooLarge };

// A number being read, a byte at a time, so that its bytes may come from separate windows.
struct VarintState {
  std::uint64_t value = 0;
  unsigned shift = 0;
};

// Adds the next byte of a number: kDone when it was the last, kTooLarge when the number no
// longer fits 64 bits (which takes at most 10 bytes), kMore otherwise.
VarintStep AddVarintByte(VarintState& state, unsigned char byte);

enum class VarintStatus { kRead, kTooLarge, kCutShort };

struct VarintRead {
  VarintStatus status = VarintStatus::kCutShort;
  std::uint64_t value = 0;  // kRead only
  // kRead: the bytes of the number; kTooLarge: the bytes up to and including the one at
  // which it overflows; kCutShort: the bytes there were.
  std::size_t length = 0;

  bool operator==(const VarintRead&) const = default;
};

// The number at the start of bytes.
VarintRead DecodeVarint(std::string_view bytes);

#endif  // PATCHSIEVE_FORMATS_VARINT_H_
