// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_PATCH_NUMBERS_H_
#define PATCHSIEVE_FORMATS_PATCH_NUMBERS_H_

// The numbers UPS and BPS walks read, and how a number that cannot be read ends the walk:
// both checks have the verdicts kNumberTooLarge and kCutShort and a stop.

#include <cstdint>
#include <optional>

#include "formats/byte_reader.h"
#include "formats/varint.h"
#include "formats/walk_stop.h"

// Sets the verdict and stop of check for a number that could not be read.
template <typename Check>
void NumberFault(const VarintRead& number, const WalkStop& stop, Check& check) {
  using Verdict = decltype(check.verdict);
  check.verdict =
      number.status == VarintStatus::kTooLarge ? Verdict::kNumberTooLarge : Verdict::kCutShort;
  check.stop = NumberStop(stop, number);
}

// Reads one of the sizes of the header; false, with the verdict set, when it cannot.
template <typename Check>
bool ReadSize(ByteReader& reader, PatchPart part, std::uint64_t& size, Check& check) {
  const std::uint64_t start = reader.Offset();
  const VarintRead number = reader.NextVarint();
  if (number.status == VarintStatus::kRead) {
    size = number.value;
    return true;
  }
  NumberFault(number, {part, 0, start, start, std::nullopt}, check);
  return false;
}

#endif  // PATCHSIEVE_FORMATS_PATCH_NUMBERS_H_
