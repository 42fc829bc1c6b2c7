// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_UPS_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_UPS_BYTES_H_

// A UPS encoder and applier of the tests' own, and builders of hand-made UPS files.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "delta_bytes.h"
#include "reference_crc32.h"

inline std::string UpsHead(std::uint64_t source_size, std::uint64_t target_size) {
  return "UPS1" + VarintBytes(source_size) + VarintBytes(target_size);
}

// A hunk: skip bytes left as they are, then xor (no 0 among them) and the closing 0.
inline std::string UpsHunk(std::uint64_t skip, std::string_view xor_bytes) {
  return VarintBytes(skip) + std::string(xor_bytes) + '\0';
}

// The byte at offset, or 0 past the end: UPS reads both files as if zeros followed them.
inline unsigned char ByteOrZero(std::string_view bytes, std::size_t offset) {
  return offset < bytes.size() ? static_cast<unsigned char>(bytes[offset]) : 0;
}

// The patch from source to target: one hunk for each run of differing bytes, over the
// larger of the two sizes, so that a hunk's closing 0 may fall just past it.
inline std::string EncodeUps(std::string_view source, std::string_view target) {
  const std::size_t larger = std::max(source.size(), target.size());
  std::string patch = UpsHead(source.size(), target.size());
  const auto difference = [&](std::size_t offset) {
    return static_cast<char>(ByteOrZero(source, offset) ^ ByteOrZero(target, offset));
  };
  std::size_t hunk_start = 0;  // just past the previous hunk's closing 0
  for (std::size_t offset = 0; offset < larger;) {
    if (difference(offset) == 0) {
      ++offset;
      continue;
    }
    patch += VarintBytes(offset - hunk_start);
    for (; offset < larger && difference(offset) != 0; ++offset) patch += difference(offset);
    patch += '\0';
    hunk_start = ++offset;
  }
  return WithFooter(patch, ReferenceCrc32(source), ReferenceCrc32(target));
}

// What patch, made by EncodeUps or by hand and valid, makes of source.
inline std::string ApplyUps(std::string_view source, std::string_view patch) {
  std::size_t offset = 4;
  const std::uint64_t source_size = ReadVarintBytes(patch, offset);
  const std::uint64_t target_size = ReadVarintBytes(patch, offset);
  std::string target(source);
  target.resize(static_cast<std::size_t>(std::max(source_size, target_size)) + 1, '\0');
  std::size_t output = 0;
  while (offset < patch.size() - 12) {
    output += static_cast<std::size_t>(ReadVarintBytes(patch, offset));
    for (char byte; (byte = patch[offset++]) != '\0'; ++output) {
      target[output] = static_cast<char>(target[output] ^ byte);
    }
    ++output;
  }
  target.resize(static_cast<std::size_t>(target_size));
  return target;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_UPS_BYTES_H_
