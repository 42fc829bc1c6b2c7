// SPDX-License-Identifier: MIT
#include "formats/zero_run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

std::size_t PlainZeroRun(const char* bytes, std::size_t length) {
  std::size_t at = 0;
  while (at < length && bytes[at] == 0) ++at;
  return at;
}

// Lengths around the blocks' edges, the first byte that is not zero anywhere in them or none,
// and the bytes at every alignment.
TEST(ZeroRun, CountsTheZerosUpToTheFirstByteThatIsNot) {
  const std::size_t lengths[] = {0, 1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 200, 1000, 4099};
  for (const std::size_t length : lengths) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      for (std::size_t first = 0; first <= length; first += first < 130 ? 1 : 97) {
        for (const char other : {'\x01', '\x80', 'P'}) {
          std::string bytes(offset + length + 1, '\0');
          if (first < length) bytes[offset + first] = other;
          bytes[offset + length] = 'x';  // past the end: never counted
          SCOPED_TRACE(testing::Message()
                       << length << " bytes at " << offset << ", " << first << " zeros");
          const std::size_t plain = PlainZeroRun(bytes.data() + offset, length);
          ASSERT_EQ(ZeroRun(bytes.data() + offset, length), plain);
          ASSERT_EQ(ZeroRunByWords(bytes.data() + offset, length), plain);
        }
      }
    }
  }
}

// Bytes that are not zero after the first one that is not change nothing.
TEST(ZeroRun, StopsAtTheFirstOfManyBytesThatAreNot) {
  std::string bytes(300, '\0');
  for (std::size_t at = 150; at < bytes.size(); at += 3) bytes[at] = '\xFF';
  for (const auto run : {ZeroRun, ZeroRunByWords}) {
    EXPECT_EQ(run(bytes.data(), bytes.size()), 150u);
    EXPECT_EQ(run(bytes.data() + 151, bytes.size() - 151), 2u);
  }
}

}  // namespace
