// SPDX-License-Identifier: MIT
#include "formats/aps_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "aps_bytes.h"
#include "in_pieces.h"
#include "memory_bytes.h"
#include "ordinary_bytes.h"

// How GoogleTest prints what the walks give, so that a failed comparison shows each field.
void PrintTo(const ApsDetails& d, std::ostream* os) {
  *os << "{variant " << static_cast<int>(d.variant) << ", type " << d.patch_type
      << ", description \"" << d.description << "\", cart ";
  if (d.cart) {
    *os << "{" << d.cart->image_format << " " << d.cart->cart_id << " " << std::hex << d.cart->crc
        << std::dec << "}";
  } else {
    *os << "-";
  }
  *os << ", output size " << d.output_size << ", records " << d.records << " ("
      << d.run_length_records << " runs), bytes " << d.bytes_written << ", offsets "
      << d.lowest_offset << " to " << d.highest_offset << ", written end " << d.written_end
      << ", sizes " << d.source_size << " " << d.target_size << ", blocks " << d.blocks;
  for (const auto& block : {d.first_block, d.last_block}) {
    if (block) {
      *os << " {" << block->offset << " " << block->source_crc << " " << block->target_crc << "}";
    }
  }
  *os << "}";
}

void PrintTo(const ApsCheck& c, std::ostream* os) {
  *os << "{verdict " << static_cast<int>(c.verdict) << ", ";
  PrintTo(c.details, os);
  *os << ", stop {part " << static_cast<int>(c.stop.part) << ", index " << c.stop.index
      << ", start " << c.stop.start << ", needed " << c.stop.needed << "}, unit {" << c.unit.offset
      << ", " << c.unit.length << "}, byte " << c.byte << ", end " << c.end
      << (c.end_uncertain ? " uncertain" : "") << ", file size " << c.file_size << "}";
}

void PrintTo(const ApsFound& f, std::ostream* os) {
  *os << "{end " << f.end << (f.end_uncertain ? " uncertain, " : ", ");
  PrintTo(f.details, os);
  *os << "}";
}

