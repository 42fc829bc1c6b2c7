#include "carve/candidate_files.h"

#include <gtest/gtest.h>

namespace {

TEST(CandidateFileName, AppendsBothPositionsToTheWholePath) {
  EXPECT_EQ(CandidateFileName("C:\\roms\\game.bin", {17, 980}), "C:\\roms\\game.bin.17to980.ips");
  EXPECT_EQ(CandidateFileName("in.bin", {3, 12}), "in.bin.3to12.ips");
  EXPECT_EQ(CandidateFileName("dir/x", {1, 6}), "dir/x.1to6.ips");
  EXPECT_EQ(CandidateFileName("big.img", {3000000000, 3000000100}),
            "big.img.3000000000to3000000100.ips");
}

// The separator keeps names apart that plain concatenation of the digits would merge.
TEST(CandidateFileName, DiffersForCandidatesWithTheSameDigits) {
  EXPECT_NE(CandidateFileName("f", {1, 23}), CandidateFileName("f", {12, 3}));
}

TEST(CandidateBytes, RunsFromTheHeaderThroughTheTrailer) {
  const std::string image = "abPATCHwxyzEOF123EOF";
  EXPECT_EQ(CandidateBytes(image, {3, 12}), "PATCHwxyzEOF");
  EXPECT_EQ(CandidateBytes(image, {3, 18}), "PATCHwxyzEOF123EOF");
  EXPECT_EQ(CandidateBytes("PATCHEOF", {1, 6}), "PATCHEOF");
}

TEST(IsWholeCandidate, NeedsTheHeaderFirstAndTheTrailerLast) {
  EXPECT_TRUE(IsWholeCandidate("PATCHEOF"));
  EXPECT_TRUE(IsWholeCandidate("PATCHxEOFyEOF"));
  for (const char* bytes : {"", "PATCH", "PATCHEO", "PATCEOF", "patchEOF", "PATCHEOf", "PATCHEOFx",
                            "xPATCHEOF", "PATCHOF"}) {
    EXPECT_FALSE(IsWholeCandidate(bytes)) << bytes;
  }
}

}  // namespace
