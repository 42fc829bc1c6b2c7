// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_BIG_ENDIAN_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_BIG_ENDIAN_BYTES_H_

// The big-endian numbers of IPS and IPS32 patches, for the tests' builders and encoder.

#include <cstdint>
#include <string>

// value as width bytes, most significant first.
inline std::string BigEndianBytes(std::uint64_t value, int width) {
  std::string bytes;
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<char>((value >> shift) & 0xFFu));
  }
  return bytes;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_BIG_ENDIAN_BYTES_H_
