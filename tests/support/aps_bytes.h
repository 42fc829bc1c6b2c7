// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_APS_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_APS_BYTES_H_

// APS encoders and appliers of the tests' own, for both variants, and builders of hand-made
// APS files.

#include <algorithm>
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

// The CRC-16 the GBA encoder stores: polynomial 0x1021, from 0xFFFF, bits most significant
// first.
inline std::uint16_t ApsCrc16(std::string_view bytes) {
  unsigned crc = 0xFFFF;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned>(static_cast<unsigned char>(byte)) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1;
  }
  return static_cast<std::uint16_t>(crc & 0xFFFFu);
}

inline char ApsByteOrZero(std::string_view bytes, std::size_t at) {
  return at < bytes.size() ? bytes[at] : '\0';
}

// How many bytes from at of target repeat the one at at, up to most.
inline std::size_t RepeatsAt(std::string_view target, std::size_t at, std::size_t most) {
  std::size_t count = 1;
  while (count < most && at + count < target.size() && target[at + count] == target[at]) ++count;
  return count;
}

// The N64 patch from source to target: for each stretch of differing bytes, run-length records
// for 8 or more of one byte, records of up to 255 bytes for the rest.
inline std::string EncodeApsN64(std::string_view source, std::string_view target,
                                std::string_view description,
                                const std::optional<ApsCart>& cart = std::nullopt) {
  constexpr std::size_t kShortestRun = 8;
  std::string patch = ApsN64Header(description, static_cast<std::uint32_t>(target.size()), cart);
  const auto differs = [&](std::size_t at) { return ApsByteOrZero(source, at) != target[at]; };
  for (std::size_t at = 0; at < target.size();) {
    if (!differs(at)) {
      ++at;
      continue;
    }
    const std::size_t repeats = RepeatsAt(target, at, 255);
    if (repeats >= kShortestRun) {
      patch +=
          ApsRunBytes(static_cast<std::uint32_t>(at), target[at], static_cast<unsigned>(repeats));
      at += repeats;
      continue;
    }
    std::size_t end = at;
    while (end < target.size() && end - at < 255 && differs(end) &&
           RepeatsAt(target, end, kShortestRun) < kShortestRun) {
      ++end;
    }
    patch += ApsRecordBytes(static_cast<std::uint32_t>(at), target.substr(at, end - at));
    at = end;
  }
  return patch;
}

// What an N64 patch, whole and valid, makes of source.
inline std::string ApplyApsN64(std::string_view source, std::string_view patch) {
  const std::size_t header = patch[5] == '\x01' ? 78 : 61;
  std::size_t size = 0;
  for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(patch[header - 4 + i]);
  std::string target(source);
  target.resize(size, '\0');
  for (std::size_t at = header; at < patch.size();) {
    std::size_t offset = 0;
    for (int i = 3; i >= 0; --i) offset = offset << 8 | static_cast<unsigned char>(patch[at + i]);
    const auto length = static_cast<unsigned char>(patch[at + 4]);
    if (length == 0) {
      target.replace(offset, static_cast<unsigned char>(patch[at + 6]),
                     static_cast<unsigned char>(patch[at + 6]), patch[at + 5]);
      at += 7;
    } else {
      target.replace(offset, length, patch.substr(at + 5, length));
      at += 5 + length;
    }
  }
  return target;
}

inline std::string ApsBlockOf(std::string_view bytes, std::size_t offset) {
  std::string block(kApsBlockSize, '\0');
  for (std::size_t i = 0; i < kApsBlockSize; ++i) block[i] = ApsByteOrZero(bytes, offset + i);
  return block;
}

// The GBA patch from source to target: a block for each 64 KiB in which they differ, over the
// larger size; the CRC-16s are those of each file's 64 KiB there, read as if zeros followed it.
inline std::string EncodeApsGba(std::string_view source, std::string_view target) {
  std::string patch = ApsGbaHeader(static_cast<std::uint32_t>(source.size()),
                                   static_cast<std::uint32_t>(target.size()));
  const std::size_t larger = std::max(source.size(), target.size());
  for (std::size_t offset = 0; offset < larger; offset += kApsBlockSize) {
    const std::string from = ApsBlockOf(source, offset);
    const std::string to = ApsBlockOf(target, offset);
    if (from == to) continue;
    std::string xor_bytes(kApsBlockSize, '\0');
    for (std::size_t i = 0; i < kApsBlockSize; ++i)
      xor_bytes[i] = static_cast<char>(from[i] ^ to[i]);
    patch +=
        ApsBlockBytes(static_cast<std::uint32_t>(offset), ApsCrc16(from), ApsCrc16(to), xor_bytes);
  }
  return patch;
}

// What a GBA patch, whole and valid, makes of source.
inline std::string ApplyApsGba(std::string_view source, std::string_view patch) {
  const auto number = [&](std::size_t at) {
    std::size_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(patch[at + i]);
    return value;
  };
  const std::size_t target_size = number(8);
  std::string target(source);
  target.resize(std::max({source.size(), target_size}) + kApsBlockSize, '\0');
  for (std::size_t at = 12; at + 8 + kApsBlockSize <= patch.size(); at += 8 + kApsBlockSize) {
    const std::size_t offset = number(at);
    for (std::size_t i = 0; i < kApsBlockSize; ++i)
      target[offset + i] = static_cast<char>(target[offset + i] ^ patch[at + 8 + i]);
  }
  target.resize(target_size);
  return target;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_APS_BYTES_H_
