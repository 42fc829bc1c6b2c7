// SPDX-License-Identifier: MIT
#include "formats/vcdiff_walk.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "in_pieces.h"
#include "memory_bytes.h"
#include "ordinary_bytes.h"
#include "reference_crc32.h"
#include "vcdiff_bytes.h"

void PrintTo(const VcdiffDetails& d, std::ostream* os) {
  *os << "{indicator " << int{d.header_indicator} << ", secondary "
      << (d.secondary_id ? int{*d.secondary_id} : -1) << ", code table "
      << d.code_table_length.value_or(0) << ", app data " << d.app_data_length.value_or(0)
      << ", windows " << d.windows << ", target " << d.target_bytes << ", segment "
      << d.largest_segment << ", target segments " << d.target_segments << ", adler32s "
      << d.adler32s << " first " << d.first_adler32.value_or(0) << ", adds " << d.adds << ", runs "
      << d.runs << ", copies " << d.copies << ", undecoded " << d.undecoded_windows << " why "
      << static_cast<int>(d.undecoded) << "}";
}

void PrintTo(const VcdiffCheck& c, std::ostream* os) {
  *os << "{verdict " << static_cast<int>(c.verdict) << ", ";
  PrintTo(c.details, os);
  *os << ", stop {part " << static_cast<int>(c.stop.part) << ", window " << c.stop.window << " at "
      << c.stop.window_start << ", at " << c.stop.at << ", needed "
      << (c.stop.needed ? std::to_string(*c.stop.needed) : "-") << "}, instruction {type "
      << static_cast<int>(c.instruction.type) << ", code " << int{c.instruction.code} << ", mode "
      << int{c.instruction.mode} << ", size " << c.instruction.size << ", written "
      << c.instruction.written << ", here " << c.instruction.here << ", address "
      << (c.instruction.address ? std::to_string(*c.instruction.address) : "-") << "}, end "
      << c.end << ", trailing " << c.trailing << ", crc " << c.patch_crc << ", file size "
      << c.file_size << "}";
}

void PrintTo(const VcdiffFound& f, std::ostream* os) {
  *os << "{end " << f.end << ", ";
  PrintTo(f.details, os);
  *os << ", crc " << f.patch_crc << "}";
}

namespace {

using namespace std::string_literals;
using Type = VcdiffInstructionType;

VcdiffCheck CheckInPieces(std::string_view file) { return InPieces(file, CheckVcdiff); }

std::string RandomBytes(std::mt19937& random, std::size_t size, unsigned symbols = 256) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() % symbols);
  return bytes;
}

// The source edited: runs, moved and repeated pieces and new bytes.
std::string Edited(std::mt19937& random, const std::string& source) {
  std::string target;
  while (target.size() < source.size()) {
    const std::size_t length = 1 + random() % 90;
    switch (random() % 4) {
      case 0:
        target += std::string(length, static_cast<char>(random()));
        break;
      case 1:
        target += source.substr(random() % source.size(), length);
        break;
      case 2:
        target += target.substr(target.empty() ? 0 : random() % target.size(), length);
        break;
      default:
        target += RandomBytes(random, length % 7);
        break;
    }
  }
  return target;
}

// Short pieces of the source again and again, a few new bytes before each: copies from the
// same addresses, which the address cache holds, and short adds before short copies.
std::string Pieces(std::mt19937& random, const std::string& source) {
  std::string target;
  for (int round = 0; round < 6; ++round) {
    for (const std::size_t at : {100, 300, 600, 1000, 2000}) {
      target += RandomBytes(random, 1 + random() % 3) + source.substr(at, 4 + at % 3);
    }
  }
  return target;
}

