// SPDX-License-Identifier: MIT
#include "formats/vcdiff_code_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vcdiff_bytes.h"

namespace {

using namespace std::string_literals;
using Type = VcdiffInstructionType;

// Every type, size and mode at random, the modes below what caches of 255 and 255 allow.
VcdiffCodeTable RandomTable() {
  std::mt19937 random(21);
  VcdiffCodeTable table = ChangedTable(255, 255);
  for (VcdiffCodeEntry& entry : table.codes) {
    for (VcdiffCodeHalf* half : {&entry.first, &entry.second}) {
      *half = {static_cast<Type>(random() % 4), static_cast<std::uint8_t>(random()),
               static_cast<std::uint8_t>(random())};
    }
  }
  return table;
}

TEST(ReadVcdiffCodeTable, ReadsTheTablesTheEncoderWritesInAnyWindows) {
  const struct {
    const char* name;
    VcdiffCodeTable table;
  } tables[] = {
      {"the default", ChangedTable(4, 3)},
      {"a few codes changed", ChangedTable(6, 2,
                                           {{0, {{Type::kAdd, 3, 0}, {}}},
                                            {128, {{Type::kNoop, 0, 0}, {Type::kCopy, 0, 9}}},
                                            {255, {{Type::kRun, 7, 0}, {Type::kRun, 0, 0}}}})},
      {"all at random", RandomTable()},
      {"the default's modes in no near cache", ChangedTable(0, 7)},
  };
  for (const auto& t : tables) {
    for (const std::size_t window : {1536, 500, 6}) {
      for (const bool header : {true, false}) {
        SCOPED_TRACE(std::string(t.name) + ", windows of " + std::to_string(window) +
                     (header ? "" : ", no header"));
        const VcdiffTableRead read = ReadVcdiffCodeTable(VcdiffTableData(t.table, window, header));
        EXPECT_EQ(read.stop, VcdiffTableStop{});
        EXPECT_EQ(read.table.codes, t.table.codes);
        EXPECT_EQ(read.table.near_size, t.table.near_size);
        EXPECT_EQ(read.table.same_size, t.table.same_size);
      }
    }
  }
  const VcdiffTableRead many = ReadVcdiffCodeTable(VcdiffTableData(ChangedTable(4, 3), 5));
  EXPECT_EQ(many.stop.fault, VcdiffTableFault::kTooManyWindows);
  EXPECT_EQ(many.stop.window, kMaxCodeTableWindows + 1);
}

// The table's first half written from the default's, and then again from the target written.
TEST(ReadVcdiffCodeTable, CopiesFromTheTableWrittenBefore) {
  const std::string half = VcdiffCodeString(DefaultVcdiffCodeTable().codes).substr(0, 768);
  VcdiffWindowParts first;
  first.indicator = kVcdSource;
  first.segment_size = 768;
  first.target_size = 768;
  first.instructions = VcdiffNumber(768);
  first.instructions.insert(0, 1, '\x13');
  first.addresses = "\x00"s;
  VcdiffWindowParts again = first;
  again.indicator = kVcdTarget;
  std::string data(2, '\xFF');
  data += VcdiffHead() + VcdiffWindow(first) + VcdiffWindow(again);
  const VcdiffTableRead read = ReadVcdiffCodeTable(data);
  EXPECT_EQ(read.stop, VcdiffTableStop{});
  EXPECT_EQ(VcdiffCodeString(read.table.codes), half + half);
}

// Same caches of the default's size or smaller, held whole, and larger ones, held by the slots
// filled.
TEST(VcdiffAddressCache, CountsFromTheLatestCopiesUntilCleared) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  for (const std::uint8_t same : {1, 3, 200}) {
    SCOPED_TRACE("same cache " + std::to_string(same));
    VcdiffAddressCache cache(ChangedTable(2, same));
    // The mode and byte that name address's slot in the same cache.
    const auto same_at = [&](std::uint64_t address) {
      const std::uint64_t slot = address % (std::uint64_t{same} * 256);
      return cache.Same(static_cast<std::uint8_t>(4 + slot / 256),
                        static_cast<unsigned char>(slot % 256));
    };
    EXPECT_EQ(cache.Address(0, 10, 7), 7u);
    EXPECT_EQ(cache.Address(1, 10, 7), 3u);
    EXPECT_EQ(cache.Address(1, 10, 11), std::nullopt);
    cache.Update(300);
    cache.Update(kMax);
    cache.Update(5);
    // The near cache's slots in turn, the third copy in the first slot again.
    EXPECT_EQ(cache.Address(2, 0, 1), 6u);
    EXPECT_EQ(cache.Address(3, 0, 0), kMax);
    EXPECT_EQ(cache.Address(3, 0, 1), std::nullopt);
    EXPECT_EQ(same_at(300), 300u);
    EXPECT_EQ(same_at(5), 5u);
    EXPECT_EQ(same_at(6), 0u);
    cache.Clear();
    EXPECT_EQ(cache.Address(2, 0, 1), 1u);
    EXPECT_EQ(same_at(300), 0u);
    cache.Update(44);
    EXPECT_EQ(same_at(44), 44u);
    EXPECT_EQ(cache.Address(2, 0, 0), 44u);
  }
}

}  // namespace
