// SPDX-License-Identifier: MIT
#include "ips/record_walk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "ips_bytes.h"

namespace {

using namespace std::string_literals;

struct PatchCase {
  const char* name;
  std::string file;
  PatchVerdict verdict;
  // kPatch: the statistics; kCutShort: record and needed; kTrailingBytes: terminator and trailing.
  PatchStatistics statistics = {};
  Position at = 0;
  std::uint64_t count = 0;
};

PatchStatistics Statistics(std::uint64_t records, std::uint64_t run_length, std::uint64_t bytes,
                           std::uint32_t lowest, std::uint32_t highest,
                           std::optional<std::uint32_t> truncation = std::nullopt) {
  return {records, run_length, bytes, lowest, highest, truncation};
}

std::vector<PatchCase> PatchCases() {
  const std::string one = Record(0x000100, "ABC");
  return {
      {"EmptyPatch", "PATCHEOF", PatchVerdict::kPatch, Statistics(0, 0, 0, 0, 0)},
      {"OneRecord", Patch(one), PatchVerdict::kPatch, Statistics(1, 0, 3, 0x100, 0x100)},
      {"RunLengthRecords",
       Patch(RunLength(0x200000, 0x1234, 'x') + Record(0x10, "hi") + RunLength(0x30, 1, '\0')),
       PatchVerdict::kPatch, Statistics(3, 2, 0x1234 + 2 + 1, 0x10, 0x200000)},
      {"TruncationSize", Patch(one) + "\x08\x00\x01"s, PatchVerdict::kPatch,
       Statistics(1, 0, 3, 0x100, 0x100, 0x080001)},
      {"TruncationSizeThatReadsEOF", Patch(one) + "EOF", PatchVerdict::kPatch,
       Statistics(1, 0, 3, 0x100, 0x100, 0x454F46)},
      {"TerminatorInsideRecordData", Patch(Record(0, "xEOFy") + Record(0xFFFFFF, "EOF")),
       PatchVerdict::kPatch, Statistics(2, 0, 8, 0, 0xFFFFFF)},
      {"LongestRecord", Patch(Record(7, std::string(0xFFFF, 'd'))), PatchVerdict::kPatch,
       Statistics(1, 0, 0xFFFF, 7, 7)},
      {"RecordDataCutShort",
       "PATCH" + Record(0, "abcdefghijklmnop").substr(0, 8),
       PatchVerdict::kCutShort,
       {},
       6,
       21},
      {"RecordHeadCutShort", "PATCH\0\0\1\0"s, PatchVerdict::kCutShort, {}, 6, 5},
      {"RecordOffsetCutShort", "PATCH" + one + "\0\0"s, PatchVerdict::kCutShort, {}, 14, 3},
      {"TerminatorCutShort", "PATCH" + one + "EO", PatchVerdict::kCutShort, {}, 14, 3},
      {"RunLengthRecordCutShort",
       "PATCH" + RunLength(1, 2, 'f').substr(0, 7),
       PatchVerdict::kCutShort,
       {},
       6,
       8},
      {"NoTerminator", "PATCH" + one, PatchVerdict::kCutShort, {}, 14, 3},
      {"HeaderAlone", "PATCH", PatchVerdict::kCutShort, {}, 6, 3},
      {"TwoTrailingBytes", Patch(one) + "\0\0"s, PatchVerdict::kTrailingBytes, {}, 14, 2},
      {"FourTrailingBytes", "PATCHEOF\1\2\3\4", PatchVerdict::kTrailingBytes, {}, 6, 4},
      {"PatchTwiceOver", Patch(one) + Patch(one), PatchVerdict::kTrailingBytes, {}, 14, 16},
      {"EmptyFile", "", PatchVerdict::kNoHeader},
      {"ShortOfAHeader", "PATC", PatchVerdict::kNoHeader},
      {"LowerCaseHeader", "patchEOF", PatchVerdict::kNoHeader},
      {"HeaderNotAtTheStart", " PATCHEOF", PatchVerdict::kNoHeader},
  };
}

void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.name; }

class CheckPatchTest : public testing::TestWithParam<PatchCase> {};

