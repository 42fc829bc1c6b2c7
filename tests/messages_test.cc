// SPDX-License-Identifier: MIT
#include "cli/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "os/system.h"

namespace {

// The status line's name part, which any of "\\", "/" and ":" ends on every platform.
TEST(NamePart, TakesWhatFollowsTheLastSeparator) {
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"game.bin", "game.bin"},
      {"C:\\data\\game.bin", "game.bin"},
      {"roms/snes/game.bin", "game.bin"},
      {"C:game.bin", "game.bin"},
      {"a\\b/c:d", "d"},
      {"mixed/dir\\file", "file"},
      {"ends/with/", ""},
      {"C:", ""},
      {"", ""},
      {"/", ""},
      {"we]ird name.bin", "we]ird name.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(NamePart(c.path, "\\/:"), c.name) << c.path;
}

TEST(CandidateLine, UsesPlainDecimalPositionsCountedFromOne) {
  EXPECT_EQ(CandidateLine({0, 5}), "found IPS from 1 to 6");
  EXPECT_EQ(CandidateLine({2147483647, 4294967300}), "found IPS from 2147483648 to 4294967301");
}

}  // namespace
