// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_ZERO_RUN_H_
#define PATCHSIEVE_FORMATS_ZERO_RUN_H_

// How many zero bytes lead a stretch of bytes, at the speed of reading them: disk images hold
// runs of zeros many megabytes long.

#include <cstddef>
#include <cstdint>
#include <cstring>

// The zero bytes from bytes on, of length bytes there, up to the first that is not.
inline std::size_t ZeroRun(const char* bytes, std::size_t length) {
  // Blocks of eight words ORed together, a test per block, which the compiler turns into
  // vector loads; the block with a byte that is not zero is looked at byte by byte.
  constexpr std::size_t kWords = 8;
  constexpr std::size_t kBlock = kWords * sizeof(std::uint64_t);
  std::size_t at = 0;
  for (; length - at >= kBlock; at += kBlock) {
    std::uint64_t words[kWords];
    std::memcpy(words, bytes + at, kBlock);
    std::uint64_t any = 0;
    for (const std::uint64_t word : words) any |= word;
    if (any != 0) break;
  }
  while (at < length && bytes[at] == 0) ++at;
  return at;
}

#endif  // PATCHSIEVE_FORMATS_ZERO_RUN_H_