TEST_P(CheckPatchTest, VerdictAndWhere) {
  const PatchCase& c = GetParam();
  const PatchCheck check = CheckPatch(c.file);
  EXPECT_EQ(check.verdict, c.verdict);
  EXPECT_EQ(check.file_size, c.file.size());
  switch (c.verdict) {
    case PatchVerdict::kPatch:
      EXPECT_EQ(check.statistics.records, c.statistics.records);
      EXPECT_EQ(check.statistics.run_length_records, c.statistics.run_length_records);
      EXPECT_EQ(check.statistics.bytes_written, c.statistics.bytes_written);
      EXPECT_EQ(check.statistics.lowest_offset, c.statistics.lowest_offset);
      EXPECT_EQ(check.statistics.highest_offset, c.statistics.highest_offset);
      EXPECT_EQ(check.statistics.truncation_size, c.statistics.truncation_size);
      // The terminator is the last 3 bytes, or the 3 before a truncation size.
      EXPECT_EQ(check.terminator,
                static_cast<Position>(c.file.size()) - 2 - (c.statistics.truncation_size ? 3 : 0));
      break;
    case PatchVerdict::kCutShort:
      EXPECT_EQ(check.record, c.at);
      EXPECT_EQ(check.needed, c.count);
      EXPECT_GT(check.record - 1 + static_cast<Position>(check.needed),
                static_cast<Position>(c.file.size()));
      break;
    case PatchVerdict::kTrailingBytes:
      EXPECT_EQ(check.terminator, c.at);
      EXPECT_EQ(check.trailing, c.count);
      EXPECT_EQ(c.file.substr(static_cast<std::size_t>(c.at - 1), 3), "EOF");
      break;
    case PatchVerdict::kNoHeader:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CheckPatchTest, testing::ValuesIn(PatchCases()),
                         [](const testing::TestParamInfo<PatchCase>& info) {
                           return info.param.name;
                         });

TEST(StepAt, ReadsEachKindOfRecord) {
  const std::string bytes = "xx" + Record(0x123456, "abc") + RunLength(0xABCDEF, 0x0102, 'z');
  RecordStep step = StepAt(bytes, 2);
  EXPECT_EQ(step.kind, StepKind::kRecord);
  EXPECT_EQ(step.target_offset, 0x123456u);
  EXPECT_EQ(step.length, 3u);
  EXPECT_FALSE(step.run_length);
  EXPECT_EQ(step.next, 10u);
  step = StepAt(bytes, 10);
  EXPECT_EQ(step.kind, StepKind::kRecord);
  EXPECT_EQ(step.target_offset, 0xABCDEFu);
  EXPECT_EQ(step.length, 0x0102u);
  EXPECT_TRUE(step.run_length);
  EXPECT_EQ(step.next, bytes.size());
  EXPECT_EQ(StepAt(bytes, bytes.size()).kind, StepKind::kCutShort);
  EXPECT_EQ(StepAt("..EOF", 2).kind, StepKind::kTerminator);
}

std::string SampleBytes() {
  std::ifstream file(PATCHSIEVE_SOURCE_DIR "/examples/sample.bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The shipped sample's two candidates: bytes 1 to 16 are the patch, and bytes 1 to 61 are
// that patch followed by 45 more bytes.
TEST(CheckPatch, TellsTheSamplesPatchFromItsLongerCandidate) {
  const std::string sample = SampleBytes();
  ASSERT_EQ(sample.size(), 63u);
  const PatchCheck patch = CheckPatch(std::string_view(sample).substr(0, 16));
  EXPECT_EQ(patch.verdict, PatchVerdict::kPatch);
  EXPECT_EQ(patch.statistics.records, 1u);
  EXPECT_EQ(patch.terminator, 14);
  const PatchCheck longer = CheckPatch(std::string_view(sample).substr(0, 61));
  EXPECT_EQ(longer.verdict, PatchVerdict::kTrailingBytes);
  EXPECT_EQ(longer.terminator, 14);
  EXPECT_EQ(longer.trailing, 45u);
}

}  // namespace
