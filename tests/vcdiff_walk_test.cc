// SPDX-License-Identifier: MIT
#include "formats/vcdiff_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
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
      << d.runs << ", copies " << d.copies << ", caches " << int{d.near_cache} << " "
      << int{d.same_cache} << ", changed codes " << d.changed_codes << ", undecoded "
      << d.undecoded_windows << " why " << static_cast<int>(d.undecoded) << ", decompressed "
      << d.decompressed_windows << "}";
}

void PrintTo(const VcdiffCheck& c, std::ostream* os) {
  *os << "{verdict " << static_cast<int>(c.verdict) << ", ";
  PrintTo(c.details, os);
  *os << ", stop {part " << static_cast<int>(c.stop.part) << ", window " << c.stop.window << " at "
      << c.stop.window_start << ", at " << c.stop.at << ", needed "
      << (c.stop.needed ? std::to_string(*c.stop.needed) : "-") << ", decompressed at "
      << (c.stop.decompressed_at ? std::to_string(*c.stop.decompressed_at) : "-")
      << "}, instruction {type " << static_cast<int>(c.instruction.type) << ", code "
      << int{c.instruction.code} << ", mode " << int{c.instruction.mode} << ", size "
      << c.instruction.size << ", written " << c.instruction.written << ", here "
      << c.instruction.here << ", address "
      << (c.instruction.address ? std::to_string(*c.instruction.address) : "-")
      << "}, table {fault " << static_cast<int>(c.table.fault) << " at " << c.table.at
      << ", window " << c.table.window << ", written " << c.table.written << ", code "
      << int{c.table.code} << " half " << int{c.table.half} << " value " << int{c.table.value}
      << "}, end " << c.end << ", stream {stated " << c.stream.stated << ", decompressed "
      << c.stream.decompressed << ", left " << c.stream.left << ", section end "
      << c.stream.section_end << "}, trailing " << c.trailing << ", crc " << c.patch_crc
      << ", file size " << c.file_size << "}";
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

// A file of one window after the header, and where the window's sections lie.
struct OneWindow {
  explicit OneWindow(const VcdiffWindowParts& w, const std::string& head = kHead)
      : head_size(head.size()),
        file(head + VcdiffWindow(w)),
        sections(file.size() - w.data.size() - w.instructions.size() - w.addresses.size()),
        instructions(sections + w.data.size()),
        addresses(instructions + w.instructions.size()) {}

  VcdiffStop At(VcdiffPart part, std::uint64_t at) const {
    return {part, 1, head_size, at, std::nullopt};
  }

  std::size_t head_size;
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
      // The third copy counts from the first's address, 0: the second's, 7, went in the next
      // slot.
      {"NearSlotsInTurn",
       Decoded(8, 12, "", "\x14\x14\x34"s, "\x00\x07\x09"s),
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

using Half = VcdiffCodeHalf;

std::string TableHead(const std::string& table_data) {
  return VcdiffHead({std::nullopt, table_data, std::nullopt});
}

VcdiffDetails TableDetails(const VcdiffCodeTable& table, std::uint64_t length) {
  std::uint64_t changed = 0;
  for (std::size_t code = 0; code < 256; ++code) {
    changed += table.codes[code] == DefaultVcdiffCodeTable().codes[code] ? 0 : 1;
  }
  return {.header_indicator = kVcdCodeTable,
          .code_table_length = length,
          .near_cache = table.near_size,
          .same_cache = table.same_size,
          .changed_codes = changed};
}

// The default table with every mode past 1 made 1: a table for no caches at all.
VcdiffCodeTable WithoutCaches() {
  VcdiffCodeTable table = ChangedTable(0, 0);
  for (VcdiffCodeEntry& entry : table.codes) {
    entry.first.mode = std::min<std::uint8_t>(entry.first.mode, 1);
    entry.second.mode = std::min<std::uint8_t>(entry.second.mode, 1);
  }
  return table;
}

// Windows decoded with the header's code table, whose codes mean what the default's do not.
void AddTableDecodeCases(std::vector<VcdiffCase>& cases) {
  using T = VcdiffInstructionType;
  // Code 0 an add of 3, code 1 a copy of 4 then a run of 2, code 2 a copy of 4 after a no-op.
  const VcdiffCodeTable changed = ChangedTable(4, 3,
                                               {{0, {{T::kAdd, 3, 0}, {}}},
                                                {1, {{T::kCopy, 4, 0}, {T::kRun, 2, 0}}},
                                                {2, {{T::kNoop, 0, 0}, {T::kCopy, 4, 0}}}});
  // Code 2 a copy of 4 in mode 0, 3 in mode 10 (the same cache's first block), 4 in mode 3
  // (the near cache's second slot) and 5 in mode 9 (its eighth).
  const VcdiffCodeTable eight_and_one = ChangedTable(8, 1,
                                                     {{2, {{T::kCopy, 4, 0}, {}}},
                                                      {3, {{T::kCopy, 4, 10}, {}}},
                                                      {4, {{T::kCopy, 4, 3}, {}}},
                                                      {5, {{T::kCopy, 4, 9}, {}}}});
  // The same with a same cache of 200 blocks, whose slot 1000 is code 3's mode 9.
  const VcdiffCodeTable four_and_200 = ChangedTable(
      4, 200,
      {{2, {{T::kCopy, 4, 0}, {}}}, {3, {{T::kCopy, 4, 9}, {}}}, {4, {{T::kCopy, 4, 3}, {}}}});
  const struct {
    const char* name;
    VcdiffCodeTable table;
    bool delta_header;
    VcdiffVerdict verdict;
    VcdiffWindowParts window;
    std::uint64_t adds, runs, copies;
    VcdiffInstruction instruction;
    std::uint64_t address_at;  // a copy outside: its address's offset in the addresses
  } decodes[] = {
      {"CodesOfTheTablesOwn", changed, true, VcdiffVerdict::kPatch,
       Decoded(8, 13, "XYZ!", "\x00\x01\x02"s, "\x00\x04"s), 1, 1, 2, VcdiffInstruction{}, 0},
      {"TableDeltaWithoutItsHeader", changed, false, VcdiffVerdict::kPatch,
       Decoded(8, 3, "XYZ", "\x00"s, ""), 1, 0, 0, VcdiffInstruction{}, 0},
      {"CachesOfNoSlots", WithoutCaches(), true, VcdiffVerdict::kPatch,
       Decoded(8, 8, "", "\x24\x14"s, "\x08\x04"s), 0, 0, 2, VcdiffInstruction{}, 0},
      // 300 in the same cache's slot 44 of its one block, then the near cache's second slot,
      // and its eighth, still 0.
      {"CachesOfNearEightAndSameOne", eight_and_one, true, VcdiffVerdict::kPatch,
       Decoded(400, 12, "", "\x02\x03\x05"s, VcdiffNumber(300) + "\x2C\x07"s), 0, 0, 3,
       VcdiffInstruction{}, 0},
      {"NearSlotHoldsTheSameCachesAddress", eight_and_one, true, VcdiffVerdict::kCopyOutside,
       Decoded(400, 12, "", "\x02\x03\x04"s, VcdiffNumber(300) + "\x2C" + VcdiffNumber(200)), 0, 0,
       0, Instruction(T::kCopy, 4, 4, 8, 3, 408, 500), 3},
      {"NearSlotHoldsTheLargeSameCachesAddress", four_and_200, true, VcdiffVerdict::kCopyOutside,
       Decoded(1004, 12, "", "\x02\x03\x04"s, VcdiffNumber(1000) + "\xE8" + VcdiffNumber(500)), 0,
       0, 0, Instruction(T::kCopy, 4, 4, 8, 3, 1012, 1500), 3},
  };
  for (const auto& d : decodes) {
    const std::string data = VcdiffTableData(d.table, 1536, d.delta_header);
    const OneWindow one(d.window, TableHead(data));
    VcdiffCheck check = Expect(d.verdict, one.file, TableDetails(d.table, data.size()));
    if (d.verdict == VcdiffVerdict::kPatch) {
      check.details.windows = 1;
      check.details.target_bytes = d.window.target_size;
      check.details.largest_segment = d.window.segment_size;
      check.details.adds = d.adds;
      check.details.runs = d.runs;
      check.details.copies = d.copies;
    } else {
      check.stop = one.At(VcdiffPart::kAddress, one.addresses + d.address_at);
      check.instruction = d.instruction;
    }
    cases.push_back({d.name, one.file, check});
  }
}

// A window of the table's delta: the default table copied whole.
VcdiffWindowParts WholeDefault() {
  return {.indicator = kVcdSource,
          .segment_size = 1536,
          .target_size = 1536,
          .data = "",
          .instructions = "\x13" + VcdiffNumber(1536),
          .addresses = "\x00"s};
}

// Code tables that do not decode or are none, before a window that would decode.
void AddTableFaultCases(std::vector<VcdiffCase>& cases) {
  using F = VcdiffTableFault;
  const std::string caches = "\x04\x03";
  const std::string start = caches + kHead;  // where the delta's window starts
  const auto in_window = [&](const VcdiffWindowParts& w, std::size_t offset) {
    return start + VcdiffWindow(w).substr(0, offset);
  };
  // After the window's indicator, segment size and position, and its delta encoding's length.
  const std::string whole = VcdiffWindow(WholeDefault());
  const std::size_t delta_at = start.size() + 1 + 2 + 1 + 1;
  VcdiffWindowParts short_table = WholeDefault();
  short_table.target_size = 1535;
  short_table.instructions = "\x13" + VcdiffNumber(1535);
  VcdiffWindowParts long_table = WholeDefault();
  long_table.target_size = 1537;
  VcdiffWindowParts outside = WholeDefault();
  outside.addresses = VcdiffNumber(1536);
  const std::size_t addresses_at = start.size() + VcdiffWindow(outside).size() - 2;
  VcdiffWindowParts compressed = WholeDefault();
  compressed.delta_indicator = kVcdDataCompressed;
  // After the delta encoding's target size, indicator and three lengths.
  const std::size_t instructions_at = delta_at + 2 + 1 + 3;
  VcdiffWindowParts no_size = WholeDefault();
  no_size.instructions = "\x13";
  VcdiffWindowParts past_window = WholeDefault();
  past_window.instructions = "\x13" + VcdiffNumber(1537);
  VcdiffWindowParts address_left = WholeDefault();
  address_left.addresses = "\x00\x00"s;
  VcdiffCodeTable bad_type = ChangedTable(4, 3);
  bad_type.codes[7].first.type = static_cast<VcdiffInstructionType>(4);
  const VcdiffCodeTable bad_mode =
      ChangedTable(4, 3, {{200, {{VcdiffInstructionType::kAdd, 1, 0}, {{}, 0, 9}}}});
  const struct {
    const char* name;
    std::string data;
    VcdiffTableStop stop;
  } faults[] = {
      {"TableEndsInsideItsCacheSizes", "\x04", {F::kCutShort, 0}},
      {"TableDeltaEndsInsideItsHeader", caches + "\xD6\xC3", {F::kCutShort, 2}},
      {"TableDeltaOfAnotherHeader",
       caches + "\xD6\xC3\xC4\x00\x01"s + whole,
       {F::kBadDeltaHeader, 2}},
      {"TableDeltaCutShort",
       in_window(WholeDefault(), whole.size() - 1),
       {F::kCutShort, delta_at, 1}},
      {"TableWindowOfUnknownIndicatorBit",
       start + "\x08" + whole.substr(1),
       {F::kBadWindowIndicator, start.size(), 1}},
      {"TableWindowCompressed",
       start + VcdiffWindow(compressed),
       {F::kCompressed, delta_at + 2, 1}},
      {"TableSegmentPastTheDefaultTable",
       start + "\x01\x8C\x00\x01"s + whole.substr(4),
       {F::kSegmentOutside, start.size() + 1, 1}},
      {"TableShortOf1536Bytes",
       start + VcdiffWindow(short_table),
       {F::kTableShort, start.size() + VcdiffWindow(short_table).size(), 0, 1535}},
      {"TablePast1536Bytes", start + VcdiffWindow(long_table), {F::kPastTable, delta_at, 1, 1537}},
      {"TableCopyOutside", start + VcdiffWindow(outside), {F::kCopyOutside, addresses_at, 1}},
      {"TableInstructionWithoutItsSize",
       start + VcdiffWindow(no_size),
       {F::kSectionOverrun, instructions_at, 1}},
      {"TableInstructionPastItsWindow",
       start + VcdiffWindow(past_window),
       {F::kPastWindow, instructions_at, 1}},
      {"TableAddressLeftOver",
       start + VcdiffWindow(address_left),
       {F::kWindowMismatch, start.size() + VcdiffWindow(address_left).size(), 1}},
      {"TableDeltaEndsInsideItsFields",
       start + "\x00\x02\x01\x00"s,
       {F::kDeltaLengthMismatch, start.size() + 4, 1}},
      {"TableNumberPast64Bits",
       start + '\0' + kPast64Bits,
       {F::kNumberTooLarge, start.size() + kPast64Bits.size(), 1}},
      {"TableInstructionTypePast3", VcdiffTableData(bad_type), {F::kBadType, 0, 0, 0, 7, 1, 4}},
      {"TableModePastItsCaches", VcdiffTableData(bad_mode), {F::kBadMode, 0, 0, 0, 200, 2, 9}},
      {"TableDataPastTheMost", caches + std::string(kMaxCodeTableData, '\0'), {F::kTooLong, 0}},
  };
  for (const auto& f : faults) {
    const std::string head = TableHead(f.data);
    const std::string file = head + VcdiffWindow(FirstWindow());
    const std::uint64_t data_start = head.size() - f.data.size();
    const VcdiffDetails details = TableDetails(ChangedTable(4, 3), f.data.size());
    VcdiffCheck check =
        Expect(VcdiffVerdict::kBadCodeTable, file, details,
               {VcdiffPart::kCodeTable, 0, 0, data_start + f.stop.at, std::nullopt});
    check.table = f.stop;
    cases.push_back({f.name, file, check});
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
  w = FirstWindow();
  w.segment_position = kMax - 7;
  add("SegmentEndPast64Bits", w, VcdiffVerdict::kWindowTooLarge, VcdiffPart::kSegmentSize, 1);
  w = Decoded(kMax, 1, "X", "\x02", "");
  add("SegmentAndTargetPast64Bits", w, VcdiffVerdict::kWindowTooLarge, VcdiffPart::kTargetSize,
      1 + 10 + 1 + 1);
}

#if PATCHSIEVE_WITH_LZMA
const std::string kLzmaHead = VcdiffHead({kVcdiffLzma, std::nullopt, std::nullopt});

VcdiffDetails WithLzmaHeader(VcdiffDetails details) {
  details.header_indicator = kVcdSecondary;
  details.secondary_id = kVcdiffLzma;
  return details;
}

// The first window with its sections compressed by LZMA, decoded and counted, and the faults
// of a compressed instructions section, each in a file of one window.
void AddLzmaCases(std::vector<VcdiffCase>& cases) {
  VcdiffDetails decoded = WithLzmaHeader(AfterFirstWindow());
  decoded.decompressed_windows = 1;
  const struct {
    const char* name;
    unsigned sections;
  } compressed[] = {{"LzmaData", kVcdDataCompressed},
                    {"LzmaInstructions", kVcdInstructionsCompressed},
                    {"LzmaAddresses", kVcdAddressesCompressed},
                    {"LzmaAllThree", 7}};
  for (const auto& c : compressed) {
    const OneWindow one(WithLzmaSections(FirstWindow(), c.sections), kLzmaHead);
    cases.push_back({c.name, one.file, Expect(VcdiffVerdict::kPatch, one.file, decoded)});
  }
  {
    VcdiffWindowParts w = FirstWindow();
    w.delta_indicator = kVcdInstructionsCompressed;
    w.instructions =
        VcdiffNumber(w.instructions.size()) + XzStream(w.instructions, LZMA_CHECK_CRC64);
    const OneWindow one(w, kLzmaHead);
    cases.push_back(
        {"LzmaStreamWithACheck", one.file, Expect(VcdiffVerdict::kPatch, one.file, decoded)});
  }
  {
    VcdiffWindowParts w = FirstWindow();
    w.delta_indicator = kVcdDataCompressed;
    w.data = VcdiffNumber(w.data.size()) + WithLargeDictionary(XzStream(w.data));
    const OneWindow one(w, kLzmaHead);
    VcdiffDetails d = WithLzmaHeader({.windows = 1, .target_bytes = 12, .largest_segment = 8});
    d.undecoded_windows = 1;
    d.undecoded = VcdiffUndecoded::kLzmaMemory;
    cases.push_back(
        {"LzmaStreamNeedingTooMuchMemory", one.file, Expect(VcdiffVerdict::kPatch, one.file, d)});
  }
  const std::string instructions = FirstWindow().instructions;  // 4 bytes
  const std::string stream = XzStream(instructions);
  std::string corrupt = stream;
  corrupt[0] = static_cast<char>(corrupt[0] ^ 0x01);
  // The footer's magic bytes changed: known only once the stream has given all its bytes.
  std::string footer = stream;
  footer.back() = 'z';
  const struct {
    const char* name;
    std::string section;
    VcdiffVerdict verdict;
    VcdiffPart part;
    std::uint64_t at;  // in the section
    VcdiffStream stream;
  } faults[] = {
      {"LzmaStreamCorrupt",
       "\x04" + corrupt,
       VcdiffVerdict::kStreamCorrupt,
       VcdiffPart::kInstructionsStream,
       1,
       {4, 0, 0, 0}},
      {"LzmaStreamDamagedPastItsStatedSize",
       "\x03" + footer,
       VcdiffVerdict::kStreamCorrupt,
       VcdiffPart::kInstructionsStream,
       1,
       {3, 0, 0, 0}},
      {"LzmaSizeLargerThanTheStream",
       "\x05" + stream,
       VcdiffVerdict::kStreamSizeMismatch,
       VcdiffPart::kInstructionsStream,
       1,
       {5, 4, 0, 0}},
      {"LzmaSizeSmallerThanTheStream",
       "\x03" + stream,
       VcdiffVerdict::kStreamSizeMismatch,
       VcdiffPart::kInstructionsStream,
       1,
       {3, 4, 0, 0}},
      {"LzmaBytesAfterTheStream",
       "\x04" + stream + "\0\0"s,
       VcdiffVerdict::kStreamEndsEarly,
       VcdiffPart::kInstructionsStream,
       1,
       {4, 4, 2, 0}},
      {"LzmaStreamCutAtItsLastByte",
       "\x04" + stream.substr(0, stream.size() - 1),
       VcdiffVerdict::kStreamCutShort,
       VcdiffPart::kInstructionsStream,
       1,
       {4, 0, 0, 0}},
      {"LzmaStreamCutInItsBlock",
       "\x04" + stream.substr(0, 20),
       VcdiffVerdict::kStreamCutShort,
       VcdiffPart::kInstructionsStream,
       1,
       {4, 0, 0, 0}},
      {"LzmaSizePast64Bits",
       kPast64Bits + stream,
       VcdiffVerdict::kNumberTooLarge,
       VcdiffPart::kInstructionsSize,
       kPast64Bits.size() - 1,
       {}},
      {"LzmaSectionEmpty",
       "",
       VcdiffVerdict::kStreamCutShort,
       VcdiffPart::kInstructionsSize,
       0,
       {}},
  };
  for (const auto& f : faults) {
    VcdiffWindowParts w = FirstWindow();
    w.delta_indicator = kVcdInstructionsCompressed;
    w.instructions = f.section;
    const OneWindow one(w, kLzmaHead);
    VcdiffCheck check =
        Expect(f.verdict, one.file, WithLzmaHeader({}), one.At(f.part, one.instructions + f.at));
    check.stream = f.stream;
    if (f.verdict != VcdiffVerdict::kNumberTooLarge) check.stream.section_end = one.addresses;
    cases.push_back({f.name, one.file, check});
  }
}
#endif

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
    // LZMA too where this build has no liblzma.
    const struct {
      const char* name;
      std::uint8_t id;
    } framed[] = {{"DjwSectionsCheckedByTheirFraming", kVcdiffDjw},
                  {"FgkSectionsCheckedByTheirFraming", kVcdiffFgk},
                  {"LzmaSectionsWithoutLiblzmaCheckedByTheirFraming", kVcdiffLzma}};
    for (const auto& f : framed) {
      if (kLzmaDecodes && f.id == kVcdiffLzma) continue;
      const std::string file = VcdiffHead({f.id, std::nullopt, "xd3"}) + VcdiffWindow(w);
      const VcdiffDetails d = {.header_indicator = kVcdSecondary | kVcdAppHeader,
                               .secondary_id = f.id,
                               .app_data_length = 3,
                               .windows = 1,
                               .target_bytes = 12,
                               .largest_segment = 8,
                               .undecoded_windows = 1,
                               .undecoded = VcdiffUndecoded::kCompressedSections};
      add(f.name, file, Expect(VcdiffVerdict::kPatch, file, d));
    }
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
  AddTableDecodeCases(cases);
  AddTableFaultCases(cases);
#if PATCHSIEVE_WITH_LZMA
  AddLzmaCases(cases);
#endif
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

// A patch of windows of 200 target bytes but the last, with Adler-32s, from an edited source.
EncodedVcdiff SomePatch(std::uint64_t seed, const VcdiffHeadParts& head = {}) {
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  const std::string source = RandomBytes(random, 400 + random() % 400, 1 + random() % 255);
  std::string target = Edited(random, source);
  if (target.size() % 200 == 0) target += 'x';  // the last window is smaller
  return EncodeVcdiff(source, target, 200, seed % 2 == 0, head);
}

#if PATCHSIEVE_WITH_LZMA
TEST(CheckVcdiff, LzmaSectionsDecodeToTheInstructionsOfThePlainPatch) {
  std::mt19937 random(14);
  // Sections past the pieces the decoder takes and hands out.
  const EncodedVcdiff large = EncodeVcdiff("", RandomBytes(random, 150000), 1 << 20);
  for (const EncodedVcdiff& plain : {SomePatch(13), large}) {
    MemoryBytes bytes(plain.patch);
    VcdiffDetails expected = CheckVcdiff(bytes).details;
    expected.header_indicator = kVcdSecondary;
    expected.secondary_id = kVcdiffLzma;
    expected.decompressed_windows = expected.windows;
    for (const unsigned sections : {1u, 2u, 4u, 7u}) {
      SCOPED_TRACE("sections " + std::to_string(sections));
      const VcdiffCheck check = CheckInPieces(WithLzmaSections(plain, sections));
      EXPECT_EQ(check.verdict, VcdiffVerdict::kPatch);
      EXPECT_EQ(check.details, expected);
    }
  }
}

// Compressed sections of a patch in a code table of its own decode in that table.
TEST(CheckVcdiff, LzmaSectionsDecodeInTheTablesOwnCodes) {
  using T = VcdiffInstructionType;
  // Code 0 an add of 3, code 1 a copy of 4 then a run of 2: no default code writes 9 bytes so.
  const std::string table = VcdiffTableData(
      ChangedTable(4, 3, {{0, {{T::kAdd, 3, 0}, {}}}, {1, {{T::kCopy, 4, 0}, {T::kRun, 2, 0}}}}));
  const VcdiffWindowParts window = Decoded(8, 9, "XYZ!", "\x00\x01"s, "\x00"s);
  const std::string file = VcdiffHead({std::nullopt, table, std::nullopt}) + VcdiffWindow(window);
  MemoryBytes plain(file);
  const VcdiffCheck unpacked = CheckVcdiff(plain);
  ASSERT_EQ(unpacked.verdict, VcdiffVerdict::kPatch);
  EXPECT_EQ(unpacked.details.adds + unpacked.details.runs + unpacked.details.copies, 3u);
  VcdiffDetails expected = unpacked.details;
  expected.header_indicator |= kVcdSecondary;
  expected.secondary_id = kVcdiffLzma;
  expected.decompressed_windows = 1;
  const VcdiffCheck check = CheckInPieces(VcdiffHead({kVcdiffLzma, table, std::nullopt}) +
                                          VcdiffWindow(WithLzmaSections(window, 7)));
  EXPECT_EQ(check.verdict, VcdiffVerdict::kPatch);
  EXPECT_EQ(check.details, expected);
}

// A window whose instructions fail says so the same way with its sections compressed, at the
// same place in the decompressed bytes.
TEST(CheckVcdiff, CompressedInstructionsFailAsThePlainOnes) {
  const struct {
    const char* name;
    VcdiffWindowParts window;
  } windows[] = {
      {"past the target window", Decoded(8, 2, "XYZ", "\x14\x04"s, "\x00"s)},
      {"copy outside", Decoded(8, 5, "X", "\x02\x14"s, "\x09")},
      {"size cut short", Decoded(8, 1, "", "\x01", "")},
      {"data overrun", Decoded(8, 3, "XY", "\x04", "")},
      {"target short", Decoded(8, 3, "XY", "\x03", "")},
  };
  for (const auto& w : windows) {
    SCOPED_TRACE(w.name);
    const OneWindow plain(w.window);
    const VcdiffCheck expected = CheckInPieces(plain.file);
    ASSERT_NE(expected.verdict, VcdiffVerdict::kPatch);
    const OneWindow compressed(WithLzmaSections(w.window, 7), kLzmaHead);
    const VcdiffCheck check = CheckInPieces(compressed.file);
    EXPECT_EQ(check.verdict, expected.verdict);
    EXPECT_EQ(check.instruction, expected.instruction);
    EXPECT_EQ(check.stop.part, expected.stop.part);
    if (expected.stop.part == VcdiffPart::kSections) {
      EXPECT_EQ(check.stop.at, compressed.file.size());
    } else {
      const bool address = expected.stop.part == VcdiffPart::kAddress;
      const std::uint64_t section = address ? plain.addresses : plain.instructions;
      // After the section's size, one byte here.
      const std::uint64_t stream = (address ? compressed.addresses : compressed.instructions) + 1;
      EXPECT_EQ(check.stop.at, stream);
      EXPECT_EQ(check.stop.decompressed_at, expected.stop.at - section);
    }
  }
}
#endif

// Where each window ends, walking its framing as the encoder writes it.
std::vector<std::size_t> WindowEnds(std::string_view patch) {
  std::vector<std::size_t> ends;
  std::size_t at = kHead.size();
  const auto number = [&] {
    std::uint64_t value = 0;
    while ((static_cast<unsigned char>(patch[at]) & 0x80u) != 0) {
      value = value << 7 | (patch[at++] & 0x7F);
    }
    return value << 7 | patch[at++];
  };
  while (at < patch.size()) {
    if ((patch[at++] & (kVcdSource | kVcdTarget)) != 0) number(), number();
    const std::uint64_t length = number();
    at += length;
    ends.push_back(at);
  }
  return ends;
}

TEST(CheckVcdiff, EveryCutIsCutShortOrEndsAtAWindow) {
  const std::string patch = SomePatch(3).patch;
  const std::vector<std::size_t> ends = WindowEnds(patch);
  ASSERT_GT(ends.size(), 2u);
  for (std::size_t length = 0; length < patch.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length));
    const std::string cut = patch.substr(0, length);
    const VcdiffCheck check = CheckInPieces(cut);
    const auto window = std::find(ends.begin(), ends.end(), length);
    if (window != ends.end()) {
      EXPECT_EQ(check.verdict, VcdiffVerdict::kPatch);
      EXPECT_EQ(check.details.windows, static_cast<std::uint64_t>(window - ends.begin()) + 1);
    } else if (length < kVcdiffHeader.size()) {
      EXPECT_EQ(check.verdict, VcdiffVerdict::kNoHeader);
    } else if (length == kHead.size()) {
      EXPECT_EQ(check.verdict, VcdiffVerdict::kNoWindows);
    } else {
      EXPECT_EQ(check.verdict, VcdiffVerdict::kCutShort);
      EXPECT_LE(check.end, length);
    }
  }
}

TEST(CheckVcdiff, AnyByteChangedIsReadWithinTheFile) {
  // The default table's codes brought as the patch's own, in a delta of three windows.
  const VcdiffHeadParts table{std::nullopt, VcdiffTableData(ChangedTable(4, 3), 700), std::nullopt};
  for (const std::string& patch : {SomePatch(4).patch, SomePatch(4, table).patch}) {
    ASSERT_EQ(CheckInPieces(patch).verdict, VcdiffVerdict::kPatch);
    std::size_t patches = 0;
    for (std::size_t at = 0; at < patch.size(); ++at) {
      for (const unsigned flip : {0x01u, 0x80u, 0xFFu}) {
        std::string changed = patch;
        changed[at] = static_cast<char>(changed[at] ^ flip);
        MemoryBytes bytes(changed);
        const VcdiffCheck check = CheckVcdiff(bytes);
        EXPECT_LE(check.end + check.trailing, changed.size()) << at;
        EXPECT_LE(check.stop.at, changed.size()) << at;
        patches += check.verdict == VcdiffVerdict::kPatch ? 1 : 0;
      }
    }
    // Most bytes are the sections' data, which no check can tell from other data.
    EXPECT_LT(patches, 3 * patch.size());
  }
}

// What the walk from header in input comes to, whatever the pieces it is read in.
std::optional<VcdiffFound> FoundInPieces(std::string_view input, std::uint64_t header) {
  return InPieces(input,
                  [header](InputBytes& bytes) { return FoundIn(WalkVcdiffAt(bytes, header)); });
}

std::optional<VcdiffFound> Alone(std::string_view patch, std::uint64_t at) {
  MemoryBytes bytes(patch);
  std::optional<VcdiffFound> found = FoundIn(CheckVcdiff(bytes));
  if (found) found->end += at;
  return found;
}

TEST(WalkVcdiffAt, FindsThePlantedPatchesAmongOrdinaryBytesAndZeros) {
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string patch = SomePatch(seed).patch;
    std::string input = OrdinaryBytes(1 << 16, seed);
    const std::size_t among = 1000 + seed * 97;
    const std::size_t in_zeros = input.size() - 4 * patch.size();
    input.replace(among, patch.size(), patch);
    input.replace(in_zeros, 4 * patch.size(), std::string(4 * patch.size(), '\0'));
    input.replace(in_zeros, patch.size(), patch);
    for (const std::size_t at : {among, in_zeros}) {
      const std::optional<VcdiffFound> found = FoundInPieces(input, at);
      ASSERT_TRUE(found);
      EXPECT_EQ(found, Alone(patch, at));
    }
  }
}

TEST(WalkVcdiffAt, EndsAfterTheFirstWindowOfAnotherSize) {
  const std::string patch = SomePatch(6).patch;
  const std::vector<std::size_t> ends = WindowEnds(patch);
  // Windows that parse after the last one, as where one patch follows another.
  const std::string first_window = patch.substr(kHead.size(), ends[0] - kHead.size());
  const std::string input = patch + first_window + first_window;
  EXPECT_EQ(FoundInPieces(input, 0), Alone(patch, 0));
  // All windows the same size: the walk goes on while they parse.
  const std::string same = kHead + first_window + first_window;
  std::optional<VcdiffFound> found = FoundInPieces(same + "\x08 more bytes", 0);
  EXPECT_EQ(found, Alone(same, 0));
  EXPECT_EQ(found->details.windows, 2u);
}

TEST(WalkVcdiffAt, StaysInsideTheInputFromEveryOffset) {
  std::mt19937 random(8);
  std::string input = OrdinaryBytes(1 << 15, 8);
  // Headers with the bytes after them random, ordinary or from a patch with a byte changed.
  const std::string patch = SomePatch(9).patch;
  for (std::size_t at = 0; at + 300 < input.size(); at += 150 + random() % 300) {
    std::string planted = std::string(kVcdiffHeader) + RandomBytes(random, 40, 1 + random() % 9);
    if (random() % 2 == 0) {
      planted = patch;
      char& spoilt = planted[random() % planted.size()];
      spoilt = static_cast<char>(spoilt ^ static_cast<char>(1 + random() % 255));
    }
    input.replace(at, std::min(planted.size(), input.size() - at), planted);
  }
  input.resize(1 << 15);
  MemoryBytes bytes(input);
  for (std::uint64_t at = 0; at <= input.size(); ++at) {
    const VcdiffCheck walk = WalkVcdiffAt(bytes, at);
    EXPECT_LE(walk.end, input.size());
    EXPECT_LE(walk.stop.at, input.size());
    if (walk.verdict == VcdiffVerdict::kPatch) {
      EXPECT_GT(walk.end, at);
    }
  }
}

std::optional<bool> CopyHolds(const VcdiffFound& found, std::string_view bytes, std::size_t piece) {
  const std::unique_ptr<CopyCheck> check = VcdiffCopyCheck(found, 0);
  for (std::uint64_t done = 0; done < bytes.size(); done += piece) {
    if (!check->Take(bytes.substr(done, piece), done)) return std::nullopt;
  }
  return check->Holds();
}

TEST(VcdiffCopyCheck, HoldsForTheFoundBytesInPiecesAndNothingElse) {
  const std::string patch = SomePatch(10).patch;
  const std::optional<VcdiffFound> found = Alone(patch, 0);
  ASSERT_TRUE(found);
  std::string window_byte = patch;
  window_byte[kHead.size()] ^= 0x04;
  std::string header_byte = patch;
  header_byte[1] ^= 0x01;
  for (const std::size_t piece : {1, 7, 4096}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_EQ(CopyHolds(*found, patch, piece), true);
    EXPECT_EQ(CopyHolds(*found, window_byte, piece), false);
    EXPECT_NE(CopyHolds(*found, header_byte, piece), true);
    EXPECT_EQ(CopyHolds(*found, patch.substr(0, patch.size() - 1), piece), false);
    EXPECT_NE(CopyHolds(*found, patch + "\x08", piece), true);
  }
}

// A walk that read the input again from the header for each window, or a window's sections
// again for each instruction, would read far more often: each window's sections are read
// once, and long ones in steps of 64 KiB.
TEST(WalkVcdiffAt, ReadsEachWindowAboutOnce) {
  std::mt19937 random(12);
  const std::string source = RandomBytes(random, std::size_t{32} << 10);
  std::string target;
  while (target.size() < (std::size_t{256} << 10)) target += source;
  for (std::size_t at = 0; at < target.size(); at += 7) target[at] = static_cast<char>(~target[at]);
  for (const std::size_t window : {std::size_t{4} << 10, std::size_t{1} << 20}) {
    SCOPED_TRACE("windows of " + std::to_string(window));
    const std::string patch = EncodeVcdiff(source, target, window).patch;
    const std::size_t windows = (target.size() + window - 1) / window;
    const std::size_t steps = patch.size() / (std::size_t{64} << 10) + 1;
    MemoryBytes bytes(patch, kMinInputWindow);
    EXPECT_TRUE(FoundIn(WalkVcdiffAt(bytes, 0)));
    EXPECT_LE(bytes.Reads(), 3 * windows + 4 * steps + 10);
  }
}

}  // namespace
