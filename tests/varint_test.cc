// SPDX-License-Identifier: MIT
#include "formats/varint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "delta_bytes.h"

namespace {

using namespace std::string_literals;

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

TEST(DecodeVarint, ReadsEachLengthOfNumber) {
  const struct {
    std::string bytes;
    std::uint64_t value;
    std::size_t length;
  } cases[] = {
      {"\x80"s, 0, 1},
      {"\x81"s, 1, 1},
      {"\xFF"s, 127, 1},
      // The second byte starts where one byte stops: 128, not 0 again.
      {"\x00\x80"s, 128, 2},
      {"\x7F\x80"s, 255, 2},
      {"\x7F\xFF"s, 128 + 127 + (127 << 7), 2},
      {"\x00\x00\x80"s, 128 + (1 << 14), 3},
      {"\x81zz"s, 1, 1},  // what follows the number is left alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(DecodeVarint(c.bytes), (VarintRead{VarintStatus::kRead, c.value, c.length}));
  }
}

TEST(DecodeVarint, ReadsWhatTheEncoderWritesUpTo64Bits) {
  for (const std::uint64_t value :
       {std::uint64_t{0}, std::uint64_t{127}, std::uint64_t{128}, std::uint64_t{16511},
        std::uint64_t{16512}, std::uint64_t{1} << 32, kLargest / 2, kLargest - 1, kLargest}) {
    const std::string bytes = VarintBytes(value);
    EXPECT_EQ(DecodeVarint(bytes), (VarintRead{VarintStatus::kRead, value, bytes.size()})) << value;
  }
  EXPECT_EQ(VarintBytes(kLargest).size(), 10u);
}

TEST(DecodeVarint, RefusesNumbersPast64Bits) {
  std::string largest = VarintBytes(kLargest);
  std::string one_more = largest;
  ++one_more.back();  // the tenth byte's digits go from 1 to 2
  const struct {
    const char* name;
    std::string bytes;
    std::size_t length;  // up to and including the byte at which it overflows
  } cases[] = {
      {"one past the largest", one_more, 10},
      {"a tenth byte that is not the last", largest.substr(0, 9) + '\x01', 10},
      {"ten zero bytes", std::string(10, '\0') + '\x80', 10},
      // Every digit set: what the ninth byte's continuation adds no longer fits.
      {"all digits set", std::string(9, '\x7F') + '\xFF', 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeVarint(c.bytes), (VarintRead{VarintStatus::kTooLarge, 0, c.length}));
  }
}

TEST(DecodeVarint, SaysWhenTheBytesEndFirst) {
  for (const std::string& bytes : {""s, "\x00"s, "\x7F\x7F\x7F"s, std::string(9, '\0')}) {
    EXPECT_EQ(DecodeVarint(bytes), (VarintRead{VarintStatus::kCutShort, 0, bytes.size()}))
        << testing::PrintToString(bytes);
  }
}

}  // namespace
