// SPDX-License-Identifier: MIT
#include "run/position_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "carve/pairing.h"
#include "run/disk_scratch_store.h"

namespace {

// Positions past the bound held in memory go to the scratch file; every position reads back in
// order, from the first one on or from any other, across the file's blocks and into what is held.
TEST(PositionList, ReadsBackEveryPositionFromAnyOne) {
  const std::uint64_t held = PositionList::kHeldPositions;
  const std::uint64_t count = 3 * held + 12345;
  DiskScratchStore scratch;
  PositionList list(scratch);
  for (std::uint64_t i = 0; i < count; ++i) list.push_back(7 * i + (i % 3));
  ASSERT_EQ(list.size(), count);
  for (std::uint64_t from :
       {std::uint64_t{0}, std::uint64_t{1}, held - 1, 2 * held + 5, count - 2, count}) {
    SCOPED_TRACE(from);
    std::uint64_t i = from;
    for (auto cursor = list.CursorAt(from); !cursor.Done(); cursor.Next(), ++i) {
      ASSERT_EQ(cursor.Index(), i);
      ASSERT_EQ(cursor.Position(), 7 * i + (i % 3));
    }
    EXPECT_EQ(i, count);
  }
}

// Paired from lists that went to scratch files, the candidates come in the order the lists in
// memory give: headers ascending, and for each its later trailers ascending. Most trailers lie
// before the headers and pair with none; the last few lie after them all.
TEST(ForEachPairing, ListsInScratchFilesPairAsListsInMemory) {
  const std::uint64_t early = PositionList::kHeldPositions + 1000;
  const std::uint64_t headers = PositionList::kHeldPositions + 777;
  MarkerIndex index;
  DiskScratchStore scratch;
  PositionList header_list(scratch);
  PositionList trailer_list(scratch);
  for (std::uint64_t i = 0; i < early; ++i) index.eof_starts.push_back(3 * i);
  for (std::uint64_t i = 0; i < headers; ++i) index.patch_starts.push_back(3 * early + 5 * i);
  for (std::uint64_t i = 0; i < 3; ++i) index.eof_starts.push_back(3 * early + 5 * headers + 3 * i);
  // Trailers between headers pair with the headers before them only.
  index.eof_starts.insert(index.eof_starts.begin() + static_cast<std::ptrdiff_t>(early),
                          3 * early + 2);
  for (Offset offset : index.patch_starts) header_list.push_back(offset);
  for (Offset offset : index.eof_starts) trailer_list.push_back(offset);
  std::vector<PatchCandidate> in_memory;
  ForEachCandidate(index, [&](PatchCandidate candidate) { in_memory.push_back(candidate); });
  std::vector<PatchCandidate> spilled;
  ForEachPairing(header_list, trailer_list,
                 [&](PatchCandidate candidate) { spilled.push_back(candidate); });
  EXPECT_EQ(in_memory.size(), 4 + 3 * (headers - 1));
  EXPECT_TRUE(spilled == in_memory);
}

}  // namespace
