// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_PATCH_FOOTER_H_
#define PATCHSIEVE_FORMATS_PATCH_FOOTER_H_

// The 12 bytes that end UPS and BPS patches: the CRC-32s of the source, of the target and of
// the patch itself (every byte before its last 4), each little-endian.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/byte_reader.h"

inline constexpr std::size_t kFooterBytes = 12;

struct PatchFooter {
  std::uint32_t source_crc = 0;
  std::uint32_t target_crc = 0;
  std::uint32_t patch_crc = 0;  // as stored

  bool operator==(const PatchFooter&) const = default;
};

struct FooterRead {
  PatchFooter footer;
  // The CRC-32 of the patch's bytes: what the reader passed and the footer's first 8 bytes.
  std::uint32_t computed_crc = 0;
};

// The 4 bytes of bytes at offset, little-endian.
std::uint32_t LittleEndian32(std::string_view bytes, std::size_t offset);

// The 12 bytes at the reader's offset as a footer, for a reader that keeps the CRC and
// started at the patch's first byte; nullopt when fewer are left. Passes nothing.
std::optional<FooterRead> ReadFooter(ByteReader& reader);

#endif  // PATCHSIEVE_FORMATS_PATCH_FOOTER_H_
