// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "formats/record_sweep.h"
#include "formats/record_walk.h"
#include "ips32_bytes.h"
#include "ips_bytes.h"
#include "memory_bytes.h"

namespace {

using namespace std::string_literals;

constexpr std::size_t kWindows[] = {kMinInputWindow, kMaxInputRead};

struct Ips32Case {
  const char* name;
  std::string file;
  PatchVerdict verdict;
  // kPatch: the statistics; kCutShort: record and needed; kTrailingBytes: terminator and
  // trailing.
  PatchStatistics statistics = {};
  std::uint64_t at = 0;
  std::uint64_t count = 0;
};

PatchStatistics Statistics(std::uint64_t records, std::uint64_t run_length, std::uint64_t bytes,
                           std::uint32_t lowest, std::uint32_t highest, std::uint64_t written_end,
                           std::uint64_t going_back = 0) {
  return {records, run_length, bytes, lowest, highest, std::nullopt, written_end, going_back};
}

std::vector<Ips32Case> Ips32Cases() {
  const std::string one = Record32(0x01000000, "ABC");
  return {
      {"EmptyPatch", "IPS32EEOF", PatchVerdict::kPatch, Statistics(0, 0, 0, 0, 0, 0)},
      {"OneRecord", Ips32Patch(one), PatchVerdict::kPatch,
       Statistics(1, 0, 3, 0x01000000, 0x01000000, 0x01000003)},
      {"OffsetsPast24Bits",
       Ips32Patch(RunLength32(0xFFFFFFFF, 0x1234, 'x') + Record32(0x10, "hi") +
                  RunLength32(0x30, 1, '\0')),
       PatchVerdict::kPatch,
       Statistics(3, 2, 0x1234 + 2 + 1, 0x10, 0xFFFFFFFF, 0xFFFFFFFFull + 0x1234, 1)},
      {"TerminatorInsideRecordData", Ips32Patch(Record32(0, "xEEOFy")), PatchVerdict::kPatch,
       Statistics(1, 0, 6, 0, 0, 6)},
      {"LongestRecord", Ips32Patch(Record32(7, std::string(0xFFFF, 'd'))), PatchVerdict::kPatch,
       Statistics(1, 0, 0xFFFF, 7, 7, 0x10006)},
      {"IpsTerminatorIsARecordOffset", Ips32Patch("EOF\0\0\1z"s), PatchVerdict::kPatch,
       Statistics(1, 0, 1, 0x454F4600, 0x454F4600, 0x454F4601)},
      {"RecordDataCutShort",
       "IPS32" + Record32(0, "abcdefghij").substr(0, 9),
       PatchVerdict::kCutShort,
       {},
       5,
       16},
      {"RecordHeadCutShort", "IPS32\0\0\0\1\0"s, PatchVerdict::kCutShort, {}, 5, 6},
      {"RecordOffsetCutShort", "IPS32" + one + "\0\0\0"s, PatchVerdict::kCutShort, {}, 14, 4},
      {"TerminatorCutShort", "IPS32" + one + "EEO", PatchVerdict::kCutShort, {}, 14, 4},
      {"RunLengthRecordCutShort",
       "IPS32" + RunLength32(1, 2, 'f').substr(0, 8),
       PatchVerdict::kCutShort,
       {},
       5,
       9},
      {"HeaderAlone", "IPS32", PatchVerdict::kCutShort, {}, 5, 4},
      // IPS32 has no truncation size: the 3 bytes after the terminator are trailing bytes.
      {"ThreeTrailingBytes", Ips32Patch(one) + "\0\0\1"s, PatchVerdict::kTrailingBytes, {}, 14, 3},
      {"OneTrailingByte", "IPS32EEOF\n", PatchVerdict::kTrailingBytes, {}, 5, 1},
      {"PatchTwiceOver",
       Ips32Patch(one) + Ips32Patch(one),
       PatchVerdict::kTrailingBytes,
       {},
       14,
       18},
      {"EmptyFile", "", PatchVerdict::kNoHeader},
      {"ShortOfAHeader", "IPS3", PatchVerdict::kNoHeader},
      {"IpsPatch", Patch(Record(0, "a")), PatchVerdict::kNoHeader},
      {"HeaderNotAtTheStart", " IPS32EEOF", PatchVerdict::kNoHeader},
  };
}

void PrintTo(const Ips32Case& c, std::ostream* os) { *os << c.name; }

class CheckIps32Test : public testing::TestWithParam<Ips32Case> {};

TEST_P(CheckIps32Test, VerdictAndWhere) {
  const Ips32Case& c = GetParam();
  for (const std::size_t window : kWindows) {
    SCOPED_TRACE(window);
    MemoryBytes file(c.file, window);
    MemoryBytes headers(c.file, window);
    const PatchCheck check = CheckRecords(kIps32Records, file, headers);
    EXPECT_EQ(check.format, PatchFormat::kIps32);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.file_size, c.file.size());
    switch (c.verdict) {
      case PatchVerdict::kPatch:
        EXPECT_EQ(check.statistics, c.statistics);
        EXPECT_EQ(check.terminator, c.file.size() - 4);
        break;
      case PatchVerdict::kCutShort:
        EXPECT_EQ(check.record, c.at);
        EXPECT_EQ(check.needed, c.count);
        EXPECT_GT(check.record + check.needed, c.file.size());
        break;
      case PatchVerdict::kTrailingBytes:
        EXPECT_EQ(check.terminator, c.at);
        EXPECT_EQ(check.trailing, c.count);
        break;
      case PatchVerdict::kNoHeader:
      case PatchVerdict::kRunsIntoPatch:
      case PatchVerdict::kNoPatcherWrites:
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CheckIps32Test, testing::ValuesIn(Ips32Cases()),
                         [](const testing::TestParamInfo<Ips32Case>& info) {
                           return info.param.name;
                         });

// Found inside a larger input, an IPS32 patch ends just past the "EEOF" its records lead to,
// "EEOF" inside a record's data or after it being no terminator.
TEST(FindIps32, EndsJustPastTheTerminatorTheRecordsLeadTo) {
  const std::string patch = Ips32Patch(Record32(0x01020304, "EEOF") + RunLength32(9, 300, 'r'));
  const std::string input = "xxIPS32" + patch + "EEOF tail";
  struct Collected final : SettledSink {
    void Settled(SettledTerminator&& settled) override { all.push_back(std::move(settled)); }
    std::vector<SettledTerminator> all;
  } settled;
  MemoryBytes bytes(input);
  RecordSweep sweep(kIps32Records, bytes, true, settled);
  // From the first header, the record at 7 has the offset "IPS3" and 0x3201 bytes: too many.
  sweep.AddHeader(2);
  sweep.AddHeader(7);
  sweep.Finish();
  ASSERT_EQ(settled.all.size(), 1u);
  EXPECT_EQ(settled.all[0].terminator, 7 + patch.size() - 4);
  EXPECT_EQ(settled.all[0].reported, (RecordWalk{7, {2, 1, 0}}));  // the run-length one goes back
  EXPECT_TRUE(settled.all[0].merged.empty());
}

}  // namespace
