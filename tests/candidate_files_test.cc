// SPDX-License-Identifier: MIT
#include "carve/candidate_files.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// The name counts positions from 1, as the lines do, from the offsets counted from 0.
TEST(CandidateFileName, AppendsBothPositionsToTheWholePath) {
  EXPECT_EQ(CandidateFileName("C:\\roms\\game.bin", {16, 979}), "C:\\roms\\game.bin.17to980.ips");
  EXPECT_EQ(CandidateFileName("in.bin", {2, 11}), "in.bin.3to12.ips");
  EXPECT_EQ(CandidateFileName("dir/x", {0, 5}), "dir/x.1to6.ips");
  EXPECT_EQ(CandidateFileName("big.img", {2999999999, 3000000099}),
            "big.img.3000000000to3000000100.ips");
  EXPECT_EQ(PositionText(std::uint64_t{1} << 40), "1099511627777");
}

// The separator keeps names apart that plain concatenation of the digits would merge.
TEST(CandidateFileName, DiffersForCandidatesWithTheSameDigits) {
  EXPECT_NE(CandidateFileName("f", {1, 23}), CandidateFileName("f", {12, 3}));
}

// A whole candidate's bytes, as one piece or cut anywhere, match its ends; a piece with any
// byte of "PATCH" or "EOF" changed does not, nor one past the candidate's end.
TEST(MatchesCandidateEnds, ChecksTheHeaderAndTrailerBytesOfAnyPiece) {
  EXPECT_EQ(CandidateLength({2, 11}), 12u);
  for (const std::string whole : {"PATCHEOF", "PATCHxEOFyEOF"}) {
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      EXPECT_TRUE(MatchesCandidateEnds(whole.substr(0, cut), 0, whole.size())) << whole << cut;
      EXPECT_TRUE(MatchesCandidateEnds(whole.substr(cut), cut, whole.size())) << whole << cut;
    }
    for (std::size_t changed = 0; changed < whole.size(); ++changed) {
      std::string bytes = whole;
      bytes[changed] = '?';
      const bool in_an_end = changed < 5 || changed >= whole.size() - 3;
      EXPECT_EQ(MatchesCandidateEnds(bytes, 0, whole.size()), !in_an_end) << bytes;
      EXPECT_EQ(
          MatchesCandidateEnds(std::string_view(bytes).substr(changed, 1), changed, whole.size()),
          !in_an_end)
          << bytes;
    }
  }
  EXPECT_FALSE(MatchesCandidateEnds("PATCHEOFx", 0, 8));
  EXPECT_FALSE(MatchesCandidateEnds("PATCHEO", 0, 7));
}

}  // namespace
