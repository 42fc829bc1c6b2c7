// SPDX-License-Identifier: MIT
#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

// The largest unit the amount reaches, with tenths cut off rather than rounded, so that a
// unit's last bytes never show as 1024 of it.
TEST(ByteAmount, LargestUnitReachedToATenth) {
  const struct {
    std::uint64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {kKiB, "1.0 KiB"},
      {kKiB + 511, "1.4 KiB"},
      {kKiB + 512, "1.5 KiB"},
      {kMiB - 1, "1023.9 KiB"},
      {kMiB, "1.0 MiB"},
      {5 * kGiB + 3 * kGiB / 10 + 1, "5.3 GiB"},
      {kGiB * 1024 * 3, "3.0 TiB"},
      {UINT64_MAX, "15.9 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ByteAmount(c.bytes), c.text) << c.bytes;
}

TEST(ProgressText, ScannedTotalPercentAndRate) {
  const struct {
    std::uint64_t scanned;
    std::uint64_t total;
    double seconds;
    std::string text;
  } cases[] = {
      {1288490189, 4 * kGiB, 0.5, "scanned 1.2 GiB of 4.0 GiB (30%), 2.4 GiB/s"},
      {0, 8 * kGiB, 1.0, "scanned 0 B of 8.0 GiB (0%), 0 B/s"},
      // Whole percents cut off: 100% only once every byte is scanned.
      {8 * kGiB - 1, 8 * kGiB, 4.0, "scanned 7.9 GiB of 8.0 GiB (99%), 1.9 GiB/s"},
      {8 * kGiB, 8 * kGiB, 4.0, "scanned 8.0 GiB of 8.0 GiB (100%), 2.0 GiB/s"},
      {3 * kMiB, 300 * kMiB, 2.0, "scanned 3.0 MiB of 300.0 MiB (1%), 1.5 MiB/s"},
      // No time gone yet: no rate.
      {kMiB, 2 * kMiB, 0.0, "scanned 1.0 MiB of 2.0 MiB (50%)"},
      {0, 0, 1.0, "scanned 0 B of 0 B (100%), 0 B/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressText(c.scanned, c.total, c.seconds), c.text) << c.scanned << " " << c.total;
  }
}

// On a narrow terminal the rate goes first, then the amounts; what is left is shown only
// whole, or not at all.
TEST(ProgressText, LongestFormThatFitsTheRoom) {
  const struct {
    std::size_t room;
    std::string text;
  } cases[] = {
      {120, "scanned 1.2 GiB of 4.0 GiB (30%), 2.4 GiB/s"},
      {43, "scanned 1.2 GiB of 4.0 GiB (30%), 2.4 GiB/s"},
      {42, "scanned 1.2 GiB of 4.0 GiB (30%)"},
      {32, "scanned 1.2 GiB of 4.0 GiB (30%)"},
      {31, "scanned 30%"},
      {11, "scanned 30%"},
      {10, ""},
      {0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressText(1288490189, 4 * kGiB, 0.5, c.room), c.text) << c.room;
  }
}

}  // namespace
