// SPDX-License-Identifier: MIT
#include "formats/patch_footer.h"

#include <string_view>

#include "formats/crc32.h"

// Decodes the three checksums that end a patch and extends the reader's running CRC over the two
// that the patch's own CRC covers, peeking so that the reader stays where it was.
std::uint32_t LittleEndian32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

std::optional<FooterRead> ReadFooter(ByteReader& reader) {
  if (reader.Left() < kFooterBytes) return std::nullopt;
  const std::uint32_t before = reader.Crc();
  const std::string_view bytes = reader.Peek(kFooterBytes);
  if (bytes.size() < kFooterBytes) return std::nullopt;
  FooterRead read;
  read.footer = {LittleEndian32(bytes, 0), LittleEndian32(bytes, 4), LittleEndian32(bytes, 8)};
  // The stored patch CRC does not cover itself, so 8 of the 12 bytes go in.
  read.computed_crc = Crc32Update(before, bytes.substr(0, 8));
  return read;
}
