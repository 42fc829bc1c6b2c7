// SPDX-License-Identifier: MIT
#include "carve/pairing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Candidates = std::vector<PatchCandidate>;

Candidates AllCandidates(const MarkerIndex& index) {
  Candidates candidates;
  ForEachCandidate(index, [&](PatchCandidate c) { candidates.push_back(c); });
  return candidates;
}

TEST(ForEachCandidate, PairsEachHeaderWithEveryLaterTrailerInOrder) {
  const struct {
    MarkerIndex index;
    Candidates expected;
  } cases[] = {
      {{{}, {}}, {}},
      {{{1}, {}}, {}},
      {{{}, {4}}, {}},
      {{{10, 20}, {1, 5}}, {}},  // every trailer before every header
      {{{1}, {6}}, {{1, 6}}},
      {{{1, 11}, {7, 17}}, {{1, 7}, {1, 17}, {11, 17}}},  // (11, 7) is skipped
      {{{1, 6}, {11, 20}}, {{1, 11}, {1, 20}, {6, 11}, {6, 20}}},
      {{{5, 30}, {1, 10, 20, 40}}, {{5, 10}, {5, 20}, {5, 40}, {30, 40}}},
  };
  for (const auto& c : cases) EXPECT_EQ(AllCandidates(c.index), c.expected);
}

TEST(ForEachCandidate, HandlesOffsetsBeyondThirtyTwoBits) {
  const Offset far = Offset{1} << 33;
  EXPECT_EQ(AllCandidates({{far}, {far - 10, far + 5}}), (Candidates{{far, far + 5}}));
}

}  // namespace
