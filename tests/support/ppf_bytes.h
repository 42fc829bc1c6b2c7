// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_PPF_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_PPF_BYTES_H_

// A PPF encoder and applier of the tests' own, and builders of hand-made PPF files.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/ppf_walk.h"

inline std::string LittleEndianBytes(std::uint64_t value, std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// The header head describes: version, description (padded with spaces to 50 bytes), image
// size, image type and flags; a validation block of 1024 bytes where the version has one.
inline std::string PpfHeader(const PpfDetails& head) {
  std::string header = "PPF" + std::to_string(head.version * 10);
  header.push_back(static_cast<char>(head.version - 1));
  std::string description = head.description.substr(0, 50);
  description.resize(50, ' ');
  header += description;
  if (head.version == 2) header += LittleEndianBytes(head.image_size, 4);
  if (head.version == 3) {
    header.push_back(static_cast<char>(head.image_type));
    header.push_back(head.block_check ? '\1' : '\0');
    header.push_back(head.undo ? '\1' : '\0');
    header.push_back('\0');
  }
  if (head.version == 2 || head.block_check) {
    for (int i = 0; i < 1024; ++i) header.push_back(static_cast<char>(i * 7 + 3));
  }
  return header;
}

inline std::string PpfRecord(int version, std::uint64_t offset, std::string_view data,
                             std::string_view undo = {}) {
  return LittleEndianBytes(offset, version == 3 ? 8 : 4) + static_cast<char>(data.size()) +
         std::string(data) + std::string(undo);
}

// A FILE_ID.DIZ block holding text, with the length stored (that of text, unless given).
inline std::string PpfDiz(int version, std::string_view text,
                          std::optional<std::uint64_t> stored = std::nullopt) {
  return "@BEGIN_FILE_ID.DIZ" + std::string(text) + "@END_FILE_ID.DIZ" +
         LittleEndianBytes(stored.value_or(text.size()), version == 2 ? 4 : 2);
}

// The patch from source to target, of the same size, as a creator writes it: a record for
// each run of differing bytes, at most 255 of them each, with the source's bytes as undo
// bytes where head asks for them; then the FILE_ID.DIZ block, if any.
inline std::string EncodePpf(const PpfDetails& head, std::string_view source,
                             std::string_view target,
                             std::optional<std::string_view> diz = std::nullopt) {
  std::string patch = PpfHeader(head);
  for (std::size_t at = 0; at < target.size();) {
    if (source[at] == target[at]) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < target.size() && end - at < 255 && source[end] != target[end]) ++end;
    const std::string_view undo = head.undo ? source.substr(at, end - at) : std::string_view();
    patch += PpfRecord(head.version, at, target.substr(at, end - at), undo);
    at = end;
  }
  if (diz) patch += PpfDiz(head.version, *diz);
  return patch;
}

// What patch, made by EncodePpf or by hand and whole, makes of source.
inline std::string ApplyPpf(std::string_view source, std::string_view patch) {
  const int version = patch[3] - '0';
  const bool block = version == 2 || (version == 3 && patch[57] == 1);
  const bool undo = version == 3 && patch[58] == 1;
  const std::size_t offset_bytes = version == 3 ? 8 : 4;
  std::size_t at = (version == 1 ? 56 : 60) + (block ? 1024 : 0);
  std::string target(source);
  while (at < patch.size() && patch.compare(at, 18, "@BEGIN_FILE_ID.DIZ") != 0) {
    std::uint64_t offset = 0;
    for (std::size_t i = offset_bytes; i-- > 0;) {
      offset = (offset << 8) | static_cast<unsigned char>(patch[at + i]);
    }
    const auto count = static_cast<unsigned char>(patch[at + offset_bytes]);
    at += offset_bytes + 1;
    target.replace(static_cast<std::size_t>(offset), count, patch.substr(at, count));
    at += std::size_t{count} * (undo ? 2 : 1);
  }
  return target;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_PPF_BYTES_H_