namespace {

using namespace std::string_literals;

ApsCheck CheckInPieces(std::string_view file) { return InPieces(file, CheckAps); }

ApsCheck WalkInPieces(std::string_view input, std::uint64_t header) {
  return InPieces(input, [header](InputBytes& bytes) { return WalkApsAt(bytes, header); });
}

std::string Padded(std::string_view description) {
  std::string padded(description);
  padded.resize(50, ' ');
  return padded;
}

ApsDetails N64(std::string_view description, std::uint32_t output_size,
               const std::optional<ApsCart>& cart = std::nullopt) {
  ApsDetails details;
  details.patch_type = cart ? 1 : 0;
  details.description = Padded(description);
  details.cart = cart;
  details.output_size = output_size;
  return details;
}

// The counts of records a walk passed: runs among them, bytes, offsets, written end.
ApsDetails Records(ApsDetails details, std::uint64_t records, std::uint64_t runs,
                   std::uint64_t bytes, std::uint32_t lowest, std::uint32_t highest,
                   std::uint64_t written_end) {
  details.records = records;
  details.run_length_records = runs;
  details.bytes_written = bytes;
  details.lowest_offset = lowest;
  details.highest_offset = highest;
  details.written_end = written_end;
  return details;
}

ApsDetails Gba(std::uint32_t source_size, std::uint32_t target_size,
               std::vector<ApsBlock> blocks = {}) {
  ApsDetails details;
  details.variant = ApsVariant::kGba;
  details.source_size = source_size;
  details.target_size = target_size;
  details.blocks = blocks.size();
  if (!blocks.empty()) {
    details.first_block = blocks.front();
    details.last_block = blocks.back();
  }
  return details;
}

ApsCheck Expect(ApsVerdict verdict, std::string_view file, ApsDetails details = {}) {
  ApsCheck check;
  check.verdict = verdict;
  check.details = std::move(details);
  check.file_size = file.size();
  return check;
}

ApsCheck Patch(std::string_view file, ApsDetails details, std::uint64_t end) {
  ApsCheck check = Expect(ApsVerdict::kPatch, file, std::move(details));
  check.end = end;
  return check;
}

ApsCheck Stopped(ApsVerdict verdict, std::string_view file, ApsDetails details, ApsStop stop,
                 ApsUnit unit = {}) {
  ApsCheck check = Expect(verdict, file, std::move(details));
  check.stop = stop;
  check.unit = unit;
  return check;
}

const ApsCart kCart = {1, "NSM", 0x0123456789ABCDEF};

struct ApsCase {
  const char* name;
  std::string file;
  ApsCheck expected;
};

void PrintTo(const ApsCase& c, std::ostream* os) { *os << c.name; }

std::vector<ApsCase> N64Cases() {
  std::vector<ApsCase> cases;
  const auto add = [&](const char* name, const std::string& file, ApsCheck expected) {
    cases.push_back({name, file, std::move(expected)});
  };
  const std::string head = ApsN64Header("two records", 16);
  const std::string valid = head + ApsRecordBytes(2, "ab") + ApsRunBytes(8, 'x', 4);
  const ApsDetails two = Records(N64("two records", 16), 2, 1, 6, 2, 8, 12);
  add("Valid", valid, Patch(valid, two, valid.size()));
  {
    const std::string file = ApsN64Header("cart", 300, kCart) + ApsRecordBytes(299, "z");
    add("WithTheCartsFields", file,
        Patch(file, Records(N64("cart", 300, kCart), 1, 0, 1, 299, 299, 300), file.size()));
  }
  add("NoRecords", head, Patch(head, N64("two records", 16), head.size()));
  {
    // A patcher applies them; only a walk inside a dump holds records to what creators write.
    const std::string file = head + ApsRecordBytes(9, "ab") + ApsRecordBytes(3, "c") +
                             ApsRunBytes(0, 'r', 0) + ApsRecordBytes(3, "d");
    add("RecordsOutOfOrderAndAnEmptyRun", file,
        Patch(file, Records(N64("two records", 16), 4, 1, 4, 0, 9, 11), file.size()));
  }
  {
    const std::string file = head + ApsRecordBytes(14, "ab");
    add("RecordEndingAtTheOutputSize", file,
        Patch(file, Records(N64("two records", 16), 1, 0, 2, 14, 14, 16), file.size()));
  }
  {
    const std::string file = valid + ApsRecordBytes(15, "ab");
    add("RecordPastTheOutputSize", file,
        Stopped(ApsVerdict::kPastOutputSize, file, two, {ApsPart::kRecord, 2, valid.size(), 7},
                {15, 2}));
  }
  {
    const std::string file = valid + ApsRunBytes(10, 'r', 7);
    add("RunPastTheOutputSize", file,
        Stopped(ApsVerdict::kPastOutputSize, file, two, {ApsPart::kRecord, 2, valid.size(), 7},
                {10, 7}));
  }
  {
    // Offset and length add up past 32 bits.
    const std::string file =
        ApsN64Header("", 0xFFFFFFFF) + ApsRecordBytes(0xFFFFFFFF, std::string(255, 'L'));
    add("LargestOffsetAndLength", file,
        Stopped(ApsVerdict::kPastOutputSize, file, N64("", 0xFFFFFFFF),
                {ApsPart::kRecord, 0, 61, 260}, {0xFFFFFFFF, 255}));
  }
  {
    const std::string file = valid.substr(0, valid.size() - 1);
    add("RunWithoutItsCount", file,
        Stopped(ApsVerdict::kCutShort, file, Records(N64("two records", 16), 1, 0, 2, 2, 2, 4),
                {ApsPart::kRecord, 1, 68, 7}));
  }
  {
    const std::string file = head + ApsRecordBytes(2, "abc").substr(0, 7);
    add("RecordWithoutItsLastByte", file,
        Stopped(ApsVerdict::kCutShort, file, N64("two records", 16), {ApsPart::kRecord, 0, 61, 8}));
  }
  {
    std::string file = valid;
    file[5] = '\x02';
    ApsCheck expected =
        Stopped(ApsVerdict::kUnknownPatchType, file, {}, {ApsPart::kHeader, 0, 5, 61});
    expected.byte = 2;
    add("UnknownPatchType", file, expected);
  }
  {
    std::string file = ApsN64Header("", 300, kCart);
    file[6] = '\x81';
    ApsCheck expected =
        Stopped(ApsVerdict::kUnknownEncoding, file, {}, {ApsPart::kHeader, 0, 6, 78});
    expected.byte = 0x81;
    add("UnknownEncoding", file, expected);
  }
  {
    const std::string file = ApsN64Header("", 300, kCart).substr(0, 77);
    add("CartHeaderCutShort", file,
        Stopped(ApsVerdict::kCutShort, file, {}, {ApsPart::kHeader, 0, 0, 78}));
  }
  return cases;
}

std::vector<ApsCase> GbaCases() {
  std::vector<ApsCase> cases;
  const auto add = [&](const char* name, const std::string& file, ApsCheck expected) {
    cases.push_back({name, file, std::move(expected)});
  };
  const std::string head = ApsGbaHeader(0x20000, 0x18000);
  const std::string valid =
      head + ApsBlockBytes(0, 0x1111, 0x2222, "xor") + ApsBlockBytes(0x10000, 0x3333, 0x4444);
  const ApsDetails two = Gba(0x20000, 0x18000, {{0, 0x1111, 0x2222}, {0x10000, 0x3333, 0x4444}});
  add("GbaValid", valid, Patch(valid, two, valid.size()));
  add("GbaNoBlocks", head, Patch(head, Gba(0x20000, 0x18000), head.size()));
  {
    const std::string file = head + ApsBlockBytes(0x1FFFF, 1, 2) + ApsBlockBytes(5, 3, 4);
    add("GbaBlocksOutOfOrderAndUnaligned", file,
        Patch(file, Gba(0x20000, 0x18000, {{0x1FFFF, 1, 2}, {5, 3, 4}}), file.size()));
  }
  {
    const std::string file = valid + ApsBlockBytes(0x20000, 5, 6);
    add("GbaBlockAtTheLargerSize", file,
        Stopped(ApsVerdict::kBlockPastLargerSize, file, two,
                {ApsPart::kBlock, 2, valid.size(), 65544}, {0x20000, 0x10000}));
  }
  {
    const std::string file = valid.substr(0, valid.size() - 1);
    add("GbaBlockWithoutItsLastByte", file,
        Stopped(ApsVerdict::kCutShort, file, Gba(0x20000, 0x18000, {{0, 0x1111, 0x2222}}),
                {ApsPart::kBlock, 1, 12 + 65544, 65544}));
  }
  {
    const std::string file = valid + "\x01\x02\x03"s;
    add("GbaBytesPastTheLastBlock", file,
        Stopped(ApsVerdict::kCutShort, file, two, {ApsPart::kBlock, 2, valid.size(), 65544}));
  }
  {
    const std::string file = head.substr(0, 11);
    add("GbaHeaderCutShort", file,
        Stopped(ApsVerdict::kCutShort, file, Gba(0, 0), {ApsPart::kHeader, 0, 0, 12}));
  }
  {
    // "APS10" from a source size of 0x130 reads as type 1 and encoding 0. Where the XOR
    // bytes are zeros, the N64 reading's records are empty runs, and that reading wins.
    const std::string file = ApsGbaHeader(0x130, 0x10000) + ApsBlockBytes(0, 7, 8);
    ApsDetails details;
    details.patch_type = 1;
    details.description = file.substr(7, 50);
    details.cart = ApsCart{0, std::string(3, '\0'), 0};
    details = Records(details, (file.size() - 78) / 7, (file.size() - 78) / 7, 0, 0, 0, 0);
    add("BothReadingsHold", file, Patch(file, details, file.size()));
  }
  {
    // The N64 reading's first record writes a byte past its output size of 0.
    const std::string file =
        ApsGbaHeader(0x130, 0x10000) + ApsBlockBytes(0, 7, 8, std::string(62, '\0') + "\x01");
    add("OnlyTheGbaReadingHolds", file, Patch(file, Gba(0x130, 0x10000, {{0, 7, 8}}), file.size()));
  }
  {
    const std::string file = "APS11"s + ApsGbaHeader(0, 0).substr(5);
    add("FifthByteNotZeroDigit", file, Patch(file, Gba(0x31, 0), file.size()));
  }
  return cases;
}

std::vector<ApsCase> NoHeaderCases() {
  std::vector<ApsCase> cases;
  const struct {
    const char* name;
    std::string file;
  } files[] = {{"EmptyFile", ""},
               {"ShortOfAHeader", "APS"},
               {"OtherVersion", "APS2" + std::string(8, '\0')},
               {"HeaderNotAtTheStart", " APS10\0\0"s},
               {"LowerCaseHeader", "aps10\0\0"s}};
  for (const auto& f : files)
    cases.push_back({f.name, f.file, Expect(ApsVerdict::kNoHeader, f.file)});
  return cases;
}

// Each case's test is named after it.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

class CheckApsTest : public testing::TestWithParam<ApsCase> {};

TEST_P(CheckApsTest, VerdictAndWhereInPiecesOfAnySize) {
  EXPECT_EQ(CheckInPieces(GetParam().file), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(N64, CheckApsTest, testing::ValuesIn(N64Cases()), CaseName<ApsCase>);
INSTANTIATE_TEST_SUITE_P(Gba, CheckApsTest, testing::ValuesIn(GbaCases()), CaseName<ApsCase>);
INSTANTIATE_TEST_SUITE_P(Bare, CheckApsTest, testing::ValuesIn(NoHeaderCases()), CaseName<ApsCase>);

// The file cut to each of lengths: a patch with the units before the cut where it falls on a
// boundary between them, else cut short inside the part that runs past it.
void ExpectCutsShort(const std::string& file, const std::vector<std::size_t>& boundaries,
                     const std::vector<std::size_t>& lengths, ApsPart unit) {
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const ApsCheck check = CheckInPieces(std::string_view(file).substr(0, length));
    const auto boundary = std::find(boundaries.begin(), boundaries.end(), length);
    if (boundary != boundaries.end()) {
      EXPECT_EQ(check.verdict, ApsVerdict::kPatch);
      const auto units = static_cast<std::uint64_t>(boundary - boundaries.begin());
      EXPECT_EQ(check.details.records + check.details.blocks, units);
      continue;
    }
    EXPECT_EQ(check.verdict, ApsVerdict::kCutShort);
    EXPECT_EQ(check.stop.part, length < boundaries.front() ? ApsPart::kHeader : unit);
    EXPECT_LE(check.stop.start, length);
    EXPECT_GT(check.stop.start + check.stop.needed, length);
  }
}

TEST(CheckAps, CutShortAtEveryLength) {
  std::string n64 = ApsN64Header("cut", 0x100, kCart);
  std::vector<std::size_t> boundaries = {n64.size()};
  for (const std::string& record :
       {ApsRecordBytes(1, "ab"), ApsRunBytes(9, 'r', 9), ApsRecordBytes(30, "c")}) {
    n64 += record;
    boundaries.push_back(n64.size());
  }
  std::vector<std::size_t> lengths;
  // Any 12 bytes from "APS1" on read as a GBA header with no blocks.
  for (std::size_t length = 13; length < n64.size(); ++length) lengths.push_back(length);
  ExpectCutsShort(n64, boundaries, lengths, ApsPart::kRecord);
  for (const std::size_t length : {0, 3}) {
    EXPECT_EQ(CheckInPieces(n64.substr(0, length)).verdict, ApsVerdict::kNoHeader);
  }
  EXPECT_EQ(CheckInPieces(n64.substr(0, 12)).details.variant, ApsVariant::kGba);

  const std::string gba =
      ApsGbaHeader(0x20000, 0x20000) + ApsBlockBytes(0, 1, 2, "x") + ApsBlockBytes(0x10000, 3, 4);
  const std::size_t block = 65544;
  ExpectCutsShort(
      gba, {12, 12 + block},
      {4, 11, 12, 13, 19, 20, 12 + block - 1, 12 + block, 12 + block + 7, gba.size() - 1},
      ApsPart::kBlock);
}

struct DumpCase {
  const char* name;
  std::string patch;          // planted at offset 3
  std::string after;          // the bytes that follow it
  std::uint64_t found_bytes;  // what the walk takes in: the patch and a part of after
  bool end_uncertain;
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

std::vector<DumpCase> DumpCases() {
  const std::string n64 =
      ApsN64Header("dump", 0x1000) + ApsRecordBytes(0x10, "abc") + ApsRunBytes(0x100, 'r', 20);
  const std::string another = ApsRecordBytes(0x200, "q");
  const std::string gba = ApsGbaHeader(0x40000, 0x40000) + ApsBlockBytes(0x10000, 1, 2, "x") +
                          ApsBlockBytes(0x20000, 3, 4);
  const std::string block = ApsBlockBytes(0x30000, 5, 6);
  const std::string zeros(16, '\0');
  return {
      {"N64ThenZeros", n64, zeros, n64.size(), false},
      {"N64ThenARecordGoingBack", n64, ApsRecordBytes(0x113, "q") + zeros, n64.size(), false},
      {"N64ThenAnEmptyRun", n64, ApsRunBytes(0x200, 'e', 0) + zeros, n64.size(), false},
      {"N64ThenARecordPastTheOutputSize", n64, ApsRecordBytes(0xFFF, "qq"), n64.size(), false},
      {"N64ThenAnotherCreatorsRecord", n64, another + zeros, n64.size() + another.size(), false},
      {"N64ThenTheInputsEnd", n64, "", n64.size(), true},
      {"N64ThenARecordCutShort", n64, ApsRecordBytes(0x200, "qq").substr(0, 6), n64.size(), true},
      {"N64ThenAHeadCutShort", n64, "\x00\x02"s, n64.size(), true},
      {"GbaThenZeros", gba, zeros, gba.size(), false},
      {"GbaThenABlockGoingBack", gba, ApsBlockBytes(0x20000, 0, 0), gba.size(), false},
      {"GbaThenAnUnalignedBlock", gba, ApsBlockBytes(0x30001, 0, 0), gba.size(), false},
      {"GbaThenABlockAtTheLargerSize", gba, ApsBlockBytes(0x40000, 0, 0), gba.size(), false},
      {"GbaThenAnotherBlock", gba, block + zeros, gba.size() + block.size(), false},
      {"GbaThenTheInputsEnd", gba, "", gba.size(), true},
      {"GbaThenABlockCutShort", gba, block.substr(0, 100), gba.size(), true},
  };
}

class WalkApsAtTest : public testing::TestWithParam<DumpCase> {};

TEST_P(WalkApsAtTest, EndsWhereTheNextIsNoneACreatorWrites) {
  const DumpCase& c = GetParam();
  const std::string input = "xyz" + c.patch + c.after;
  MemoryBytes found_bytes(std::string_view(input).substr(3, c.found_bytes));
  const ApsFound expected = {3 + c.found_bytes, CheckAps(found_bytes).details, c.end_uncertain};
  EXPECT_EQ(FoundIn(WalkInPieces(input, 3)), expected);
}

INSTANTIATE_TEST_SUITE_P(Dumps, WalkApsAtTest, testing::ValuesIn(DumpCases()), CaseName<DumpCase>);

TEST(WalkApsAt, ReadsAnAps10WhoseN64HeaderFailsAsGba) {
  const std::string input = "APS10\x05"s + std::string(6, '\0') + ApsBlockBytes(0, 1, 2);
  EXPECT_EQ(FoundIn(WalkInPieces(input, 0)),
            (ApsFound{input.size(), Gba(0x0530, 0, {{0, 1, 2}}), true}));
  EXPECT_EQ(WalkInPieces("APS10\x00\x00"s + std::string(4, ' '), 0).verdict, ApsVerdict::kCutShort);
  EXPECT_EQ(WalkInPieces("APS1", 5).verdict, ApsVerdict::kNoHeader);
}

struct AloneCase {
  const char* name;
  std::string patch;  // a header alone, planted at offset 3
  std::string after;  // the bytes after it
  ApsDetails details;
  ApsPart part;
  bool input_ends;  // before any bytes no creator writes
};

void PrintTo(const AloneCase& c, std::ostream* os) { *os << c.name; }

std::vector<AloneCase> AloneCases() {
  const std::string n64 = ApsN64Header("alone", 16);
  const std::string gba = ApsGbaHeader(0x20000, 0x10000);
  const std::string zeros(16, '\0');
  return {
      {"N64ThenZeros", n64, zeros, N64("alone", 16), ApsPart::kRecord, false},
      {"N64ThenTheInputsEnd", n64, "", N64("alone", 16), ApsPart::kRecord, true},
      {"N64ThenARecordCutShort", n64, ApsRecordBytes(2, "ab").substr(0, 6), N64("alone", 16),
       ApsPart::kRecord, true},
      {"GbaThenAnUnalignedBlock", gba, ApsBlockBytes(0x100, 1, 2), Gba(0x20000, 0x10000),
       ApsPart::kBlock, false},
      {"GbaThenTheInputsEnd", gba, "", Gba(0x20000, 0x10000), ApsPart::kBlock, true},
      {"GbaThenABlockCutShort", gba, ApsBlockBytes(0, 1, 2).substr(0, 9), Gba(0x20000, 0x10000),
       ApsPart::kBlock, true},
  };
}

class WalkApsAtAloneTest : public testing::TestWithParam<AloneCase> {};

TEST_P(WalkApsAtAloneTest, AHeaderWithNoRecordOrBlockIsNoPatch) {
  const AloneCase& c = GetParam();
  const std::string input = "xyz" + c.patch + c.after;
  ApsCheck expected =
      Stopped(ApsVerdict::kNoRecordOrBlock, input, c.details, {c.part, 0, 3 + c.patch.size(), 0});
  expected.end_uncertain = c.input_ends;
  EXPECT_EQ(WalkInPieces(input, 3), expected);
  MemoryBytes alone(c.patch);
  EXPECT_EQ(CheckAps(alone).verdict, ApsVerdict::kPatch);
}

INSTANTIATE_TEST_SUITE_P(Dumps, WalkApsAtAloneTest, testing::ValuesIn(AloneCases()),
                         CaseName<AloneCase>);

TEST(EncodeAps, MakesPatchesThatApplyAndCheck) {
  std::mt19937 random(11);
  std::string noise(200000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random() % 4 == 0 ? random() : 'n');
  std::string edited = noise;
  for (std::size_t at = 0; at < edited.size(); at += 997) edited[at] ^= '\x21';
  edited.replace(70000, 300, 300, 'R');
  const struct {
    const char* name;
    std::string source;
    std::string target;
  } cases[] = {
      {"BothEmpty", "", ""},
      {"TheSameBytes", "abcdef", "abcdef"},
      {"FromNothing", "", "abc"},
      {"ToNothing", "abc", ""},
      {"LongerTarget", "abc", "abcdefgh"},
      {"ShorterTarget", "abcdefgh", "abX"},
      {"ARunOfOneByte", "abcdefghijklmnopqrst", "abRRRRRRRRRRRRRRRRst"},
      {"EditedNoise", noise, edited},
      {"UnrelatedNoise", noise.substr(0, 70000), noise.substr(100000, 90000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n64 = EncodeApsN64(c.source, c.target, c.name, kCart);
    EXPECT_EQ(ApplyApsN64(c.source, n64), c.target);
    const ApsCheck n64_check = CheckInPieces(n64);
    EXPECT_EQ(n64_check.verdict, ApsVerdict::kPatch);
    EXPECT_EQ(n64_check.details.description, Padded(c.name));
    EXPECT_EQ(n64_check.details.cart, kCart);
    EXPECT_EQ(n64_check.details.output_size, c.target.size());
    EXPECT_GE(n64_check.details.bytes_written, n64_check.details.records);
    const std::string gba = EncodeApsGba(c.source, c.target);
    EXPECT_EQ(ApplyApsGba(c.source, gba), c.target);
    std::vector<ApsBlock> blocks;
    for (std::size_t at = 0; at < std::max(c.source.size(), c.target.size()); at += kApsBlockSize) {
      const std::string from = ApsBlockOf(c.source, at);
      const std::string to = ApsBlockOf(c.target, at);
      if (from != to) {
        blocks.push_back({static_cast<std::uint32_t>(at), ApsCrc16(from), ApsCrc16(to)});
      }
    }
    EXPECT_EQ(CheckInPieces(gba), Patch(gba,
                                        Gba(static_cast<std::uint32_t>(c.source.size()),
                                            static_cast<std::uint32_t>(c.target.size()), blocks),
                                        gba.size()));
  }
}

TEST(ApsCrc16, GivesTheCheckValueOfItsParameters) { EXPECT_EQ(ApsCrc16("123456789"), 0x29B1); }

// A source of a few KiB and a target with a few stretches of it changed.
std::pair<std::string, std::string> EditedPair(std::mt19937& random, std::size_t size) {
  std::string source(size, '\0');
  for (char& byte : source) byte = static_cast<char>(random());
  std::string target = source;
  for (int edit = 0; edit < 6; ++edit) {
    const std::size_t at = random() % target.size();
    const std::size_t length = std::min<std::size_t>(1 + random() % 600, target.size() - at);
    const char fill = random() % 2 == 0 ? static_cast<char>(random()) : '\0';
    for (std::size_t i = 0; i < length; ++i) {
      target[at + i] = fill != '\0' ? fill : static_cast<char>(random());
    }
  }
  return {source, target};
}

struct Planted {
  std::size_t header = 0;
  std::string patch;
};

// Encoded patches of both variants written over image at random places, apart.
std::vector<Planted> PlantAps(std::string& image, std::mt19937& random) {
  std::vector<Planted> planted;
  std::size_t cursor = 0;
  for (int i = 0;; ++i) {
    const auto [source, target] = EditedPair(random, i % 3 == 2 ? 3 * kApsBlockSize : 4000);
    std::string patch = i % 3 == 2   ? EncodeApsGba(source, target)
                        : i % 3 == 1 ? EncodeApsN64(source, target, "planted", kCart)
                                     : EncodeApsN64(source, target, "planted");
    const std::size_t header = cursor + 1 + random() % 3000;
    if (header + patch.size() > image.size()) return planted;
    image.replace(header, patch.size(), patch);
    cursor = header + patch.size();
    planted.push_back({header, std::move(patch)});
  }
}

TEST(WalkApsAt, FindsExactlyThePlantedPatches) {
  for (const std::uint64_t seed : {1, 2, 3, 4}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    std::string image =
        seed % 2 == 1 ? OrdinaryBytes(std::size_t{1} << 20, seed) : std::string(1 << 20, '\0');
    const std::vector<Planted> planted = PlantAps(image, random);
    ASSERT_GE(planted.size(), 4U);
    MemoryBytes input(image);
    for (const Planted& p : planted) {
      MemoryBytes alone(p.patch);
      const ApsFound expected = {p.header + p.patch.size(), CheckAps(alone).details, false};
      EXPECT_EQ(FoundIn(WalkApsAt(input, p.header)), expected) << "at " << p.header;
    }
  }
}

// Whether check takes every piece of bytes, piece bytes each.
bool TakesAll(CopyCheck& check, std::string_view bytes, std::size_t piece) {
  for (std::size_t done = 0; done < bytes.size(); done += piece) {
    if (!check.Take(bytes.substr(done, piece), done)) return false;
  }
  return true;
}

// ...and holds at the end.
bool CopyHolds(CopyCheck& check, std::string_view bytes, std::size_t piece) {
  return TakesAll(check, bytes, piece) && check.Holds();
}

TEST(WalkApsAt, FromEveryOffsetStaysInsideTheInputAndFindsWhatChecksAsAPatch) {
  std::mt19937 random(21);
  std::string image = OrdinaryBytes(std::size_t{1} << 17, 5);
  for (std::size_t at = random() % 700; at + 8 < image.size(); at += 1 + random() % 700) {
    image.replace(at, 7, random() % 2 == 0 ? "APS10\x00\x00"s : "APS1"s);
  }
  for (std::size_t at = 0; at < 4096; ++at)
    image[random() % image.size()] = static_cast<char>(random());
  MemoryBytes input(image);
  std::size_t found_count = 0;
  for (std::uint64_t header = 0; header <= image.size(); ++header) {
    const std::optional<ApsFound> found = FoundIn(WalkApsAt(input, header));
    if (!found) continue;
    ++found_count;
    ASSERT_LE(found->end, image.size());
    ASSERT_GE(found->end, header + 12);
    EXPECT_GT(found->details.records + found->details.blocks, 0U) << "at " << header;
    const std::string_view bytes = std::string_view(image).substr(header, found->end - header);
    MemoryBytes alone(bytes);
    EXPECT_EQ(CheckAps(alone), Patch(bytes, found->details, bytes.size())) << "at " << header;
    EXPECT_TRUE(CopyHolds(*ApsCopyCheck(*found, header), bytes, 4096)) << "at " << header;
  }
  EXPECT_GT(found_count, 50U);
}

struct CopyCase {
  const char* name;
  std::string patch;
  std::size_t changed;  // the byte changed, from the patch's first
  // kRefused: a piece is refused as soon as its header, record or block is none the walk
  // found; kUnlike: every piece is taken, but they do not make up what was found.
  enum { kHolds, kRefused, kUnlike } copy;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

std::vector<CopyCase> CopyCases() {
  const std::string n64 = ApsN64Header("copy", 0x1000, kCart) + ApsRecordBytes(0x10, "abc") +
                          ApsRunBytes(0x100, 'r', 20) + ApsRecordBytes(0x200, "z");
  const std::string gba =
      ApsGbaHeader(0x30000, 0x30000) + ApsBlockBytes(0, 1, 2, "x") + ApsBlockBytes(0x20000, 3, 4);
  return {
      {"N64Unchanged", n64, n64.size(), CopyCase::kHolds},
      {"N64ARecordsByte", n64, 78 + 5, CopyCase::kHolds},
      {"N64Description", n64, 10, CopyCase::kUnlike},
      {"N64CartId", n64, 58, CopyCase::kUnlike},
      {"N64OutputSize", n64, 74, CopyCase::kUnlike},
      {"N64PatchType", n64, 5, CopyCase::kRefused},
      {"N64ARecordsLength", n64, 78 + 4, CopyCase::kUnlike},
      {"N64ARecordsOffset", n64, 78 + 8 + 3, CopyCase::kRefused},
      {"N64ARunsCount", n64, 78 + 8 + 6, CopyCase::kUnlike},
      {"N64ARunsByte", n64, 78 + 8 + 5, CopyCase::kHolds},
      {"GbaUnchanged", gba, gba.size(), CopyCase::kHolds},
      {"GbaXorByte", gba, 12 + 8, CopyCase::kHolds},
      {"GbaSourceSize", gba, 5, CopyCase::kUnlike},
      {"GbaABlocksOffset", gba, 12 + 65544 + 2, CopyCase::kRefused},
      {"GbaABlocksCrc", gba, 12 + 4, CopyCase::kUnlike},
  };
}

class ApsCopyCheckTest : public testing::TestWithParam<CopyCase> {};

TEST_P(ApsCopyCheckTest, HoldsForTheFoundBytesInPiecesAndNotForOthers) {
  const CopyCase& c = GetParam();
  const std::string input = "dump" + c.patch + std::string(8, '\0');
  MemoryBytes bytes(input);
  const std::optional<ApsFound> found = FoundIn(WalkApsAt(bytes, 4));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->end, 4 + c.patch.size());
  std::string copy = c.patch;
  if (c.changed < copy.size()) copy[c.changed] ^= '\x41';
  for (const std::size_t piece : {1, 7, 4096}) {
    SCOPED_TRACE(piece);
    const std::unique_ptr<CopyCheck> check = ApsCopyCheck(*found, 4);
    const bool takes_all = TakesAll(*check, copy, piece);
    EXPECT_EQ(takes_all, c.copy != CopyCase::kRefused);
    EXPECT_EQ(takes_all && check->Holds(), c.copy == CopyCase::kHolds);
  }
  EXPECT_FALSE(CopyHolds(*ApsCopyCheck(*found, 4), copy + '\0', 7));
  EXPECT_FALSE(CopyHolds(*ApsCopyCheck(*found, 4), copy.substr(0, copy.size() - 1), 7));
}

INSTANTIATE_TEST_SUITE_P(Copies, ApsCopyCheckTest, testing::ValuesIn(CopyCases()),
                         CaseName<CopyCase>);

}  // namespace
