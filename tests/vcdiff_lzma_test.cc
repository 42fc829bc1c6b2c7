// SPDX-License-Identifier: MIT
#include "formats/vcdiff_lzma.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vcdiff_bytes.h"

namespace {

// Bytes that compress somewhat: few symbols, in runs.
std::string SomeBytes(std::size_t size) {
  std::mt19937 random(21);
  std::string bytes;
  while (bytes.size() < size)
    bytes += std::string(1 + random() % 9, static_cast<char>(random() % 5));
  bytes.resize(size);
  return bytes;
}

// Decodes stream given in pieces of in bytes, taking at most out bytes a call.
std::string Decoded(LzmaDecoder& decoder, std::string_view stream, std::size_t in,
                    std::size_t out) {
  std::string decoded;
  while (decoder.Status() == LzmaStatus::kGoing) {
    std::string_view piece = stream.substr(0, in);
    const bool last = piece.size() == stream.size();
    const std::string_view bytes = decoder.Decode(piece, last, out);
    EXPECT_LE(bytes.size(), out);
    decoded += bytes;
    stream.remove_prefix(stream.substr(0, in).size() - piece.size());
  }
  return decoded;
}

TEST(LzmaDecoder, HandsOutTheStreamInBoundedPiecesWhateverThePiecesItTakes) {
  const std::string bytes = SomeBytes(200000);
  const std::string stream = XzStream(bytes, LZMA_CHECK_CRC32);
  for (const std::size_t in : {std::size_t{1}, std::size_t{999}, stream.size()}) {
    for (const std::size_t out : {std::size_t{1}, std::size_t{5000}, kLzmaPiece + 1}) {
      if (in == 1 && out == 1) continue;  // slow, and no different
      SCOPED_TRACE(std::to_string(in) + " in, " + std::to_string(out) + " out");
      LzmaDecoder decoder;
      EXPECT_EQ(Decoded(decoder, stream, in, out), bytes);
      EXPECT_EQ(decoder.Status(), LzmaStatus::kEnded);
    }
  }
}

TEST(LzmaDecoder, NamesHowAStreamFails) {
  const std::string stream = XzStream(SomeBytes(5000));
  // A byte of the block changed, which its LZMA2 data or its CRC-32 show.
  std::string checked = XzStream(SomeBytes(5000), LZMA_CHECK_CRC32);
  checked[checked.size() / 2] ^= 0x01;
  const struct {
    const char* name;
    std::string stream;
    std::uint64_t memory_limit;
    LzmaStatus status;
  } cases[] = {
      {"not xz",
       "\xFD"
       "7zXY" +
           stream.substr(5),
       kLzmaMemoryLimit, LzmaStatus::kCorrupt},
      {"block changed", checked, kLzmaMemoryLimit, LzmaStatus::kCorrupt},
      {"cut short", stream.substr(0, stream.size() - 1), kLzmaMemoryLimit, LzmaStatus::kCutShort},
      {"no bytes", "", kLzmaMemoryLimit, LzmaStatus::kCutShort},
      {"too little memory", stream, std::uint64_t{64} << 10, LzmaStatus::kNeedsMemory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LzmaDecoder decoder(c.memory_limit);
    Decoded(decoder, c.stream, 100, kLzmaPiece);
    EXPECT_EQ(decoder.Status(), c.status);
  }
}

}  // namespace
