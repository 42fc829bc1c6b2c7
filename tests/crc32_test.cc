// SPDX-License-Identifier: MIT
#include "formats/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "reference_crc32.h"

namespace {

using namespace std::string_literals;

TEST(Crc32Update, GivesTheKnownValues) {
  const struct {
    std::string bytes;
    std::uint32_t crc;
  } cases[] = {
      {"", 0},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
      {std::string(32, '\xFF'), 0xFF6CAB0Bu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Crc32Update(0, c.bytes), c.crc) << c.bytes;
  }
}

std::string RandomBytes(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Every length up to a few times the 16 bytes taken at once, so that each length of the tail
// and each start within a block is met.
TEST(Crc32Update, AgreesWithTheBitwiseReferenceAtEveryLength) {
  std::mt19937 random(1);
  const std::string bytes = RandomBytes(random, 100);
  for (std::size_t start = 0; start < 17; ++start) {
    for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
      const std::string_view piece = std::string_view(bytes).substr(start, length);
      ASSERT_EQ(Crc32Update(0, piece), ReferenceCrc32(piece)) << start << "+" << length;
    }
  }
}

TEST(Crc32Update, RunsOnAcrossAnySplit) {
  std::mt19937 random(2);
  const std::string bytes = RandomBytes(random, 300);
  const std::uint32_t whole = ReferenceCrc32(bytes);
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    const std::string_view view = bytes;
    ASSERT_EQ(Crc32Update(Crc32Update(0, view.substr(0, split)), view.substr(split)), whole)
        << split;
  }
  // In many small pieces, as a walker feeds it.
  std::uint32_t running = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 7) {
    running = Crc32Update(running, std::string_view(bytes).substr(at, 7));
  }
  EXPECT_EQ(running, whole);
}

}  // namespace
