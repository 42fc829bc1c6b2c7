// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_REFERENCE_CRC32_H_
#define PATCHSIEVE_TESTS_SUPPORT_REFERENCE_CRC32_H_

// The IEEE CRC-32 a bit at a time, as plain as it can be written: what the fast one is
// checked against, and what the tests' encoders put in the patches they make.

#include <cstdint>
#include <string_view>

inline std::uint32_t ReferenceCrc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_REFERENCE_CRC32_H_