TEST(EncodeVcdiff, MakesPatchesThatCheckWithTheirInstructionsCounted) {
  std::mt19937 random(5);
  const std::string noise = RandomBytes(random, 3000);
  const struct {
    const char* name;
    std::string source;
    std::string target;
    std::size_t window;
  } cases[] = {
      {"both empty", "", "", 100},
      {"from nothing", "", "abcabcabcabc" + std::string(40, 'r'), 5},
      {"the same bytes", noise, noise, 1000},
      {"few symbols", RandomBytes(random, 2000, 3), RandomBytes(random, 2500, 3), 300},
      {"edited", noise, Edited(random, noise), 700},
      {"short pieces", noise, Pieces(random, noise), 1 << 20},
      {"edited in one window", noise, Edited(random, noise), 1 << 20},
  };
  EncodedVcdiff all;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EncodedVcdiff encoded = EncodeVcdiff(c.source, c.target, c.window, true);
    const VcdiffCheck check = CheckInPieces(encoded.patch);
    ASSERT_EQ(check.verdict, VcdiffVerdict::kPatch);
    const std::uint64_t windows =
        c.target.empty() ? 1 : (c.target.size() + c.window - 1) / c.window;
    EXPECT_EQ(check.details.windows, windows);
    EXPECT_EQ(check.details.target_bytes, c.target.size());
    EXPECT_EQ(check.details.largest_segment, c.source.size());
    EXPECT_EQ(check.details.adler32s, windows);
    EXPECT_EQ(check.details.first_adler32, Adler32(c.target.substr(0, c.window)));
    EXPECT_EQ(check.details.adds, encoded.adds);
    EXPECT_EQ(check.details.runs, encoded.runs);
    EXPECT_EQ(check.details.copies, encoded.copies);
    EXPECT_EQ(check.end, encoded.patch.size());
    EXPECT_EQ(check.patch_crc, ReferenceCrc32(encoded.patch));
    all.adds += encoded.adds;
    all.runs += encoded.runs;
    all.paired += encoded.paired;
    for (std::size_t mode = 0; mode < all.modes.size(); ++mode)
      all.modes[mode] += encoded.modes[mode];
  }
  EXPECT_GT(all.adds, 0u);
  EXPECT_GT(all.runs, 0u);
  EXPECT_GT(all.paired, 0u);
  for (const std::uint64_t copies : all.modes) EXPECT_GT(copies, 0u);
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const std::string kHead = VcdiffHead();
// 2^64 in base 128: ten bytes, the last of which overflows.
const std::string kPast64Bits = "\x82"s + std::string(8, '\x80') + '\0';

// The 8-byte source as segment: "abcd" copied from it, "XY" added, six "Z" run.
VcdiffWindowParts FirstWindow() {
  return {.indicator = kVcdSource,
          .segment_size = 8,
          .target_size = 12,
          .data = "XYZ",
          .instructions = "\x14\x03\x00\x06"s,
          .addresses = "\x00"s};
}

// The first 4 target bytes as segment, copied and followed by "!" in one code, and the
// target window's Adler-32.
VcdiffWindowParts SecondWindow() {
  return {.indicator = kVcdTarget,
          .segment_size = 4,
          .target_size = 5,
          .data = "!",
          .instructions = "\xF7",
          .addresses = "\x00"s,
          .adler32 = 0x01020304};
}

VcdiffDetails AfterFirstWindow() {
  return {
      .windows = 1, .target_bytes = 12, .largest_segment = 8, .adds = 1, .runs = 1, .copies = 1};
}

VcdiffDetails AfterBothWindows() {
  return {.windows = 2,
          .target_bytes = 17,
          .largest_segment = 8,
          .target_segments = 1,
          .adler32s = 1,
          .first_adler32 = 0x01020304,
          .adds = 2,
          .runs = 1,
          .copies = 2};
}

struct VcdiffCase {
  const char* name;
  std::string file;
  VcdiffCheck expected;
};

void PrintTo(const VcdiffCase& c, std::ostream* os) { *os << c.name; }

VcdiffCheck Expect(VcdiffVerdict verdict, std::string_view file, const VcdiffDetails& details = {},
                   VcdiffStop stop = {}) {
  VcdiffCheck check;
  check.verdict = verdict;
  check.details = details;
  check.stop = stop;
  check.file_size = file.size();
  if (verdict == VcdiffVerdict::kPatch) {
    check.end = file.size();
    check.patch_crc = ReferenceCrc32(file);
  }
  return check;
}

