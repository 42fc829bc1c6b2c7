// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_DELTA_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_DELTA_BYTES_H_

// What the tests' UPS and BPS encoders share: the variable-length numbers and the footer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reference_crc32.h"

// value as a variable-length number: 7 bits a byte, least significant first, the last byte
// marked by its top bit, one taken off what is left after each byte but the last.
inline std::string VarintBytes(std::uint64_t value) {
  std::string bytes;
  for (;;) {
    const auto digits = static_cast<char>(value & 0x7Fu);
    value >>= 7;
    if (value == 0) {
      bytes.push_back(static_cast<char>(digits | '\x80'));
      return bytes;
    }
    bytes.push_back(digits);
    --value;
  }
}

// The number at offset of bytes, which moves past it; the bytes must hold a whole one.
inline std::uint64_t ReadVarintBytes(std::string_view bytes, std::size_t& offset) {
  std::uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[offset++]);
    value += static_cast<std::uint64_t>(byte & 0x7Fu) << shift;
    if ((byte & 0x80u) != 0) return value;
    value += std::uint64_t{1} << (shift + 7);
  }
}

inline std::string LittleEndianBytes(std::uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
  return bytes;
}

// body followed by a footer: the given source and target checksums, then the checksum of all
// that comes before it.
inline std::string WithFooter(std::string body, std::uint32_t source_crc,
                              std::uint32_t target_crc) {
  body += LittleEndianBytes(source_crc) + LittleEndianBytes(target_crc);
  return body + LittleEndianBytes(ReferenceCrc32(body));
}

// The patch checksum stored in file's last 4 bytes, least significant first.
inline std::uint32_t StoredCrc(std::string_view file) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(file[file.size() - 4 + i]))
             << (8 * i);
  }
  return value;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_DELTA_BYTES_H_
