// SPDX-License-Identifier: MIT
#include "carve/pairing_tally.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "carve/pairing.h"

namespace {

// What ForEachCandidate visits, added up one candidate at a time.
void ExpectTallyOfEveryCandidate(const std::vector<MarkerIndex>& stretches) {
  MarkerIndex all;
  PairingTally tally;
  for (const MarkerIndex& stretch : stretches) {
    tally.Add(stretch);
    all.patch_starts.insert(all.patch_starts.end(), stretch.patch_starts.begin(),
                            stretch.patch_starts.end());
    all.eof_starts.insert(all.eof_starts.end(), stretch.eof_starts.begin(),
                          stretch.eof_starts.end());
  }
  WideCount pairings, bytes;
  ForEachCandidate(all, [&](PatchCandidate candidate) {
    pairings += WideCount{0, 1};
    bytes += WideCount{0, CandidateLength(candidate)};
  });
  EXPECT_EQ(tally.Pairings(), pairings);
  EXPECT_EQ(tally.Bytes(), bytes);
}

TEST(PairingTally, AddsUpWhatThePairingVisits) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<MarkerIndex> stretches(1 + random() % 5);
    Offset at = random() % 4;
    for (MarkerIndex& stretch : stretches) {
      for (std::uint64_t marker = random() % 40; marker > 0; --marker) {
        at += 3 + random() % (round % 2 == 0 ? 10 : std::uint64_t{1} << 40);
        (random() % 2 == 0 ? stretch.patch_starts : stretch.eof_starts).push_back(at);
      }
    }
    ExpectTallyOfEveryCandidate(stretches);
  }
}

// Many headers before trailers far into a huge input: the bytes pass 2^64 and stay exact.
TEST(PairingTally, CountsPastSixtyFourBits) {
  MarkerIndex stretch;
  for (Offset at = 0; at < 5000; ++at) stretch.patch_starts.push_back(8 * at);
  const Offset far = std::uint64_t{1} << 62;
  for (Offset eof = 0; eof < 4; ++eof) stretch.eof_starts.push_back(far + 8 * eof);
  PairingTally tally;
  tally.Add(stretch);
  EXPECT_EQ(DecimalText(tally.Pairings()), "20000");
  // The sum over trailers e = 0..3 of 5000 * (2^62 + 8e + 3) - 8 * (0 + 1 + ... + 4999).
  EXPECT_EQ(DecimalText(tally.Bytes()), "92233720368547358460000");
  ExpectTallyOfEveryCandidate({stretch});
}

TEST(WideCount, DecimalDigitsAndProducts) {
  EXPECT_EQ(DecimalText({}), "0");
  EXPECT_EQ(DecimalText({0, 18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(DecimalText({1, 0}), "18446744073709551616");
  EXPECT_EQ(DecimalText({~std::uint64_t{0}, ~std::uint64_t{0}}),
            "340282366920938463463374607431768211455");
  EXPECT_EQ(WideProduct(~std::uint64_t{0}, ~std::uint64_t{0}), (WideCount{0xFFFFFFFFFFFFFFFEu, 1}));
  EXPECT_EQ(WideProduct(std::uint64_t{1} << 32, std::uint64_t{1} << 32), (WideCount{1, 0}));
  WideCount sum{0, ~std::uint64_t{0}};
  sum += WideCount{0, 2};
  EXPECT_EQ(sum, (WideCount{1, 1}));
}

}  // namespace