// A file of one window after the plain header, and where the window's sections lie.
struct OneWindow {
  explicit OneWindow(const VcdiffWindowParts& w)
      : file(kHead + VcdiffWindow(w)),
        sections(file.size() - w.data.size() - w.instructions.size() - w.addresses.size()),
        instructions(sections + w.data.size()),
        addresses(instructions + w.instructions.size()) {}

  VcdiffStop At(VcdiffPart part, std::uint64_t at) const {
    return {part, 1, kHead.size(), at, std::nullopt};
  }

  std::string file;
  std::uint64_t sections;
  std::uint64_t instructions;
  std::uint64_t addresses;
};

VcdiffWindowParts Decoded(std::uint64_t segment_size, std::uint64_t target_size, std::string data,
                          std::string instructions, std::string addresses) {
  return {.indicator = segment_size == 0 ? 0 : kVcdSource,
          .segment_size = segment_size,
          .target_size = target_size,
          .data = std::move(data),
          .instructions = std::move(instructions),
          .addresses = std::move(addresses)};
}

VcdiffInstruction Instruction(Type type, std::uint8_t code, std::uint64_t size,
                              std::uint64_t written = 0, std::uint8_t mode = 0,
                              std::uint64_t here = 0,
                              std::optional<std::uint64_t> address = std::nullopt) {
  return {type, code, mode, size, written, here, address};
}

// Windows whose instructions decode, and the faults of a decode, each in a file of one window.
void AddDecodeCases(std::vector<VcdiffCase>& cases) {
  const struct {
    const char* name;
    VcdiffWindowParts window;
    VcdiffVerdict verdict;
    VcdiffPart part;
    VcdiffInstruction instruction;
  } decodes[] = {
      {"CopiesThroughTheAddressCache",
       Decoded(8, 12, "", "\x14\x74\x34"s, "\x05\x05\x01"s),
       VcdiffVerdict::kPatch,
       {},
       {}},
      {"CopyFromTheTargetItWrites",
       Decoded(0, 8, "abcd", "\x05\x14"s, "\x02"s),
       VcdiffVerdict::kPatch,
       {},
       {}},
      {"AddWithoutItsSize", Decoded(8, 1, "", "\x01", ""), VcdiffVerdict::kInstructionCutShort,
       VcdiffPart::kInstructionSize, Instruction(Type::kAdd, 1, 0)},
      {"AddSizePast64Bits", Decoded(8, 1, "", "\x01" + kPast64Bits, ""),
       VcdiffVerdict::kNumberTooLarge, VcdiffPart::kInstructionSize, Instruction(Type::kAdd, 1, 0)},
      {"CopyWithoutItsAddress", Decoded(8, 4, "", "\x14", ""), VcdiffVerdict::kAddressCutShort,
       VcdiffPart::kAddress, Instruction(Type::kCopy, 0x14, 4, 0, 0, 8)},
      {"AddressPast64Bits", Decoded(8, 4, "", "\x14", kPast64Bits), VcdiffVerdict::kNumberTooLarge,
       VcdiffPart::kAddress, Instruction(Type::kCopy, 0x14, 4, 0, 0, 8)},
      {"AddPastTheData", Decoded(8, 3, "XY", "\x04", ""), VcdiffVerdict::kDataOverrun,
       VcdiffPart::kInstruction, Instruction(Type::kAdd, 4, 3)},
      {"RunWithoutItsByte", Decoded(8, 3, "", "\x00\x03"s, ""), VcdiffVerdict::kDataOverrun,
       VcdiffPart::kInstruction, Instruction(Type::kRun, 0, 3)},
      {"AddPastTheTargetWindow", Decoded(8, 2, "XYZ", "\x04", ""), VcdiffVerdict::kPastTargetWindow,
       VcdiffPart::kInstruction, Instruction(Type::kAdd, 4, 3)},
      {"SecondHalfPastTheTargetWindow", Decoded(8, 4, "!", "\xF7", "\x00"s),
       VcdiffVerdict::kPastTargetWindow, VcdiffPart::kInstruction,
       Instruction(Type::kAdd, 0xF7, 1, 4)},
      {"CopyFromTheSegmentsEnd", Decoded(8, 4, "", "\x14", "\x08"), VcdiffVerdict::kCopyOutside,
       VcdiffPart::kAddress, Instruction(Type::kCopy, 0x14, 4, 0, 0, 8, 8)},
      {"CopyFromBeforeTheStart", Decoded(8, 4, "", "\x24", "\x09"), VcdiffVerdict::kCopyOutside,
       VcdiffPart::kAddress, Instruction(Type::kCopy, 0x24, 4, 0, 1, 8)},
      {"CopyAheadOfTheTargetWritten", Decoded(0, 8, "abcd", "\x05\x14"s, "\x04"s),
       VcdiffVerdict::kCopyOutside, VcdiffPart::kAddress,
       Instruction(Type::kCopy, 0x14, 4, 4, 0, 4, 4)},
      {"InstructionsEndShortOfTheTarget",
       Decoded(8, 3, "XY", "\x03", ""),
       VcdiffVerdict::kTargetWindowShort,
       VcdiffPart::kSections,
       {}},
      {"DataLeftOver",
       Decoded(8, 2, "XYZ", "\x03", ""),
       VcdiffVerdict::kSectionsLeftOver,
       VcdiffPart::kSections,
       {}},
      {"AddressLeftOver",
       Decoded(8, 2, "XY", "\x03", "\x00"s),
       VcdiffVerdict::kSectionsLeftOver,
       VcdiffPart::kSections,
       {}},
  };
  for (const auto& d : decodes) {
    const OneWindow one(d.window);
    VcdiffCheck check = Expect(d.verdict, one.file);
    if (d.verdict == VcdiffVerdict::kPatch) {
      check.details.windows = 1;
      check.details.target_bytes = d.window.target_size;
      check.details.largest_segment = d.window.segment_size;
      check.details.adds = d.window.data.empty() ? 0 : 1;
      check.details.copies = d.window.addresses.size();
    } else {
      std::uint64_t at = one.file.size();
      if (d.part == VcdiffPart::kInstruction) at = one.instructions;
      if (d.part == VcdiffPart::kInstructionSize) at = one.instructions + 1;
      if (d.part == VcdiffPart::kAddress) at = one.addresses;
      if (d.verdict == VcdiffVerdict::kNumberTooLarge) at += kPast64Bits.size() - 1;
      check.stop = one.At(d.part, at);
      check.instruction = d.instruction;
    }
    cases.push_back({d.name, one.file, check});
  }
}

