// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_IPS_BYTES_H_
#define PATCHSIEVE_TESTS_IPS_BYTES_H_

// Builds the bytes of IPS patches for the tests.

#include <cstdint>
#include <string>
#include <string_view>

#include "big_endian_bytes.h"

// A record that writes data at offset; data must not be empty.
inline std::string Record(std::uint32_t offset, std::string_view data) {
  return BigEndianBytes(offset, 3) + BigEndianBytes(static_cast<std::uint32_t>(data.size()), 2) +
         std::string(data);
}

// A run-length record that writes count copies of fill at offset.
inline std::string RunLength(std::uint32_t offset, std::uint16_t count, char fill) {
  return BigEndianBytes(offset, 3) + BigEndianBytes(0, 2) + BigEndianBytes(count, 2) + fill;
}

inline std::string Patch(std::string_view records) {
  return "PATCH" + std::string(records) + "EOF";
}

#endif  // PATCHSIEVE_TESTS_IPS_BYTES_H_
