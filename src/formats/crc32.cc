// SPDX-License-Identifier: MIT
#include "formats/crc32.h"

#include <array>
#include <cstddef>

namespace {

// Slicing by 16: table k holds the CRC of a byte followed by k zero bytes, so that 16 input
// bytes fold into the CRC with 16 independent look-ups. On a 2.6 GHz x86-64 it runs at
// 2.6 GiB/s (bench/crc_benchmark.cc), a third faster than slicing by 8 did there and 20
// times the bitwise loop.
constexpr std::size_t kSlice = 16;
using Tables = std::array<std::array<std::uint32_t, 256>, kSlice>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    tables[0][byte] = crc;
  }
  for (std::size_t k = 1; k < kSlice; ++k) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint32_t previous = tables[k - 1][byte];
      tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFFu];
    }
  }
  return tables;
}

constexpr Tables kTables = MakeTables();

// Four bytes, least significant first, whatever the processor's byte order.
std::uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The look-ups for the four bytes of word, the first of them advanced by first_table zero
// bytes more than the last.
std::uint32_t FoldWord(std::uint32_t word, std::size_t first_table) {
  return kTables[first_table][word & 0xFFu] ^ kTables[first_table - 1][(word >> 8) & 0xFFu] ^
         kTables[first_table - 2][(word >> 16) & 0xFFu] ^ kTables[first_table - 3][word >> 24];
}

}  // namespace

std::uint32_t Crc32Update(std::uint32_t crc, std::string_view bytes) {
  std::uint32_t value = ~crc;
  const auto* next = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  for (; left >= kSlice; next += kSlice, left -= kSlice) {
    value = FoldWord(value ^ LittleEndian32(next), 15) ^ FoldWord(LittleEndian32(next + 4), 11) ^
            FoldWord(LittleEndian32(next + 8), 7) ^ FoldWord(LittleEndian32(next + 12), 3);
  }
  // Walkers often feed a few bytes at a time, such as the 8 before a footer's checksum.
  if (left >= 8) {
    value = FoldWord(value ^ LittleEndian32(next), 7) ^ FoldWord(LittleEndian32(next + 4), 3);
    next += 8;
    left -= 8;
  }
  for (; left > 0; ++next, --left) value = kTables[0][(value ^ *next) & 0xFFu] ^ (value >> 8);
  return ~value;
}
