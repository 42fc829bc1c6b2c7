// SPDX-License-Identifier: MIT
#include "formats/record_walk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "formats/walk_evidence.h"
#include "ips32_bytes.h"
#include "ips_bytes.h"
#include "memory_bytes.h"

namespace {

using namespace std::string_literals;

// The reads the checks are made through: the smallest windows and the largest reads.
constexpr std::size_t kWindows[] = {kMinInputWindow, kMaxInputRead};

struct PatchCase {
  const char* name;
  const RecordFormat* format;
  std::string file;
  RecordsVerdict verdict;
  // kPatch: the statistics; kCutShort: record and needed; kTrailingBytes: terminator and trailing.
  PatchStatistics statistics = {};
  Offset at = 0;
  std::uint64_t count = 0;
};

// The file checked as the program checks it, read through windows of window bytes.
RecordsCheck Check(std::string_view file, std::size_t window = kMaxInputRead,
                   const RecordFormat& format = kIpsRecords) {
  MemoryBytes walked(file, window);
  MemoryBytes scanned(file, window);
  return CheckRecords(format, walked, scanned);
}

PatchStatistics Statistics(std::uint64_t records, std::uint64_t run_length, std::uint64_t bytes,
                           std::uint32_t lowest, std::uint32_t highest, std::uint64_t written_end,
                           std::optional<std::uint32_t> truncation = std::nullopt,
                           std::uint64_t going_back = 0) {
  return {records, run_length, bytes, lowest, highest, truncation, written_end, going_back};
}

std::vector<PatchCase> PatchCases() {
  const RecordFormat* ips = &kIpsRecords;
  const RecordFormat* ips32 = &kIps32Records;
  const std::string one = Record(0x000100, "ABC");
  const std::string one32 = Record32(0x01000000, "ABC");
  return {
      {"EmptyPatch", ips, "PATCHEOF", RecordsVerdict::kPatch, Statistics(0, 0, 0, 0, 0, 0)},
      {"OneRecord", ips, Patch(one), RecordsVerdict::kPatch,
       Statistics(1, 0, 3, 0x100, 0x100, 0x103)},
      {"RunLengthRecords", ips,
       Patch(RunLength(0x200000, 0x1234, 'x') + Record(0x10, "hi") + RunLength(0x30, 1, '\0')),
       RecordsVerdict::kPatch,
       Statistics(3, 2, 0x1234 + 2 + 1, 0x10, 0x200000, 0x201234, std::nullopt, 1)},
      {"TruncationSize", ips, Patch(one) + "\x08\x00\x01"s, RecordsVerdict::kPatch,
       Statistics(1, 0, 3, 0x100, 0x100, 0x103, 0x080001)},
      {"TruncationSizeThatReadsEOF", ips, Patch(one) + "EOF", RecordsVerdict::kPatch,
       Statistics(1, 0, 3, 0x100, 0x100, 0x103, 0x454F46)},
      {"TerminatorInsideRecordData", ips, Patch(Record(0, "xEOFy") + Record(0xFFFFFF, "EOF")),
       RecordsVerdict::kPatch, Statistics(2, 0, 8, 0, 0xFFFFFF, 0x1000002)},
      {"LongestRecord", ips, Patch(Record(7, std::string(0xFFFF, 'd'))), RecordsVerdict::kPatch,
       Statistics(1, 0, 0xFFFF, 7, 7, 0x10006)},
      {"RecordDataCutShort",
       ips,
       "PATCH" + Record(0, "abcdefghijklmnop").substr(0, 8),
       RecordsVerdict::kCutShort,
       {},
       5,
       21},
      {"RecordHeadCutShort", ips, "PATCH\0\0\1\0"s, RecordsVerdict::kCutShort, {}, 5, 5},
      {"RecordOffsetCutShort", ips, "PATCH" + one + "\0\0"s, RecordsVerdict::kCutShort, {}, 13, 3},
      {"TerminatorCutShort", ips, "PATCH" + one + "EO", RecordsVerdict::kCutShort, {}, 13, 3},
      {"RunLengthRecordCutShort",
       ips,
       "PATCH" + RunLength(1, 2, 'f').substr(0, 7),
       RecordsVerdict::kCutShort,
       {},
       5,
       8},
      {"NoTerminator", ips, "PATCH" + one, RecordsVerdict::kCutShort, {}, 13, 3},
      {"HeaderAlone", ips, "PATCH", RecordsVerdict::kCutShort, {}, 5, 3},
      {"TwoTrailingBytes", ips, Patch(one) + "\0\0"s, RecordsVerdict::kTrailingBytes, {}, 13, 2},
      {"FourTrailingBytes", ips, "PATCHEOF\1\2\3\4", RecordsVerdict::kTrailingBytes, {}, 5, 4},
      {"PatchTwiceOver", ips, Patch(one) + Patch(one), RecordsVerdict::kTrailingBytes, {}, 13, 16},
      {"EmptyFile", ips, "", RecordsVerdict::kNoHeader},
      {"ShortOfAHeader", ips, "PATC", RecordsVerdict::kNoHeader},
      {"LowerCaseHeader", ips, "patchEOF", RecordsVerdict::kNoHeader},
      {"HeaderNotAtTheStart", ips, " PATCHEOF", RecordsVerdict::kNoHeader},
      {"EmptyPatch", ips32, "IPS32EEOF", RecordsVerdict::kPatch, Statistics(0, 0, 0, 0, 0, 0)},
      {"OneRecord", ips32, Ips32Patch(one32), RecordsVerdict::kPatch,
       Statistics(1, 0, 3, 0x01000000, 0x01000000, 0x01000003)},
      {"OffsetsPast24Bits", ips32,
       Ips32Patch(RunLength32(0xFFFFFFFF, 0x1234, 'x') + Record32(0x10, "hi") +
                  RunLength32(0x30, 1, '\0')),
       RecordsVerdict::kPatch,
       Statistics(3, 2, 0x1234 + 2 + 1, 0x10, 0xFFFFFFFF, 0xFFFFFFFFull + 0x1234, std::nullopt, 1)},
      {"TerminatorInsideRecordData", ips32, Ips32Patch(Record32(0, "xEEOFy")),
       RecordsVerdict::kPatch, Statistics(1, 0, 6, 0, 0, 6)},
      {"LongestRecord", ips32, Ips32Patch(Record32(7, std::string(0xFFFF, 'd'))),
       RecordsVerdict::kPatch, Statistics(1, 0, 0xFFFF, 7, 7, 0x10006)},
      {"IpsTerminatorIsARecordOffset", ips32, Ips32Patch("EOF\0\0\1z"s), RecordsVerdict::kPatch,
       Statistics(1, 0, 1, 0x454F4600, 0x454F4600, 0x454F4601)},
      {"RecordDataCutShort",
       ips32,
       "IPS32" + Record32(0, "abcdefghij").substr(0, 9),
       RecordsVerdict::kCutShort,
       {},
       5,
       16},
      {"RecordHeadCutShort", ips32, "IPS32\0\0\0\1\0"s, RecordsVerdict::kCutShort, {}, 5, 6},
      {"RecordOffsetCutShort",
       ips32,
       "IPS32" + one32 + "\0\0\0"s,
       RecordsVerdict::kCutShort,
       {},
       14,
       4},
      {"TerminatorCutShort", ips32, "IPS32" + one32 + "EEO", RecordsVerdict::kCutShort, {}, 14, 4},
      {"RunLengthRecordCutShort",
       ips32,
       "IPS32" + RunLength32(1, 2, 'f').substr(0, 8),
       RecordsVerdict::kCutShort,
       {},
       5,
       9},
      {"HeaderAlone", ips32, "IPS32", RecordsVerdict::kCutShort, {}, 5, 4},
      // IPS32 has no truncation size: the 3 bytes after the terminator are trailing bytes.
      {"ThreeTrailingBytes",
       ips32,
       Ips32Patch(one32) + "\0\0\1"s,
       RecordsVerdict::kTrailingBytes,
       {},
       14,
       3},
      {"OneTrailingByte", ips32, "IPS32EEOF\n", RecordsVerdict::kTrailingBytes, {}, 5, 1},
      {"PatchTwiceOver",
       ips32,
       Ips32Patch(one32) + Ips32Patch(one32),
       RecordsVerdict::kTrailingBytes,
       {},
       14,
       18},
      {"EmptyFile", ips32, "", RecordsVerdict::kNoHeader},
      {"ShortOfAHeader", ips32, "IPS3", RecordsVerdict::kNoHeader},
      {"IpsPatch", ips32, Patch(Record(0, "a")), RecordsVerdict::kNoHeader},
      {"HeaderNotAtTheStart", ips32, " IPS32EEOF", RecordsVerdict::kNoHeader},
  };
}

// The row's name after its format's, as the test names it.
std::string CaseName(const PatchCase& c) {
  return std::string(c.format == &kIpsRecords ? "Ips" : "Ips32") + c.name;
}

void PrintTo(const PatchCase& c, std::ostream* os) { *os << CaseName(c); }

class CheckRecordsTest : public testing::TestWithParam<PatchCase> {};

TEST_P(CheckRecordsTest, VerdictAndWhere) {
  const PatchCase& c = GetParam();
  const std::string_view terminator = c.format->terminator;
  for (const std::size_t window : kWindows) {
    SCOPED_TRACE(window);
    const RecordsCheck check = Check(c.file, window, *c.format);
    EXPECT_EQ(check.format, c.format->format);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.file_size, c.file.size());
    switch (c.verdict) {
      case RecordsVerdict::kPatch:
        EXPECT_EQ(check.statistics, c.statistics);
        // The terminator ends the file, or comes before a truncation size.
        EXPECT_EQ(check.terminator, c.file.size() - terminator.size() -
                                        (c.statistics.truncation_size ? kTruncationSizeBytes : 0));
        break;
      case RecordsVerdict::kCutShort:
        EXPECT_EQ(check.record, c.at);
        EXPECT_EQ(check.needed, c.count);
        EXPECT_GT(check.record + check.needed, c.file.size());
        break;
      case RecordsVerdict::kTrailingBytes:
        EXPECT_EQ(check.terminator, c.at);
        EXPECT_EQ(check.trailing, c.count);
        EXPECT_EQ(c.file.substr(static_cast<std::size_t>(c.at), terminator.size()), terminator);
        break;
      case RecordsVerdict::kNoHeader:
      case RecordsVerdict::kRunsIntoPatch:
      case RecordsVerdict::kNoPatcherWrites:
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CheckRecordsTest, testing::ValuesIn(PatchCases()),
                         [](const testing::TestParamInfo<PatchCase>& info) {
                           return CaseName(info.param);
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
    const RecordsCheck whole = Check(file);
    for (std::size_t window : {kMinInputWindow, kMinInputWindow + 7, kMinInputWindow + 4000}) {
      const RecordsCheck windowed = Check(file, window);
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
    RecordsVerdict verdict;
    Offset inner_patch = 0;
  } cases[] = {
      {"OrdinaryBytesBeforeARealPatch", ordinary, RecordsVerdict::kRunsIntoPatch, 10},
      // A patch writing the word: the inner walk starts on its next record.
      {"PatchWordEndsARecord", Patch(Record(0x10, "a PATCH") + r2 + r3), RecordsVerdict::kPatch},
      // The inner walk reads the rest of the data as a record reaching the next one.
      {"PatchWordInsideARecord",
       Patch(Record(0x10, "PATCH" + BigEndianBytes(0xF00000, 3) + BigEndianBytes(1, 2) + "x") + r2 +
             r3),
       RecordsVerdict::kPatch},
      // Zero-filled bytes read as run-length records with a count of 0.
      {"ZerosBeforeARealPatch",
       "PATCH" + std::string(16, '\0') + BigEndianBytes(0, 3) + BigEndianBytes(inner.size(), 2) +
           inner + r2 + r3 + "EOF",
       RecordsVerdict::kRunsIntoPatch, 26},
  };
  for (const auto& c : cases) {
    const RecordsCheck check = Check(c.file);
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
  const RecordsCheck patch = Check(std::string_view(sample).substr(0, 16));
  EXPECT_EQ(patch.verdict, RecordsVerdict::kPatch);
  EXPECT_EQ(patch.statistics.records, 1u);
  EXPECT_EQ(patch.terminator, 13u);
  const RecordsCheck longer = Check(std::string_view(sample).substr(0, 61));
  EXPECT_EQ(longer.verdict, RecordsVerdict::kTrailingBytes);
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
  const RecordsCheck zeros = Check("PATCH" + std::string(16, '\0') + "EOF");
  EXPECT_EQ(zeros.verdict, RecordsVerdict::kNoPatcherWrites);
  EXPECT_EQ(zeros.statistics.empty_runs, 2u);
  const RecordsCheck back = Check(Patch(Record(3, "a") + Record(2, "b") + Record(1, "c")));
  EXPECT_EQ(back.verdict, RecordsVerdict::kNoPatcherWrites);
  EXPECT_EQ(back.statistics.going_back, 2u);
  EXPECT_EQ(Check(Patch(Record(2, "b") + Record(1, "c"))).verdict, RecordsVerdict::kPatch);
}

}  // namespace
