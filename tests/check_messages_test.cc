// SPDX-License-Identifier: MIT
#include "cli/check_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "bps_bytes.h"
#include "memory_bytes.h"

namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kQuarter = std::uint64_t{1} << 62;                    // the longest action
constexpr std::int64_t kFarthest = std::numeric_limits<std::int64_t>::max();  // a copy's reach

std::string BpsLine(const std::string& file) {
  MemoryBytes bytes(file);
  FileCheck check;
  check.format = PatchFormat::kBps;
  check.details = CheckBps(bytes);
  return CheckLine("p.bps", check);
}

std::string Joined(std::initializer_list<std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) joined += part;
  return joined;
}

TEST(BpsReason, NumbersAreTheTrueOnesAtTheEdgesOf64Bits) {
  const std::string largest = BpsHead(kLargest, kLargest);
  // Two source reads write 2^63 bytes; a target copy of 2 bytes from 2^63 - 1 then leaves the
  // target cursor at 2^63 + 1, from where the actions after it reach as far as they can.
  const std::string far_cursor =
      Joined({largest, SourceRead(kQuarter), SourceRead(kQuarter), TargetCopy(2, kFarthest)});
  const struct {
    const char* name;
    std::string file;
    std::string line;
  } cases[] = {
      {"a target copy from just past 2^64 - 1", Joined({far_cursor, TargetCopy(1, kFarthest)}),
       "p.bps: not a BPS patch: action 4 at byte 57 (a target copy of 1 byte) copies from a "
       "target offset that needs more than 64 bits, but only 9223372036854775810 bytes are "
       "written so far"},
      {"a target copy from 2^64 - 1", Joined({far_cursor, TargetCopy(1, kFarthest - 1)}),
       "p.bps: not a BPS patch: action 4 at byte 57 (a target copy of 1 byte) copies from "
       "target offset 18446744073709551615, but only 9223372036854775810 bytes are written so "
       "far"},
      {"a source copy from past 2^64 - 1",
       Joined({far_cursor, SourceCopy(2, kFarthest), SourceCopy(1, kFarthest)}),
       "p.bps: not a BPS patch: action 5 at byte 68 (a source copy of 1 byte) reads past the "
       "source's 18446744073709551615 bytes"},
      {"a copy back past offset 0",
       Joined({far_cursor, TargetCopy(1, -kFarthest), TargetCopy(1, -kFarthest)}),
       "p.bps: not a BPS patch: action 5 at byte 68 (a target copy of 1 byte) moves its cursor "
       "before the start"},
      {"an action past the largest target",
       Joined({largest, SourceRead(kQuarter), SourceRead(kQuarter), SourceRead(kQuarter),
               SourceRead(kQuarter)}),
       "p.bps: not a BPS patch: action 4 at byte 56 (a source read of 4611686018427387904 "
       "bytes) writes past the target's 18446744073709551615 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BpsLine(c.file), c.line);
  }
}

}  // namespace
