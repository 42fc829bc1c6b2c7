// SPDX-License-Identifier: MIT
#include "formats/walk_ring.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <optional>
#include <random>

namespace {

constexpr Offset kSize = WalkRing::kSize;

// What NextOccupied should find among the walks in walks.
std::optional<Offset> FirstFrom(const std::map<Offset, std::int32_t>& walks, Offset from) {
  const auto found = walks.lower_bound(from);
  if (found == walks.end()) return std::nullopt;
  return found->first;
}

std::optional<Offset> NextOf(const WalkRing& ring, Offset from) {
  Offset found = 0;
  if (!ring.NextOccupied(from, found)) return std::nullopt;
  return found;
}

// Walks put and taken at random within a ring's length of a pass that moves ahead from start,
// the ring held to a plain map of them after every step. unmarked: walks come and go without
// the bits, which are rebuilt before each search.
void ExpectRingIsMap(Offset start, bool unmarked) {
  std::mt19937 random(static_cast<std::uint32_t>(start) + (unmarked ? 1 : 0));
  WalkRing ring;
  std::map<Offset, std::int32_t> walks;
  Offset pass = start;
  // Rebuilding the bits visits every slot: fewer steps then.
  const int steps = unmarked ? 500 : 20000;
  for (int step = 0; step < steps; ++step) {
    // The pass moves on past the walks behind it, mostly a little, at times far.
    const Offset ahead = random() % 50 == 0 ? random() % kSize : random() % 64;
    while (!walks.empty() && walks.begin()->first < pass + ahead) {
      const Offset at = walks.begin()->first;
      ASSERT_EQ(unmarked ? ring.TakeUnmarked(at) : ring.Take(at), walks.begin()->second) << at;
      walks.erase(walks.begin());
    }
    pass += ahead;
    // Walks come ahead of the pass, anywhere up to a ring's length; some replace others.
    for (int put = static_cast<int>(random() % 4); put > 0; --put) {
      const Offset at = pass + random() % (random() % 2 == 0 ? 256 : kSize);
      const auto walk = static_cast<std::int32_t>(random() % 1000);
      if (ring.At(at) != WalkRing::kNone) {
        ring.Replace(at, walk);
      } else if (unmarked) {
        ring.PutUnmarked(at, walk);
      } else {
        ring.Put(at, walk);
      }
      walks[at] = walk;
    }
    ASSERT_EQ(ring.Open(), walks.size());
    if (unmarked) ring.RebuildMarks();
    const Offset from = walks.empty() ? pass : pass + random() % (walks.begin()->first - pass + 1);
    ASSERT_EQ(NextOf(ring, from), FirstFrom(walks, from)) << "from " << from;
    if (!walks.empty()) {
      // With the first walk taken, as the sweep takes the walk it goes on with, the next is
      // the second.
      const auto [first, walk] = *walks.begin();
      ring.Take(first);
      walks.erase(walks.begin());
      ASSERT_EQ(NextOf(ring, first + 1), FirstFrom(walks, first + 1)) << "from " << first + 1;
      ring.Put(first, walk);
      walks[first] = walk;
    }
  }
}

TEST(WalkRing, FindsTheNextWalkAsAPlainMapDoes) {
  // From the start of the offsets, and from just before the end of the ring's third turn, so
  // that the walks lie across the turn.
  for (const Offset start : {Offset{0}, 3 * kSize - 100}) {
    ExpectRingIsMap(start, false);
    ExpectRingIsMap(start, true);
  }
}

TEST(WalkRing, FindsAWalkRoundTheRingsEnd) {
  // Walks in the ring's last slot and its first, seen from the end of one turn.
  WalkRing ring;
  const Offset last = 5 * kSize - 1;
  ring.Put(last + 1 + 7, 2);
  Offset found = 0;
  ASSERT_TRUE(ring.NextOccupied(last, found));
  EXPECT_EQ(found, last + 8);
  ring.Put(last, 1);
  ASSERT_TRUE(ring.NextOccupied(last - 200, found));
  EXPECT_EQ(found, last);
  EXPECT_EQ(ring.Take(last), 1);
  EXPECT_EQ(ring.Take(last), WalkRing::kNone);
  ASSERT_TRUE(ring.NextOccupied(last - 200, found));
  EXPECT_EQ(found, last + 8);
  EXPECT_EQ(ring.Take(last + 8), 2);
  EXPECT_FALSE(ring.NextOccupied(last, found));
}

}  // namespace
