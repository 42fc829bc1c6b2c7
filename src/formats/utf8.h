// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_UTF8_H_
#define PATCHSIEVE_FORMATS_UTF8_H_

#include <cstddef>
#include <string_view>

// The length of the UTF-8 sequence at the start of bytes, or 0 when it is not one: overlong
// forms, surrogates and code points past U+10FFFF are not UTF-8 either.
inline std::size_t Utf8SequenceLength(std::string_view bytes) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t at = 2; at < length; ++at) {
    if (byte(at) < 0x80 || byte(at) > 0xBF) return 0;
  }
  return length;
}

#endif  // PATCHSIEVE_FORMATS_UTF8_H_
