// SPDX-License-Identifier: MIT
#include "formats/varint.h"

#include <limits>

namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

// Adds part to value; false when the sum does not fit.
bool AddWithin(std::uint64_t& value, std::uint64_t part) {
  if (value > kLargest - part) return false;
  value += part;
  return true;
}

}  // namespace

VarintStep AddVarintByte(VarintState& state, unsigned char byte) {
  const std::uint64_t digits = byte & 0x7Fu;
  if (digits > (kLargest >> state.shift) || !AddWithin(state.value, digits << state.shift)) {
    return VarintStep::kTooLarge;
  }
  if ((byte & 0x80u) != 0) return VarintStep::kDone;
  // One more than the numbers of this many bytes can hold, so that the next byte starts on
  // numbers no shorter form has. Past 9 bytes that is beyond 64 bits.
  if (state.shift + 7 >= 64 || !AddWithin(state.value, std::uint64_t{1} << (state.shift + 7))) {
    return VarintStep::kTooLarge;
  }
  state.shift += 7;
  return VarintStep::kMore;
}

VarintRead DecodeVarint(std::string_view bytes) {
  VarintState state;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    switch (AddVarintByte(state, static_cast<unsigned char>(bytes[i]))) {
      case VarintStep::kDone:
        return {VarintStatus::kRead, state.value, i + 1};
      case VarintStep::kTooLarge:
        return {VarintStatus::kTooLarge, 0, i + 1};
      case VarintStep::kMore:
        break;
    }
  }
  return {VarintStatus::kCutShort, 0, bytes.size()};
}
