// SPDX-License-Identifier: MIT
#include "formats/ppf_walk.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "in_pieces.h"
#include "memory_bytes.h"
#include "ordinary_bytes.h"
#include "ppf_bytes.h"

void PrintTo(const PpfDetails& d, std::ostream* os) {
  *os << "{version " << d.version << ", \"" << d.description << "\", image " << d.image_size
      << ", type " << int{d.image_type} << ", block " << d.block_check << ", undo " << d.undo
      << ", records " << d.records << ", bytes " << d.bytes_written << ", offsets "
      << d.lowest_offset << " to " << d.highest_offset << ", diz " << d.has_diz << " "
      << d.diz_length << "}";
}

void PrintTo(const PpfCheck& c, std::ostream* os) {
  *os << "{verdict " << static_cast<int>(c.verdict) << ", ";
  PrintTo(c.details, os);
  *os << ", stop {part " << static_cast<int>(c.stop.part) << ", index " << c.stop.index
      << ", start " << c.stop.start << ", needed " << c.stop.needed << "}, record {"
      << c.record.offset << ", " << c.record.count << "}, diz text " << c.diz_text << ", uncertain "
      << c.end_uncertain << ", end " << c.end << ", trailing " << c.trailing << ", file size "
      << c.file_size << "}";
}

void PrintTo(const PpfFound& f, std::ostream* os) {
  *os << "{end " << f.end << ", uncertain " << f.end_uncertain << ", ";
  PrintTo(f.details, os);
  *os << "}";
}

