// SPDX-License-Identifier: MIT
#include "formats/record_walk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "formats/walk_evidence.h"
#include "ips_bytes.h"
#include "memory_bytes.h"

namespace {

using namespace std::string_literals;

struct PatchCase {
  const char* name;
  std::string file;
  PatchVerdict verdict;
  // kPatch: the statistics; kCutShort: record and needed; kTrailingBytes: terminator and trailing.
  PatchStatistics statistics = {};
  Offset at = 0;
  std::uint64_t count = 0;
};

// The file checked as the program checks it, read through windows of window bytes.
PatchCheck Check(std::string_view file, std::size_t window = kMaxInputRead) {
  MemoryBytes walked(file, window);
  MemoryBytes scanned(file, window);
  return CheckRecords(kIpsRecords, walked, scanned);
}

PatchStatistics Statistics(std::uint64_t records, std::uint64_t run_length, std::uint64_t bytes,
                           std::uint32_t lowest, std::uint32_t highest, std::uint64_t written_end,
                           std::optional<std::uint32_t> truncation = std::nullopt,
                           std::uint64_t going_back = 0) {
  return {records, run_length, bytes, lowest, highest, truncation, written_end, going_back};
}

std::vector<PatchCase> PatchCases() {
  const std::string one = Record(0x000100, "ABC");
  return {
      {"EmptyPatch", "PATCHEOF", PatchVerdict::kPatch, Statistics(0, 0, 0, 0, 0, 0)},
      {"OneRecord", Patch(one), PatchVerdict::kPatch, Statistics(1, 0, 3, 0x100, 0x100, 0x103)},
      {"RunLengthRecords",
       Patch(RunLength(0x200000, 0x1234, 'x') + Record(0x10, "hi") + RunLength(0x30, 1, '\0')),
       PatchVerdict::kPatch,
       Statistics(3, 2, 0x1234 + 2 + 1, 0x10, 0x200000, 0x201234, std::nullopt, 1)},
      {"TruncationSize", Patch(one) + "\x08\x00\x01"s, PatchVerdict::kPatch,
       Statistics(1, 0, 3, 0x100, 0x100, 0x103, 0x080001)},
      {"TruncationSizeThatReadsEOF", Patch(one) + "EOF", PatchVerdict::kPatch,
       Statistics(1, 0, 3, 0x100, 0x100, 0x103, 0x454F46)},
      {"TerminatorInsideRecordData", Patch(Record(0, "xEOFy") + Record(0xFFFFFF, "EOF")),
       PatchVerdict::kPatch, Statistics(2, 0, 8, 0, 0xFFFFFF, 0x1000002)},
      {"LongestRecord", Patch(Record(7, std::string(0xFFFF, 'd'))), PatchVerdict::kPatch,
       Statistics(1, 0, 0xFFFF, 7, 7, 0x10006)},
      {"RecordDataCutShort",
       "PATCH" + Record(0, "abcdefghijklmnop").substr(0, 8),
       PatchVerdict::kCutShort,
       {},
       5,
       21},
      {"RecordHeadCutShort", "PATCH\0\0\1\0"s, PatchVerdict::kCutShort, {}, 5, 5},
      {"RecordOffsetCutShort", "PATCH" + one + "\0\0"s, PatchVerdict::kCutShort, {}, 13, 3},
      {"TerminatorCutShort", "PATCH" + one + "EO", PatchVerdict::kCutShort, {}, 13, 3},
      {"RunLengthRecordCutShort",
       "PATCH" + RunLength(1, 2, 'f').substr(0, 7),
       PatchVerdict::kCutShort,
       {},
       5,
       8},
      {"NoTerminator", "PATCH" + one, PatchVerdict::kCutShort, {}, 13, 3},
      {"HeaderAlone", "PATCH", PatchVerdict::kCutShort, {}, 5, 3},
      {"TwoTrailingBytes", Patch(one) + "\0\0"s, PatchVerdict::kTrailingBytes, {}, 13, 2},
      {"FourTrailingBytes", "PATCHEOF\1\2\3\4", PatchVerdict::kTrailingBytes, {}, 5, 4},
      {"PatchTwiceOver", Patch(one) + Patch(one), PatchVerdict::kTrailingBytes, {}, 13, 16},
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
  const PatchCheck check = Check(c.file);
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
      EXPECT_EQ(check.statistics.written_end, c.statistics.written_end);
      EXPECT_EQ(check.statistics.going_back, c.statistics.going_back);
      EXPECT_EQ(check.statistics.empty_runs, 0u);
      // The terminator is the last 3 bytes, or the 3 before a truncation size.
      EXPECT_EQ(check.terminator, c.file.size() - 3 - (c.statistics.truncation_size ? 3 : 0));
      break;
    case PatchVerdict::kCutShort:
      EXPECT_EQ(check.record, c.at);
      EXPECT_EQ(check.needed, c.count);
      EXPECT_GT(check.record + check.needed, c.file.size());
      break;
    case PatchVerdict::kTrailingBytes:
      EXPECT_EQ(check.terminator, c.at);
      EXPECT_EQ(check.trailing, c.count);
      EXPECT_EQ(c.file.substr(static_cast<std::size_t>(c.at), 3), "EOF");
      break;
    case PatchVerdict::kNoHeader:
    case PatchVerdict::kRunsIntoPatch:
    case PatchVerdict::kNoPatcherWrites:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CheckPatchTest, testing::ValuesIn(PatchCases()),
                         [](const testing::TestParamInfo<PatchCase>& info) {
                           return info.param.name;
                         });

// A patch of many records, read through the smallest windows, which end anywhere in them.
TEST(CheckRecords, ReadsAcrossWindowsAsInOne) {
  std::string records;
  for (std::uint32_t i = 0; records.size() < 5 * kMinInputWindow; ++i) {
    records +=
        i % 3 == 0 ? RunLength(i * 64, 9, 'r') : Record(i * 64, std::string(i % 61 + 1, 'd'));
  }
  for (const std::string& file :
       {Patch(records), Patch(records) + "xy"s, "PATCH" + records.substr(0, records.size() - 2)}) {
    const PatchCheck whole = Check(file);
    for (std::size_t window : {kMinInputWindow, kMinInputWindow + 7, kMinInputWindow + 4000}) {
      const PatchCheck windowed = Check(file, window);
      EXPECT_EQ(windowed.verdict, whole.verdict) << window;
      EXPECT_EQ(windowed.statistics.records, whole.statistics.records) << window;
      EXPECT_EQ(windowed.statistics.bytes_written, whole.statistics.bytes_written) << window;
      EXPECT_EQ(windowed.terminator, whole.terminator) << window;
      EXPECT_EQ(windowed.record, whole.record) << window;
      EXPECT_EQ(windowed.trailing, whole.trailing) << window;
    }
  }
}

TEST(DecodeRecord, ReadsEachKindOfRecordInBothFormats) {
  const std::string bytes = Record(0x123456, "abc") + RunLength(0xABCDEF, 0x0102, 'z');
  RecordStep step = DecodeRecord(kIpsRecords, bytes.data(), bytes.size());
  EXPECT_EQ(step.kind, StepKind::kRecord);
  EXPECT_EQ(step.target_offset, 0x123456u);
  EXPECT_EQ(step.written, 3u);
  EXPECT_FALSE(step.run_length);
  EXPECT_EQ(step.length, 8u);
  step = DecodeRecord(kIpsRecords, bytes.data() + 8, bytes.size() - 8);
  EXPECT_EQ(step.kind, StepKind::kRecord);
  EXPECT_EQ(step.target_offset, 0xABCDEFu);
  EXPECT_EQ(step.written, 0x0102u);
  EXPECT_TRUE(step.run_length);
  EXPECT_EQ(step.length, 8u);
  EXPECT_EQ(DecodeRecord(kIpsRecords, bytes.data(), 2).kind, StepKind::kCutShort);
  EXPECT_EQ(DecodeRecord(kIpsRecords, "EOF", 3).kind, StepKind::kTerminator);
  // IPS32: a 4-byte offset, and "EEOF" ends it; "EOF" alone is an offset like any other.
  const std::string wide = "\x01\x02\x03\x04\x00\x02xy"s;
  step = DecodeRecord(kIps32Records, wide.data(), wide.size());
  EXPECT_EQ(step.kind, StepKind::kRecord);
  EXPECT_EQ(step.target_offset, 0x01020304u);
  EXPECT_EQ(step.length, 8u);
  EXPECT_EQ(DecodeRecord(kIps32Records, "EEOF", 4).kind, StepKind::kTerminator);
  EXPECT_EQ(DecodeRecord(kIps32Records, "EOF\0\0\0\0\0\0", 9).kind, StepKind::kRecord);
}

// Files whose own walk reaches their terminator, but which hold another header whose walk
// ends there too: the file is the patch only when its walk is the one reported.
TEST(CheckRecords, AFileThatRunsIntoAnInnerPatchIsNotOne) {
  const std::string r1 = Record(0x10, "one");
  const std::string r2 = Record(0x20, "two");
  const std::string r3 = Record(0x30, "three");
  // An ordinary "PATCH" whose one record (descending to the next) covers the real patch's
  // header and first record.
  const std::string inner = "PATCH" + r1;
  const std::string ordinary = "PATCH" + BigEndianBytes(0xF00000, 3) +
                               BigEndianBytes(inner.size(), 2) + inner + r2 + r3 + "EOF";
  const struct {
    const char* name;
    std::string file;
    PatchVerdict verdict;
    Offset inner_patch = 0;
  } cases[] = {
      {"OrdinaryBytesBeforeARealPatch", ordinary, PatchVerdict::kRunsIntoPatch, 10},
      // A patch writing the word: the inner walk starts on its next record.
      {"PatchWordEndsARecord", Patch(Record(0x10, "a PATCH") + r2 + r3), PatchVerdict::kPatch},
      // The inner walk reads the rest of the data as a record reaching the next one.
      {"PatchWordInsideARecord",
       Patch(Record(0x10, "PATCH" + BigEndianBytes(0xF00000, 3) + BigEndianBytes(1, 2) + "x") + r2 +
             r3),
       PatchVerdict::kPatch},
      // Zero-filled bytes read as run-length records with a count of 0.
      {"ZerosBeforeARealPatch",
       "PATCH" + std::string(16, '\0') + BigEndianBytes(0, 3) + BigEndianBytes(inner.size(), 2) +
           inner + r2 + r3 + "EOF",
       PatchVerdict::kRunsIntoPatch, 26},
  };
  for (const auto& c : cases) {
    const PatchCheck check = Check(c.file);
    EXPECT_EQ(check.verdict, c.verdict) << c.name;
    EXPECT_EQ(check.inner_patch, c.inner_patch) << c.name;
    EXPECT_EQ(check.terminator, c.file.size() - 3) << c.name;
  }
}

std::string SampleBytes() {
  std::ifstream file(PATCHSIEVE_SOURCE_DIR "/examples/sample.bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The shipped sample's two candidates: bytes 1 to 16 are the patch, and bytes 1 to 61 are
// that patch followed by 45 more bytes.
TEST(CheckRecords, TellsTheSamplesPatchFromItsLongerCandidate) {
  const std::string sample = SampleBytes();
  ASSERT_EQ(sample.size(), 63u);
  const PatchCheck patch = Check(std::string_view(sample).substr(0, 16));
  EXPECT_EQ(patch.verdict, PatchVerdict::kPatch);
  EXPECT_EQ(patch.statistics.records, 1u);
  EXPECT_EQ(patch.terminator, 13u);
  const PatchCheck longer = Check(std::string_view(sample).substr(0, 61));
  EXPECT_EQ(longer.verdict, PatchVerdict::kTrailingBytes);
  EXPECT_EQ(longer.terminator, 13u);
  EXPECT_EQ(longer.trailing, 45u);
}

// A walk is none a patcher writes with one run-length record of count 0, or going back more
// than once and in at least one record of 16; patches that go back now and then stay patches.
TEST(NoPatcherWrites, OneEmptyRunOrGoingBackOften) {
  const struct {
    WalkEvidence walk;
    bool none;
  } cases[] = {
      {{0, 0, 0}, false}, {{2, 1, 0}, false},     {{218504, 1, 0}, false}, {{3, 2, 0}, true},
      {{32, 2, 0}, true}, {{33, 2, 0}, false},    {{1000, 62, 0}, false},  {{1000, 63, 0}, true},
      {{1, 0, 1}, true},  {{313, 53, 203}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoPatcherWrites(c.walk), c.none)
        << c.walk.records << " records, " << c.walk.going_back << " back, " << c.walk.empty_runs
        << " empty";
  }
}

// A file whose own walk is none a patcher writes says so, with what its records say; one that
// goes back once is a patch.
TEST(CheckRecords, WalkNoPatcherWritesIsNoPatch) {
  const PatchCheck zeros = Check("PATCH" + std::string(16, '\0') + "EOF");
  EXPECT_EQ(zeros.verdict, PatchVerdict::kNoPatcherWrites);
  EXPECT_EQ(zeros.statistics.empty_runs, 2u);
  const PatchCheck back = Check(Patch(Record(3, "a") + Record(2, "b") + Record(1, "c")));
  EXPECT_EQ(back.verdict, PatchVerdict::kNoPatcherWrites);
  EXPECT_EQ(back.statistics.going_back, 2u);
  EXPECT_EQ(Check(Patch(Record(2, "b") + Record(1, "c"))).verdict, PatchVerdict::kPatch);
}

}  // namespace