// Faults of the framing in the one window of a file.
void AddWindowCases(std::vector<VcdiffCase>& cases) {
  const auto add = [&](const char* name, const VcdiffWindowParts& w, VcdiffVerdict verdict,
                       VcdiffPart part, std::uint64_t at_in_window) {
    const OneWindow one(w);
    cases.push_back(
        {name, one.file, Expect(verdict, one.file, {}, one.At(part, kHead.size() + at_in_window))});
  };
  VcdiffWindowParts w = FirstWindow();
  w.indicator = kVcdSource | kVcdTarget;
  add("SegmentInSourceAndTarget", w, VcdiffVerdict::kBadWindowIndicator,
      VcdiffPart::kWindowIndicator, 0);
  w.indicator = 0x08;
  add("UnknownWindowIndicatorBit", w, VcdiffVerdict::kBadWindowIndicator,
      VcdiffPart::kWindowIndicator, 0);
  w.indicator = kVcdTarget;
  add("TargetSegmentBeforeAnyTarget", w, VcdiffVerdict::kSegmentPastTarget,
      VcdiffPart::kSegmentSize, 1);
  w = FirstWindow();
  w.delta_indicator = 0x08;
  add("UnknownDeltaIndicatorBit", w, VcdiffVerdict::kBadDeltaIndicator, VcdiffPart::kDeltaIndicator,
      5);
  w.delta_indicator = kVcdDataCompressed;
  add("CompressedWithoutACompressor", w, VcdiffVerdict::kCompressedNoCompressor,
      VcdiffPart::kDeltaIndicator, 5);
  w = Decoded(kMax, 1, "X", "\x02", "");
  add("SegmentAndTargetPast64Bits", w, VcdiffVerdict::kWindowTooLarge, VcdiffPart::kTargetSize,
      1 + 10 + 1 + 1);
}