namespace {

using namespace std::string_literals;

PpfCheck CheckInPieces(std::string_view file) { return InPieces(file, CheckPpf); }

PpfCheck WalkInPieces(std::string_view input, std::uint64_t header) {
  return InPieces(input, [header](InputBytes& bytes) { return WalkPpfAt(bytes, header); });
}

PpfDetails Head(int version, std::string description = "A patch") {
  PpfDetails head;
  head.version = version;
  head.description = std::move(description);
  return head;
}

PpfDetails Head2(std::uint32_t image_size) {
  PpfDetails head = Head(2);
  head.image_size = image_size;
  return head;
}

PpfDetails Head3(bool block_check, bool undo, std::uint8_t image_type = 0) {
  PpfDetails head = Head(3);
  head.block_check = block_check;
  head.undo = undo;
  head.image_type = image_type;
  return head;
}

// head with the records' counts filled in.
PpfDetails WithRecords(PpfDetails head, std::uint64_t records, std::uint64_t bytes,
                       std::uint64_t lowest, std::uint64_t highest) {
  head.records = records;
  head.bytes_written = bytes;
  head.lowest_offset = lowest;
  head.highest_offset = highest;
  return head;
}

PpfDetails WithDiz(PpfDetails details, std::uint64_t length) {
  details.has_diz = true;
  details.diz_length = length;
  return details;
}

PpfCheck Expect(PpfVerdict verdict, std::string_view file, PpfDetails details = {}) {
  PpfCheck check;
  check.verdict = verdict;
  check.details = std::move(details);
  check.file_size = file.size();
  if (verdict == PpfVerdict::kPatch) check.end = file.size();
  return check;
}

PpfCheck Stopped(PpfCheck check, PpfPart part, std::uint64_t index, std::uint64_t start,
                 std::uint64_t needed) {
  check.stop = {part, index, start, needed};
  return check;
}

TEST(EncodePpf, MakesPatchesThatApplyAndCheck) {
  std::mt19937 random(11);
  std::string noise(3000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  std::string edited = noise;
  for (std::size_t at = 5; at < 700; ++at) edited[at] = static_cast<char>(~edited[at]);
  edited[2999] = static_cast<char>(~edited[2999]);
  const struct {
    const char* name;
    PpfDetails head;
    std::string target;
    std::optional<std::string> diz;
    PpfDetails expected;
  } cases[] = {
      {"same bytes", Head(1), noise, std::nullopt, Head(1)},
      {"a long run and the last byte, version 1", Head(1), edited, std::nullopt,
       WithRecords(Head(1), 4, 696, 5, 2999)},
      {"version 2 with its file_id.diz", Head2(3000), edited, "Group\r\nRelease"s,
       WithDiz(WithRecords(Head2(3000), 4, 696, 5, 2999), 14)},
      {"version 3 with undo bytes and block check", Head3(true, true, 1), edited, std::nullopt,
       WithRecords(Head3(true, true, 1), 4, 696, 5, 2999)},
      {"version 3 without either", Head3(false, false), edited, ""s,
       WithDiz(WithRecords(Head3(false, false), 4, 696, 5, 2999), 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string patch = EncodePpf(
        c.head, noise, c.target, c.diz ? std::optional<std::string_view>(*c.diz) : std::nullopt);
    EXPECT_EQ(ApplyPpf(noise, patch), c.target);
    EXPECT_EQ(CheckInPieces(patch), Expect(PpfVerdict::kPatch, patch, c.expected));
  }
}

struct PpfCase {
  const char* name;
  std::string file;
  PpfCheck expected;
};

void PrintTo(const PpfCase& c, std::ostream* os) { *os << c.name; }

std::string WithByte(std::string file, std::size_t at, char byte) {
  file[at] = byte;
  return file;
}

std::vector<PpfCase> HeaderCases() {
  std::vector<PpfCase> cases;
  const auto add = [&](const char* name, const std::string& file, PpfCheck expected) {
    cases.push_back({name, file, std::move(expected)});
  };
  const std::string v1 = PpfHeader(Head(1, "Trainer  \0\0 "s)) + PpfRecord(1, 9, "ab");
  add("Version1", v1, Expect(PpfVerdict::kPatch, v1, WithRecords(Head(1, "Trainer"), 1, 2, 9, 9)));
  const std::string blank = PpfHeader(Head(1, "")) + PpfRecord(1, 0, "a");
  add("BlankDescription", blank,
      Expect(PpfVerdict::kPatch, blank, WithRecords(Head(1, ""), 1, 1, 0, 0)));
  const std::string v2 = PpfHeader(Head2(100));
  add("Version2WithoutRecords", v2, Expect(PpfVerdict::kPatch, v2, Head2(100)));
  const std::string v3 = PpfHeader(Head3(false, false));
  add("Version3WithoutBlock", v3, Expect(PpfVerdict::kPatch, v3, Head3(false, false)));
  const std::string v3_block = PpfHeader(Head3(true, false));
  add("Version3WithBlock", v3_block, Expect(PpfVerdict::kPatch, v3_block, Head3(true, false)));
  {
    // Not used by either creator, so taken as it comes.
    const std::string file = WithByte(v3, 59, '\xEE');
    add("Version3PadByteSet", file, Expect(PpfVerdict::kPatch, file, Head3(false, false)));
  }
  const auto header_fault = [&](const char* name, const std::string& file, PpfVerdict verdict,
                                PpfDetails details, std::uint64_t needed) {
    add(name, file,
        Stopped(Expect(verdict, file, std::move(details)), PpfPart::kHeader, 0, 0, needed));
  };
  header_fault("Version4", "PPF40\x03" + v3.substr(6), PpfVerdict::kUnknownVersion, {}, 6);
  header_fault("VersionDigitWithoutZero", "PPF31\x02" + v3.substr(6), PpfVerdict::kUnknownVersion,
               {}, 6);
  {
    PpfDetails version_only;
    version_only.version = 2;
    header_fault("Version2WithEncoding0", WithByte(v2, 5, '\0'), PpfVerdict::kEncodingMismatch,
                 version_only, 60);
    version_only.version = 1;
    header_fault("Version1WithEncoding1", WithByte(v1, 5, '\1'), PpfVerdict::kEncodingMismatch,
                 version_only, 56);
    version_only.version = 3;
    header_fault("Version3WithEncoding1", WithByte(v3, 5, '\1'), PpfVerdict::kEncodingMismatch,
                 version_only, 60);
  }
  header_fault("ImageType2", WithByte(v3, 56, '\2'), PpfVerdict::kBadImageType,
               Head3(false, false, 2), 60);
  header_fault("BlockCheck2", WithByte(v3, 57, '\2'), PpfVerdict::kBadBlockCheck,
               Head3(false, false), 60);
  header_fault("UndoFlag255", WithByte(v3, 58, '\xFF'), PpfVerdict::kBadUndoFlag,
               Head3(false, false), 60);
  header_fault("MagicAlone", "PPF", PpfVerdict::kCutShort, {}, 6);
  const struct {
    const char* name;
    std::string file;
  } no_header[] = {{"EmptyFile", ""},
                   {"ShortOfAHeader", "PP"},
                   {"LowerCase", "ppf10" + v1.substr(5)},
                   {"HeaderNotAtTheStart", " " + v1}};
  for (const auto& c : no_header) add(c.name, c.file, Expect(PpfVerdict::kNoHeader, c.file));
  return cases;
}

std::vector<PpfCase> RecordCases() {
  std::vector<PpfCase> cases;
  const auto add = [&](const char* name, const std::string& file, PpfCheck expected) {
    cases.push_back({name, file, std::move(expected)});
  };
  const std::string h2 = PpfHeader(Head2(100));
  const std::string h3 = PpfHeader(Head3(false, true));
  {
    // The whole file is the patch: records may go back and overlap.
    const std::string file = h2 + PpfRecord(2, 50, "abc") + PpfRecord(2, 10, "d") +
                             PpfRecord(2, 10, "e") + PpfRecord(2, 97, "xyz");
    add("Version2AnyOrderUpToTheImageSize", file,
        Expect(PpfVerdict::kPatch, file, WithRecords(Head2(100), 4, 8, 10, 97)));
  }
  {
    const std::string file = h2 + PpfRecord(2, 1, "a") + PpfRecord(2, 98, "xyz");
    PpfCheck check = Expect(PpfVerdict::kPastImageSize, file, WithRecords(Head2(100), 1, 1, 1, 1));
    check.record = {98, 3};
    add("Version2PastTheImageSize", file, Stopped(check, PpfPart::kRecord, 1, h2.size() + 6, 8));
  }
  {
    const std::string file = h2 + PpfRecord(2, 1, "a") + PpfRecord(2, 0x80000000, "");
    PpfCheck check = Expect(PpfVerdict::kZeroCount, file, WithRecords(Head2(100), 1, 1, 1, 1));
    check.record = {0x80000000, 0};
    add("ZeroCount", file, Stopped(check, PpfPart::kRecord, 1, h2.size() + 6, 5));
  }
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  {
    const std::string file = h3 + PpfRecord(3, kLast, "z", "u");
    add("Version3RecordOnTheLastOffset", file,
        Expect(PpfVerdict::kPatch, file, WithRecords(Head3(false, true), 1, 1, kLast, kLast)));
  }
  {
    const std::string file = h3 + PpfRecord(3, kLast, "zz", "uu");
    PpfCheck check = Expect(PpfVerdict::kPast64Bits, file, Head3(false, true));
    check.record = {kLast, 2};
    add("Version3RecordPast64Bits", file, Stopped(check, PpfPart::kRecord, 0, 60, 13));
  }
  {
    const std::string file = h3 + PpfRecord(3, 4, "ab", "u");
    add("UndoBytesCutShort", file,
        Stopped(Expect(PpfVerdict::kCutShort, file, Head3(false, true)), PpfPart::kRecord, 0, 60,
                13));
  }
  {
    const std::string file = h3.substr(0, 59);
    PpfDetails version_only;
    version_only.version = 3;
    add("HeaderCutShort", file,
        Stopped(Expect(PpfVerdict::kCutShort, file, version_only), PpfPart::kHeader, 0, 0, 60));
  }
  {
    const std::string file = h2.substr(0, 1000);
    add("ValidationBlockCutShort", file,
        Stopped(Expect(PpfVerdict::kCutShort, file, Head2(100)), PpfPart::kValidationBlock, 0, 60,
                1024));
  }
  {
    // Version 1 has no FILE_ID.DIZ block: its bytes are read as records.
    const std::string file = PpfHeader(Head(1)) + PpfDiz(2, "hi");
    add("Version1ReadsTheBlockAsRecords", file,
        Stopped(Expect(PpfVerdict::kCutShort, file, Head(1)), PpfPart::kRecord, 0, 56, 5 + 'I'));
  }
  return cases;
}

std::vector<PpfCase> DizCases() {
  std::vector<PpfCase> cases;
  const auto add = [&](const char* name, const std::string& file, PpfCheck expected) {
    cases.push_back({name, file, std::move(expected)});
  };
  const std::string body2 = PpfHeader(Head2(100)) + PpfRecord(2, 3, "abc");
  const PpfDetails details2 = WithRecords(Head2(100), 1, 3, 3, 3);
  const std::string body3 = PpfHeader(Head3(false, false)) + PpfRecord(3, 3, "abc");
  const PpfDetails details3 = WithRecords(Head3(false, false), 1, 3, 3, 3);
  const std::string longest(3072, 'd');
  {
    const std::string file = body2 + PpfDiz(2, longest);
    add("Version2LongestText", file, Expect(PpfVerdict::kPatch, file, WithDiz(details2, 3072)));
  }
  {
    const std::string file = body3 + PpfDiz(3, "x");
    add("Version3", file, Expect(PpfVerdict::kPatch, file, WithDiz(details3, 1)));
  }
  {
    const std::string file = body2 + PpfDiz(2, longest + "d");
    add("TextTooLong", file,
        Stopped(Expect(PpfVerdict::kDizTooLong, file, details2), PpfPart::kDiz, 0, body2.size(),
                0));
  }
  {
    const std::string file = body3 + PpfDiz(3, "text", 5);
    PpfCheck check = Expect(PpfVerdict::kDizLengthMismatch, file, details3);
    check.details.diz_length = 5;
    check.diz_text = 4;
    add("LengthMismatch", file, Stopped(check, PpfPart::kDiz, 0, body3.size(), 40));
  }
  {
    const std::string block = PpfDiz(2, "text");
    const std::string file = body2 + block.substr(0, block.size() - 1);
    add("LengthCutShort", file,
        Stopped(Expect(PpfVerdict::kDizCutShort, file, details2), PpfPart::kDiz, 0, body2.size(),
                block.size()));
  }
  {
    const std::string file = body2 + PpfDiz(2, "text") + "\x01";
    PpfCheck check = Expect(PpfVerdict::kTrailingBytes, file, WithDiz(details2, 4));
    check.end = file.size() - 1;
    check.trailing = 1;
    add("OneByteAfterTheBlock", file, check);
  }
  {
    const std::string patch = body3 + PpfDiz(3, "text");
    const std::string file = patch + patch;
    PpfCheck check = Expect(PpfVerdict::kTrailingBytes, file, WithDiz(details3, 4));
    check.end = patch.size();
    check.trailing = patch.size();
    add("PatchTwiceOver", file, check);
  }
  return cases;
}

class CheckPpfTest : public testing::TestWithParam<PpfCase> {};

TEST_P(CheckPpfTest, VerdictAndWhereInPiecesOfAnySize) {
  EXPECT_EQ(CheckInPieces(GetParam().file), GetParam().expected);
}

const auto kCaseName = [](const testing::TestParamInfo<PpfCase>& info) { return info.param.name; };

INSTANTIATE_TEST_SUITE_P(Headers, CheckPpfTest, testing::ValuesIn(HeaderCases()), kCaseName);
INSTANTIATE_TEST_SUITE_P(Records, CheckPpfTest, testing::ValuesIn(RecordCases()), kCaseName);
INSTANTIATE_TEST_SUITE_P(FileIdDiz, CheckPpfTest, testing::ValuesIn(DizCases()), kCaseName);

// Each part of a file and where it starts, for the file cut short at every length.
TEST(CheckPpf, CutShortAtEveryLengthStopsInThePartCut) {
  const PpfDetails head = Head3(true, true);
  const std::string records = PpfRecord(3, 7, "abc", "ABC") + PpfRecord(3, 20, "d", "D");
  const std::string diz = PpfDiz(3, "short");  // too short to read as a whole record
  const std::string file = PpfHeader(head) + records + diz;
  const std::size_t records_start = 1084;
  const std::size_t second = records_start + 15;
  const std::size_t diz_start = second + 11;
  for (std::size_t length = 0; length < file.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string cut = file.substr(0, length);
    const PpfCheck check = CheckInPieces(cut);
    if (length < 3) {
      EXPECT_EQ(check.verdict, PpfVerdict::kNoHeader);
    } else if (length < 60) {
      EXPECT_EQ(check.verdict, PpfVerdict::kCutShort);
      EXPECT_EQ(check.stop.part, PpfPart::kHeader);
    } else if (length < records_start) {
      EXPECT_EQ(check.stop, (PpfStop{PpfPart::kValidationBlock, 0, 60, 1024}));
    } else if (length == records_start || length == second || length == diz_start) {
      EXPECT_EQ(check.verdict, PpfVerdict::kPatch);
    } else if (length < second) {
      EXPECT_EQ(check.stop, (PpfStop{PpfPart::kRecord, 0, records_start,
                                     length < records_start + 9 ? 9u : 15u}));
    } else if (length < diz_start) {
      EXPECT_EQ(check.stop, (PpfStop{PpfPart::kRecord, 1, second, length < second + 9 ? 9u : 11u}));
    } else if (length < diz_start + 18) {
      EXPECT_EQ(check.verdict, PpfVerdict::kCutShort);
      EXPECT_EQ(check.stop.start, diz_start);
    } else {
      EXPECT_EQ(check.verdict, PpfVerdict::kDizCutShort);
      EXPECT_EQ(check.stop.start, diz_start);
    }
  }
}

struct WalkCase {
  const char* name;
  std::string input;
  std::uint64_t header;
  PpfCheck expected;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

PpfCheck Found(std::uint64_t end, std::string_view input, PpfDetails details,
               bool uncertain = false) {
  PpfCheck check = Expect(PpfVerdict::kPatch, input, std::move(details));
  check.end = end;
  check.end_uncertain = uncertain;
  return check;
}

std::vector<WalkCase> WalkCases() {
  std::vector<WalkCase> cases;
  const auto add = [&](const char* name, const std::string& input, std::uint64_t header,
                       PpfCheck expected) {
    cases.push_back({name, input, header, std::move(expected)});
  };
  const std::string lead = "dump bytes";
  const std::string p1 = PpfHeader(Head(1)) + PpfRecord(1, 10, "abc");
  const PpfDetails d1 = WithRecords(Head(1), 1, 3, 10, 10);
  const std::uint64_t end1 = lead.size() + p1.size();
  {
    const std::string input = lead + p1 + std::string(40, '\0');
    add("ZerosAfterTheRecords", input, lead.size(), Found(end1, input, d1));
  }
  {
    const std::string input = lead + p1;
    add("InputEndsAfterTheRecords", input, lead.size(), Found(end1, input, d1));
  }
  {
    const std::string input = lead + p1 + PpfRecord(1, 5, "z");
    add("ARecordBelowTheLast", input, lead.size(), Found(end1, input, d1, true));
  }
  {
    const std::string input = lead + p1 + PpfRecord(1, 12, "z");
    add("ARecordOverTheLastOnesBytes", input, lead.size(), Found(end1, input, d1, true));
  }
  {
    const std::string input = lead + p1 + PpfRecord(1, 13, "z") + '\0';
    add("ARecordRightAfterTheLastOnesBytes", input, lead.size(),
        Found(end1 + 6, input, WithRecords(Head(1), 2, 4, 10, 13)));
  }
  {
    const std::string input = lead + p1 + PpfRecord(1, 13, "zz").substr(0, 6);
    add("ARecordCutShortByTheInputsEnd", input, lead.size(), Found(end1, input, d1));
  }
  const std::string p2 = PpfHeader(Head2(64)) + PpfRecord(2, 10, "abc");
  const PpfDetails d2 = WithRecords(Head2(64), 1, 3, 10, 10);
  {
    const std::string input = p2 + PpfRecord(2, 62, "xyz");
    add("Version2RecordPastTheImageSize", input, 0, Found(p2.size(), input, d2));
  }
  {
    const std::string input = p2 + PpfRecord(2, 2, "xyz");
    add("Version2RecordBelowTheLast", input, 0, Found(p2.size(), input, d2, true));
  }
  {
    const std::string patch = p2 + PpfDiz(2, "info");
    const std::string input = patch + PpfRecord(2, 20, "more");
    add("Version2EndsAtItsFileIdDiz", input, 0, Found(patch.size(), input, WithDiz(d2, 4)));
  }
  {
    const std::string input = p2 + PpfDiz(2, "info", 3) + std::string(9, '\0');
    add("Version2BlockWithTheWrongLength", input, 0, Found(p2.size(), input, d2));
  }
  const std::string p3 = PpfHeader(Head3(false, true)) + PpfRecord(3, 1ULL << 40, "ab", "AB");
  const PpfDetails d3 = WithRecords(Head3(false, true), 1, 2, 1ULL << 40, 1ULL << 40);
  {
    const std::string input = lead + p3 + PpfRecord(3, 3, "q", "Q");
    add("Version3RecordBelowTheLast", input, lead.size(),
        Found(lead.size() + p3.size(), input, d3, true));
  }
  {
    const std::string patch = p3 + PpfDiz(3, "x");
    add("Version3EndsAtItsFileIdDiz", patch + p3, 0,
        Found(patch.size(), patch + p3, WithDiz(d3, 1)));
  }
  {
    const std::string input = PpfHeader(Head(1)) + std::string(9, '\0');
    add("NoRecordOnlyZeros", input, 0,
        Stopped(Expect(PpfVerdict::kZeroCount, input, Head(1)), PpfPart::kRecord, 0, 56, 5));
  }
  {
    const std::string input = PpfHeader(Head2(64));
    add("NoRecordTheInputEnds", input, 0,
        Stopped(Expect(PpfVerdict::kNoRecords, input, Head2(64)), PpfPart::kRecord, 0, 1084, 0));
  }
  {
    const std::string input = PpfHeader(Head2(64)) + PpfDiz(2, "only text");
    add("NoRecordOnlyAFileIdDiz", input, 0,
        Stopped(Expect(PpfVerdict::kNoRecords, input, Head2(64)), PpfPart::kRecord, 0, 1084, 0));
  }
  add("HeaderPastTheInput", "PPF", 4, Expect(PpfVerdict::kNoHeader, "PPF"));
  return cases;
}

class WalkPpfAtTest : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkPpfAtTest, EndsBeforeTheFirstRecordNoCreatorWrites) {
  const WalkCase& c = GetParam();
  const PpfCheck walk = WalkInPieces(c.input, c.header);
  EXPECT_EQ(walk, c.expected);
  const std::optional<PpfFound> found = FoundIn(walk);
  ASSERT_EQ(found.has_value(), c.expected.verdict == PpfVerdict::kPatch);
  if (found) {
    EXPECT_EQ(*found, (PpfFound{c.expected.end, c.expected.details, c.expected.end_uncertain}));
  }
}

INSTANTIATE_TEST_SUITE_P(Dumps, WalkPpfAtTest, testing::ValuesIn(WalkCases()),
                         [](const testing::TestParamInfo<WalkCase>& info) {
                           return info.param.name;
                         });

// Random patches of every version and kind, each with its source's size.
std::vector<std::string> RandomPatches(std::mt19937& random, bool with_diz) {
  std::vector<std::string> patches;
  const PpfDetails heads[] = {Head(1),           Head2(5000),        Head3(false, false),
                              Head3(true, true), Head3(false, true), Head3(true, false, 1)};
  for (const PpfDetails& head : heads) {
    if (with_diz && head.version == 1) continue;
    std::string source(5000, '\0');
    for (char& byte : source) byte = static_cast<char>(random());
    std::string target = source;
    for (int edit = 0; edit < 12; ++edit) {
      const std::size_t at = random() % 4000;
      const std::size_t length = 1 + random() % 600;
      for (std::size_t i = at; i < at + length; ++i) target[i] = static_cast<char>(~target[i]);
    }
    const std::string diz(random() % 200, 'T');
    patches.push_back(EncodePpf(head, source, target,
                                with_diz ? std::optional<std::string_view>(diz) : std::nullopt));
  }
  return patches;
}

// Plants each patch after the one before, apart by gap bytes, and checks that the walk from
// each header finds just that patch, with the details it has on its own.
void ExpectPlantedPatchesFound(std::string image, const std::vector<std::string>& patches) {
  std::vector<std::size_t> starts;
  std::size_t at = 700;
  for (const std::string& patch : patches) {
    ASSERT_LE(at + patch.size(), image.size());
    image.replace(at, patch.size(), patch);
    starts.push_back(at);
    at += patch.size() + 900;
  }
  for (std::size_t i = 0; i < patches.size(); ++i) {
    SCOPED_TRACE(i);
    MemoryBytes alone(patches[i]);
    const PpfDetails details = CheckPpf(alone).details;
    MemoryBytes input(image);
    EXPECT_EQ(FoundIn(WalkPpfAt(input, starts[i])),
              (PpfFound{starts[i] + patches[i].size(), details, false}));
  }
}

TEST(WalkPpfAt, FindsPatchesPlantedAmongOrdinaryBytesAndInZeroSpace) {
  std::mt19937 random(23);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Among ordinary bytes only a FILE_ID.DIZ block ends a patch where it was planted.
    ExpectPlantedPatchesFound(OrdinaryBytes(std::size_t{1} << 17, round),
                              RandomPatches(random, true));
    ExpectPlantedPatchesFound(std::string(std::size_t{1} << 17, '\0'),
                              RandomPatches(random, false));
  }
}

TEST(WalkPpfAt, FromEveryOffsetStaysInsideAndFindsWholePatches) {
  std::string image = OrdinaryBytes(std::size_t{1} << 16, 9);
  std::mt19937 random(4);
  // The magic and encoding byte, and what follows the description: version 2's image size,
  // version 3's flags.
  const std::pair<std::string, std::string> heads[] = {{"PPF10\0"s, ""},
                                                       {"PPF20\1"s, "\xFF\xFF\xFF\x7F"s},
                                                       {"PPF30\2"s, "\0\0\0\0"s},
                                                       {"PPF30\2"s, "\0\0\1\0"s}};
  for (std::size_t at = 0; at + 2000 < image.size(); at += 1500 + random() % 500) {
    const auto& [magic, flags] = heads[random() % 4];
    image.replace(at, magic.size(), magic);
    image.replace(at + 56, flags.size(), flags);
  }
  MemoryBytes input(image);
  std::size_t found_count = 0;
  for (std::uint64_t at = 0; at <= image.size(); ++at) {
    const PpfCheck walk = WalkPpfAt(input, at);
    const std::optional<PpfFound> found = FoundIn(walk);
    if (!found) continue;
    ++found_count;
    ASSERT_GT(found->end, at);
    ASSERT_LE(found->end, image.size());
    MemoryBytes patch(std::string_view(image).substr(at, found->end - at));
    EXPECT_EQ(CheckPpf(patch).details, found->details) << "from " << at;
  }
  EXPECT_GT(found_count, 10u);
}

TEST(PpfCopyCheck, AcceptsTheFoundBytesInPiecesOfAnySize) {
  std::mt19937 random(8);
  for (const bool with_diz : {false, true}) {
    for (const std::string& patch : RandomPatches(random, with_diz)) {
      const std::string input = "before" + patch;
      MemoryBytes bytes(input);
      const std::optional<PpfFound> found = FoundIn(WalkPpfAt(bytes, 6));
      ASSERT_TRUE(found);
      for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        const std::unique_ptr<CopyCheck> check = PpfCopyCheck(*found, 6);
        bool taken = true;
        for (std::size_t done = 0; done < patch.size(); done += piece) {
          taken = taken && check->Take(std::string_view(patch).substr(done, piece), done);
        }
        EXPECT_TRUE(taken);
        EXPECT_TRUE(check->Holds());
      }
    }
  }
}

// Whether copy, fed whole, still passes the check of what was found.
bool CopyHolds(const PpfFound& found, std::string_view copy) {
  const std::unique_ptr<CopyCheck> check = PpfCopyCheck(found, 0);
  return check->Take(copy, 0) && check->Holds();
}

TEST(PpfCopyCheck, RejectsChangedStructureAndOtherLengths) {
  const std::string records = PpfRecord(3, 100, "abc", "ABC") + PpfRecord(3, 300, "d", "D");
  const std::string patch = PpfHeader(Head3(true, true)) + records + PpfDiz(3, "text");
  MemoryBytes bytes(patch);
  const std::optional<PpfFound> found = FoundIn(WalkPpfAt(bytes, 0));
  ASSERT_TRUE(found);
  ASSERT_TRUE(CopyHolds(*found, patch));
  const struct {
    const char* name;
    std::size_t at;
  } changes[] = {
      {"encoding byte", 5},
      {"description", 10},
      {"undo flag", 58},
      {"first record's offset", 1084},
      {"first record's count", 1092},
      {"second record's offset", 1099},
      {"opening marker", 1110},
      {"stored length", patch.size() - 2},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    std::string copy = patch;
    copy[c.at] = static_cast<char>(copy[c.at] ^ 0x01);
    EXPECT_FALSE(CopyHolds(*found, copy));
  }
  EXPECT_FALSE(CopyHolds(*found, std::string_view(patch).substr(0, patch.size() - 1)));
  EXPECT_FALSE(CopyHolds(*found, patch + "x"));
  // A data byte is not structure: the copy still holds.
  EXPECT_TRUE(CopyHolds(*found, WithByte(patch, 1094, 'q')));
}

TEST(PpfCopyCheck, HoldsForAFileCheckedWholeWithRecordsInAnyOrder) {
  const std::string patch =
      PpfHeader(Head2(1000)) + PpfRecord(2, 500, "late") + PpfRecord(2, 20, "early");
  MemoryBytes bytes(patch);
  const std::optional<PpfFound> found = FoundIn(CheckPpf(bytes));
  ASSERT_TRUE(found);
  EXPECT_TRUE(CopyHolds(*found, patch));
}

}  // namespace
