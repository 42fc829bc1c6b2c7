// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_IPS32_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_IPS32_BYTES_H_

// Builds the bytes of IPS32 patches for the tests.

#include <cstdint>
#include <string>
#include <string_view>

inline std::string BigEndian32Bytes(std::uint32_t value, int width) {
  std::string bytes;
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<char>((value >> shift) & 0xFFu));
  }
  return bytes;
}

// A record that writes data at offset; data must not be empty.
inline std::string Record32(std::uint32_t offset, std::string_view data) {
  return BigEndian32Bytes(offset, 4) +
         BigEndian32Bytes(static_cast<std::uint32_t>(data.size()), 2) + std::string(data);
}

// A run-length record that writes count copies of fill at offset.
inline std::string RunLength32(std::uint32_t offset, std::uint16_t count, char fill) {
  return BigEndian32Bytes(offset, 4) + BigEndian32Bytes(0, 2) + BigEndian32Bytes(count, 2) + fill;
}

inline std::string Ips32Patch(std::string_view records) {
  return "IPS32" + std::string(records) + "EEOF";
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_IPS32_BYTES_H_
