// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_CRC32_H_
#define PATCHSIEVE_FORMATS_CRC32_H_

// The CRC-32 that UPS and BPS patches carry: the IEEE one, reflected polynomial 0xEDB88320,
// initial value all ones and the result complemented, as zlib computes it.

#include <cstdint>
#include <string_view>

// The CRC-32 of what crc covers followed by bytes. A running CRC starts at 0, and
// Crc32Update(Crc32Update(0, a), b) == Crc32Update(0, a + b).
std::uint32_t Crc32Update(std::uint32_t crc, std::string_view bytes);

#endif  // PATCHSIEVE_FORMATS_CRC32_H_
