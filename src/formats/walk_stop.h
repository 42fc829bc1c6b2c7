// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_WALK_STOP_H_
#define PATCHSIEVE_FORMATS_WALK_STOP_H_

// Where the walk of a UPS or BPS patch stopped, in terms a message can name without reading
// the input again.

#include <cstdint>
#include <optional>

#include "formats/varint.h"

// The part of a patch that a walk was reading.
enum class PatchPart {
  kSourceSize,
  kTargetSize,
  kMetadataSize,
  kMetadata,
  kHunkSkip,    // the number of target bytes a UPS hunk leaves as they are
  kHunkData,    // a UPS hunk's XOR bytes and the 0 that closes them
  kActionWord,  // a BPS action's kind and length
  kCopyOffset,  // a BPS copy's relative offset
  kActionData,  // the bytes of a BPS target read
};

struct WalkStop {
  PatchPart part = PatchPart::kSourceSize;
  // Parts of a hunk or an action: which one, from 0, and the offset of its first byte.
  // Other parts: index is 0 and start is where the part starts.
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  // Where the part starts; for a number too large, the byte at which it overflows 64 bits.
  std::uint64_t at = 0;
  // For a part cut short by the end of the input: the bytes it needs from at, where its
  // length is known (metadata and a target read's bytes).
  std::optional<std::uint64_t> needed;

  bool operator==(const WalkStop&) const = default;
};

// The stop for a number at stop.at that could not be read: for one too large, at moves on to
// the byte at which it overflows.
inline WalkStop NumberStop(WalkStop stop, const VarintRead& number) {
  if (number.status == VarintStatus::kTooLarge) stop.at += number.length - 1;
  return stop;
}

#endif  // PATCHSIEVE_FORMATS_WALK_STOP_H_
