// SPDX-License-Identifier: MIT
#include "formats/byte_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "delta_bytes.h"
#include "memory_bytes.h"
#include "reference_crc32.h"

namespace {

using namespace std::string_literals;

// Pieces that split every part of a read, and one that never does.
constexpr std::size_t kPieces[] = {1, 2, 7, 4096, std::numeric_limits<std::size_t>::max()};

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() % 5);  // zeros are frequent
  return bytes;
}

TEST(ByteReader, PassesEachByteInOrderAndKeepsTheirCrc) {
  const std::string bytes = RandomBytes(10000, 1);
  for (const std::size_t piece : kPieces) {
    SCOPED_TRACE(piece);
    MemoryBytes input(bytes, piece);
    ByteReader reader(input, 3, ReaderCrc::kOn);
    std::string passed;
    // A byte, a skip, a scan to a 0 and a peek, over and over, each crossing pieces.
    while (reader.Left() > 0) {
      const std::uint64_t at = reader.Offset();
      const std::string_view peeked = reader.Peek(12);
      ASSERT_EQ(peeked, std::string_view(bytes).substr(static_cast<std::size_t>(at), 12));
      ASSERT_EQ(reader.Offset(), at);
      passed += static_cast<char>(*reader.NextByte());
      const std::uint64_t skip = std::min<std::uint64_t>(reader.Left(), 9);
      ASSERT_TRUE(reader.Skip(skip));
      passed += bytes.substr(static_cast<std::size_t>(at + 1), static_cast<std::size_t>(skip));
      const std::uint64_t before_scan = reader.Offset();
      reader.SkipThroughZero(100);
      passed += bytes.substr(static_cast<std::size_t>(before_scan),
                             static_cast<std::size_t>(reader.Offset() - before_scan));
    }
    EXPECT_EQ(passed, bytes.substr(3));
    EXPECT_EQ(reader.Crc(), ReferenceCrc32(passed));
    EXPECT_FALSE(reader.NextByte());
    EXPECT_EQ(reader.Peek(5), "");
  }
}

TEST(ByteReader, SkipsNothingWhenTooFewBytesAreLeft) {
  for (const std::size_t piece : kPieces) {
    MemoryBytes input("abcdef", piece);
    ByteReader reader(input, 1, ReaderCrc::kOn);
    EXPECT_FALSE(reader.Skip(6)) << piece;
    EXPECT_EQ(reader.Offset(), 1u);
    EXPECT_TRUE(reader.Skip(5)) << piece;
    EXPECT_EQ(reader.Left(), 0u);
    EXPECT_EQ(reader.Crc(), ReferenceCrc32("bcdef"));
  }
}

TEST(ByteReader, FindsAZeroOnlyWithinTheMostBytesAllowed) {
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t most;
    ZeroScan scan;
    std::uint64_t before;  // kFound
    std::uint64_t offset;  // after the scan
  } cases[] = {
      {"zero first", "\0abc"s, 0, ZeroScan::kFound, 0, 1},
      {"as many bytes as allowed", "abc\0d"s, 3, ZeroScan::kFound, 3, 4},
      {"one byte more than allowed", "abcd\0"s, 3, ZeroScan::kTooMany, 0, 4},
      {"none allowed", "a\0"s, 0, ZeroScan::kTooMany, 0, 1},
      {"no zero", "abcdef"s, 100, ZeroScan::kEnd, 0, 6},
      {"no bytes", ""s, 5, ZeroScan::kEnd, 0, 0},
      {"any number allowed", "abcdef\0"s, std::numeric_limits<std::uint64_t>::max(),
       ZeroScan::kFound, 6, 7},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      MemoryBytes input(c.bytes, piece);
      ByteReader reader(input, 0, ReaderCrc::kOn);
      const ZeroScanResult result = reader.SkipThroughZero(c.most);
      EXPECT_EQ(result.scan, c.scan);
      if (c.scan == ZeroScan::kFound) {
        EXPECT_EQ(result.before, c.before);
      }
      EXPECT_EQ(reader.Offset(), c.offset);
      EXPECT_EQ(reader.Crc(), ReferenceCrc32(c.bytes.substr(0, c.offset)));
    }
  }
}

TEST(ByteReader, ReadsNumbersAcrossPieces) {
  const std::string bytes = VarintBytes(0) + VarintBytes(300) +
                            VarintBytes(std::numeric_limits<std::uint64_t>::max()) +
                            std::string(10, '\0') + "\x00\x00"s;
  for (const std::size_t piece : kPieces) {
    SCOPED_TRACE(piece);
    MemoryBytes input(bytes, piece);
    ByteReader reader(input, 0, ReaderCrc::kOff);
    EXPECT_EQ(reader.NextVarint(), (VarintRead{VarintStatus::kRead, 0, 1}));
    EXPECT_EQ(reader.NextVarint(), (VarintRead{VarintStatus::kRead, 300, 2}));
    EXPECT_EQ(reader.NextVarint(),
              (VarintRead{VarintStatus::kRead, std::numeric_limits<std::uint64_t>::max(), 10}));
    EXPECT_EQ(reader.NextVarint(), (VarintRead{VarintStatus::kTooLarge, 0, 10}));
    EXPECT_EQ(reader.NextVarint(), (VarintRead{VarintStatus::kCutShort, 0, 2}));
    EXPECT_EQ(reader.Offset(), bytes.size());
  }
}

// An input that hands out far fewer bytes than its size says.
class ShortInput final : public InputBytes {
 public:
  std::uint64_t Size() const override { return 1000; }
  std::string_view Read(std::uint64_t offset, std::size_t length) override {
    const std::string_view bytes = "abcdefghij";
    return offset < bytes.size() ? bytes.substr(static_cast<std::size_t>(offset), length) : "";
  }
};

TEST(ByteReader, TakesAnInputThatStopsHandingOutBytesToEndThere) {
  ShortInput input;
  ByteReader reader(input, 0, ReaderCrc::kOn);
  EXPECT_EQ(reader.SkipThroughZero(5000).scan, ZeroScan::kEnd);
  EXPECT_EQ(reader.Offset(), 10u);
  EXPECT_EQ(reader.Left(), 0u);
  EXPECT_FALSE(reader.NextByte());
  EXPECT_EQ(reader.Crc(), ReferenceCrc32("abcdefghij"));
  ByteReader peeking(input, 4, ReaderCrc::kOn);
  EXPECT_EQ(peeking.Peek(100), "efghij");
  EXPECT_EQ(peeking.Left(), 6u);
  EXPECT_FALSE(peeking.Skip(7));
}

// Records the longest read it is asked for.
class LongestReadBytes final : public InputBytes {
 public:
  explicit LongestReadBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::string_view Read(std::uint64_t offset, std::size_t length) override {
    longest_ = std::max(longest_, length);
    return bytes_.substr(static_cast<std::size_t>(offset), length);
  }
  std::size_t Longest() const { return longest_; }

 private:
  std::string_view bytes_;
  std::size_t longest_ = 0;
};

TEST(ByteReader, AsksForNoMoreThanTheLongestReadAllowed) {
  const std::string bytes(3 * kMaxInputRead + 5, 'x');
  LongestReadBytes input(bytes);
  ByteReader reader(input, 0, ReaderCrc::kOn);
  ASSERT_TRUE(reader.Skip(bytes.size() - 3));
  EXPECT_EQ(reader.Peek(8), "xxx");
  EXPECT_EQ(reader.Crc(), ReferenceCrc32(std::string_view(bytes).substr(0, bytes.size() - 3)));
  EXPECT_EQ(input.Longest(), kMaxInputRead);
}

}  // namespace
