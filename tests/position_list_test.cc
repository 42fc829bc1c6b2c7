// SPDX-License-Identifier: MIT
#include "run/position_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "carve/pairing.h"
#include "memory_scratch_store.h"
#include "os/io_failure.h"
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

// The first position past the bound held in memory sends all of them to a space of the store,
// created then, and each full block later goes to the same space after them: the space holds
// the first positions in order, and every position reads back from any of them on, across the
// space's blocks and into what is held.
TEST(PositionList, SpillsIntoTheScratchStorePastItsBound) {
  const std::uint64_t held = PositionList::kHeldPositions;
  const std::uint64_t count = 2 * held + 99;
  const auto position = [](std::uint64_t i) -> Offset { return 5 * i + (i % 4); };
  MemoryScratchStore scratch;
  PositionList list(scratch);
  std::uint64_t i = 0;
  for (; i + 1 < held; ++i) list.push_back(position(i));
  EXPECT_TRUE(scratch.spaces.empty());
  list.push_back(position(i++));
  ASSERT_EQ(scratch.spaces.size(), 1u);
  EXPECT_EQ(scratch.spaces[0].size(), held * sizeof(Offset));
  for (; i < count; ++i) list.push_back(position(i));
  ASSERT_EQ(list.size(), count);
  ASSERT_EQ(scratch.spaces.size(), 1u);
  EXPECT_EQ(scratch.appends, 2u);
  const std::string& bytes = scratch.spaces[0];
  ASSERT_EQ(bytes.size(), 2 * held * sizeof(Offset));
  std::vector<Offset> kept(bytes.size() / sizeof(Offset));
  std::memcpy(kept.data(), bytes.data(), bytes.size());
  for (std::uint64_t k = 0; k < kept.size(); ++k) ASSERT_EQ(kept[k], position(k)) << k;
  for (std::uint64_t from : {std::uint64_t{0}, held - 1, held, 2 * held, count - 1}) {
    SCOPED_TRACE(from);
    std::uint64_t k = from;
    for (auto cursor = list.CursorAt(from); !cursor.Done(); cursor.Next(), ++k) {
      ASSERT_EQ(cursor.Position(), position(k));
    }
    EXPECT_EQ(k, count);
  }
}

// A block the store cannot take leaves push_back as the store's failure: a failed write that
// names the temporary folder, as a full disk is. The block before it stays in the space.
TEST(PositionList, FailedSpillIsTheStoresFailedWrite) {
  const std::uint64_t held = PositionList::kHeldPositions;
  MemoryScratchStore scratch;
  scratch.fail_at = 1;
  PositionList list(scratch);
  for (std::uint64_t i = 0; i + 1 < 2 * held; ++i) list.push_back(i);
  try {
    list.push_back(2 * held);
    ADD_FAILURE() << "the failed spill went unnoticed";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.operation, FailedOperation::kWrite);
    EXPECT_EQ(failure.cause.code, MemoryScratchStore::kDiskFull);
    EXPECT_EQ(failure.path, MemoryScratchStore::kFolder);
  }
  EXPECT_EQ(scratch.appends, 2u);
  ASSERT_EQ(scratch.spaces.size(), 1u);
  EXPECT_EQ(scratch.spaces[0].size(), held * sizeof(Offset));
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