std::vector<VcdiffCase> VcdiffCases() {
  std::vector<VcdiffCase> cases;
  const auto add = [&](const char* name, const std::string& file, const VcdiffCheck& expected) {
    cases.push_back({name, file, expected});
  };
  const std::string first = VcdiffWindow(FirstWindow());
  const std::string second_start = kHead + first;
  const std::string valid = second_start + VcdiffWindow(SecondWindow());
  const auto in_second = [&](VcdiffVerdict verdict, const std::string& file, VcdiffPart part,
                             std::uint64_t at, std::optional<std::uint64_t> needed) {
    VcdiffCheck check = Expect(verdict, file, AfterFirstWindow(),
                               {part, 2, second_start.size(), second_start.size() + at, needed});
    check.end = second_start.size();
    check.trailing = file.size() - check.end;
    return check;
  };
  add("Valid", valid, Expect(VcdiffVerdict::kPatch, valid, AfterBothWindows()));
  {
    const std::string file = valid + '\x08';
    VcdiffCheck check =
        Expect(VcdiffVerdict::kTrailingBytes, file, AfterBothWindows(),
               {VcdiffPart::kWindowIndicator, 3, valid.size(), valid.size(), std::nullopt});
    check.end = valid.size();
    check.trailing = 1;
    check.patch_crc = ReferenceCrc32(valid);
    add("ByteAfterTheWindowsStartsNoWindow", file, check);
  }
  {
    const std::string file = valid.substr(0, valid.size() - 1);
    add("SecondWindowCutShort", file,
        in_second(VcdiffVerdict::kCutShort, file, VcdiffPart::kDeltaEncoding, 4,
                  VcdiffDelta(SecondWindow()).size()));
  }
  {
    VcdiffWindowParts w = SecondWindow();
    w.segment_position = 9;
    const std::string file = second_start + VcdiffWindow(w);
    add("TargetSegmentPastTheTargetWritten", file,
        in_second(VcdiffVerdict::kSegmentPastTarget, file, VcdiffPart::kSegmentSize, 1,
                  std::nullopt));
  }
  {
    VcdiffWindowParts w = FirstWindow();
    w.data = "\xFF\xFF\xFF";
    w.instructions = "\xFF";
    w.delta_indicator = kVcdDataCompressed | kVcdInstructionsCompressed;
    const VcdiffHeadParts head{kVcdiffLzma, std::nullopt, "xd3"};
    const std::string file = VcdiffHead(head) + VcdiffWindow(w);
    const VcdiffDetails d = {.header_indicator = kVcdSecondary | kVcdAppHeader,
                             .secondary_id = kVcdiffLzma,
                             .app_data_length = 3,
                             .windows = 1,
                             .target_bytes = 12,
                             .largest_segment = 8,
                             .undecoded_windows = 1,
                             .undecoded = VcdiffUndecoded::kCompressedSections};
    add("CompressedSectionsCheckedByTheirFraming", file, Expect(VcdiffVerdict::kPatch, file, d));
  }
  {
    VcdiffWindowParts w = FirstWindow();
    w.instructions = "\x01\x01";
    const std::string file = VcdiffHead({std::nullopt, "\x04\x03table"s, std::nullopt}) +
                             VcdiffWindow(w) + VcdiffWindow(w);
    const VcdiffDetails d = {.header_indicator = kVcdCodeTable,
                             .code_table_length = 7,
                             .windows = 2,
                             .target_bytes = 24,
                             .largest_segment = 8,
                             .undecoded_windows = 2,
                             .undecoded = VcdiffUndecoded::kCustomCodeTable};
    add("CustomCodeTableWindowsCheckedByTheirFraming", file,
        Expect(VcdiffVerdict::kPatch, file, d));
  }
  {
    const std::string file = kHead;
    add("NoWindows", file,
        Expect(VcdiffVerdict::kNoWindows, file, {},
               {VcdiffPart::kWindowIndicator, 1, 5, 5, std::nullopt}));
  }
  {
    const std::string file = std::string(kVcdiffHeader) + '\x08' + first;
    add("UnknownHeaderIndicatorBit", file,
        Expect(VcdiffVerdict::kBadHeaderIndicator, file, {},
               {VcdiffPart::kHeaderIndicator, 0, 0, 4, std::nullopt}));
  }
  {
    const std::string file = std::string(kVcdiffHeader);
    add("NoHeaderIndicator", file,
        Expect(VcdiffVerdict::kCutShort, file, {},
               {VcdiffPart::kHeaderIndicator, 0, 0, 4, std::nullopt}));
  }
  {
    const std::string file = std::string(kVcdiffHeader) +
                             "\x04\x05"
                             "ab";
    const VcdiffDetails d = {.header_indicator = kVcdAppHeader, .app_data_length = 5};
    add("AppDataPastTheEnd", file,
        Expect(VcdiffVerdict::kCutShort, file, d, {VcdiffPart::kAppData, 0, 0, 6, 5}));
  }
  {
    const std::string file = std::string(kVcdiffHeader) + "\x02" + kPast64Bits;
    const VcdiffDetails d = {.header_indicator = kVcdCodeTable};
    add("CodeTableLengthPast64Bits", file,
        Expect(VcdiffVerdict::kNumberTooLarge, file, d,
               {VcdiffPart::kCodeTableLength, 0, 0, 5 + kPast64Bits.size() - 1, std::nullopt}));
  }
  {
    const std::string file = kHead + "\x01" + kPast64Bits + first;
    add("SegmentSizePast64Bits", file,
        Expect(VcdiffVerdict::kNumberTooLarge, file, {},
               {VcdiffPart::kSegmentSize, 1, 5, 6 + kPast64Bits.size() - 1, std::nullopt}));
  }
  {
    // The window's indicator, segment size and position, then its delta encoding's length.
    std::string file = kHead + first;
    const std::size_t length_at = kHead.size() + 3;
    file[length_at] = 2;
    add("DeltaEncodingEndsInsideItsFields", file,
        Expect(VcdiffVerdict::kDeltaLengthMismatch, file, {},
               {VcdiffPart::kDataLength, 1, 5, length_at + 3, std::nullopt}));
    file = kHead + first;
    file[length_at] = static_cast<char>(file[length_at] + 1);
    file += 'Z';
    const std::uint64_t sections = file.size() - 1 - 3 - 4 - 1;
    add("DeltaEncodingLongerThanItsSections", file,
        Expect(VcdiffVerdict::kDeltaLengthMismatch, file, {},
               {VcdiffPart::kSections, 1, 5, sections, std::nullopt}));
  }
  AddWindowCases(cases);
  AddDecodeCases(cases);
  const struct {
    const char* name;
    std::string file;
  } no_header[] = {{"EmptyFile", ""},
                   {"ShortOfAHeader", "\xD6\xC3\xC4"},
                   {"OtherVersion", "\xD6\xC3\xC4\x01\x00"s},
                   {"HeaderNotAtTheStart", " " + valid},
                   {"UpsHeader", "UPS1\x80\x80"}};
  for (const auto& c : no_header) add(c.name, c.file, Expect(VcdiffVerdict::kNoHeader, c.file));
  return cases;
}

class CheckVcdiffTest : public testing::TestWithParam<VcdiffCase> {};

TEST_P(CheckVcdiffTest, VerdictAndWhereInPiecesOfAnySize) {
  EXPECT_EQ(CheckInPieces(GetParam().file), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Files, CheckVcdiffTest, testing::ValuesIn(VcdiffCases()),
                         [](const testing::TestParamInfo<VcdiffCase>& info) {
                           return info.param.name;
                         });

}  // namespace
