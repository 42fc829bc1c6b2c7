// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_APS_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_APS_BYTES_H_

// Builders of hand-made APS files of both variants.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/aps_walk.h"

inline constexpr std::size_t kApsBlockSize = std::size_t{1} << 16;

// value as width bytes, least significant first.
inline std::string LittleEndianBytes(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
  return bytes;
}

// An N64 header: type 1 with cart, type 0 without; description padded with spaces to 50.
inline std::string ApsN64Header(std::string_view description, std::uint32_t output_size,
                                const std::optional<ApsCart>& cart = std::nullopt) {
  std::string header = "APS10";
  header += cart ? '\x01' : '\x00';
  header += '\0';
  header += std::string(description).substr(0, 50);
  header.resize(57, ' ');
  if (cart) {
    header += static_cast<char>(cart->image_format);
    header += cart->cart_id.substr(0, 3);
    header.resize(61, '\0');
    for (int shift = 56; shift >= 0; shift -= 8) {
      header += static_cast<char>((cart->crc >> shift) & 0xFFu);
    }
    header += std::string(5, '\0');
  }
  return header + LittleEndianBytes(output_size, 4);
}

inline std::string ApsRecordBytes(std::uint32_t offset, std::string_view data) {
  return LittleEndianBytes(offset, 4) + static_cast<char>(data.size()) + std::string(data);
}

inline std::string ApsRunBytes(std::uint32_t offset, char byte, unsigned count) {
  return LittleEndianBytes(offset, 4) + '\0' + byte + static_cast<char>(count);
}

inline std::string ApsGbaHeader(std::uint32_t source_size, std::uint32_t target_size) {
  return "APS1" + LittleEndianBytes(source_size, 4) + LittleEndianBytes(target_size, 4);
}

// A block whose XOR bytes are xor_bytes followed by zeros.
inline std::string ApsBlockBytes(std::uint32_t offset, std::uint16_t source_crc,
                                 std::uint16_t target_crc, std::string_view xor_bytes = {}) {
  std::string block = LittleEndianBytes(offset, 4) + LittleEndianBytes(source_crc, 2) +
                      LittleEndianBytes(target_crc, 2) + std::string(xor_bytes);
  block.resize(8 + kApsBlockSize, '\0');
  return block;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_APS_BYTES_H_
