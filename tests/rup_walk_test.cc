// SPDX-License-Identifier: MIT
#include "formats/rup_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "in_pieces.h"
#include "memory_bytes.h"
#include "ordinary_bytes.h"
#include "rup_bytes.h"
#include "rup_printers.h"

namespace {

using namespace std::string_literals;

RupCheck CheckInPieces(std::string_view file) { return InPieces(file, CheckRup); }

RupCheck WalkInPieces(std::string_view input, std::uint64_t header) {
  return InPieces(input, [header](InputBytes& bytes) { return WalkRupAt(bytes, header); });
}

RupInfo Info() {
  return {0,
          "Ann",
          "1.0",
          "A Title",
          "RPG",
          "English",
          "20061231",
          "http://example.org",
          "First line\nSecond line"};
}

// Source 8 bytes, target 10: the target's last 2 are the overflow.
RupFile GameFile(std::uint64_t xor_records = 0) {
  RupFile file;
  file.name = "game.bin";
  file.name_size = 8;
  file.type = 3;
  file.source_size = 8;
  file.target_size = 10;
  file.source_md5 = StandInSum("source");
  file.target_md5 = StandInSum("target");
  file.overflow_size = 2;
  file.xor_records = xor_records;
  return file;
}

RupDetails Details(std::vector<RupFile> files, std::uint64_t xor_bytes = 0,
                   std::uint64_t changed = 0) {
  RupDetails details;
  details.info = Info();
  details.files = files.size();
  for (const RupFile& file : files) details.xor_records += file.xor_records;
  details.first_files = std::move(files);
  details.xor_bytes = xor_bytes;
  details.bytes_changed = changed;
  return details;
}

RupCheck Expect(RupVerdict verdict, std::string_view file, RupDetails details = {}) {
  RupCheck check;
  check.verdict = verdict;
  check.details = std::move(details);
  check.file_size = file.size();
  return check;
}

RupStop Stop(RupPart part, std::uint64_t command, std::uint64_t start, std::uint64_t at,
             std::optional<std::uint64_t> needed = std::nullopt) {
  return {part, command, start, at, needed};
}

// The valid patch the table spoils, its parts and where they start.
const std::string kHead = RupHeaderBytes(Info());
const std::string kOpen = RupOpen(GameFile(), "xy");
const std::string kFirst = RupXor(1, "\x01\x02");
const std::string kSecond = RupXor(4, "\x00\x03"s);
constexpr std::uint64_t kAtOpen = kRupHeaderBytes;
constexpr std::uint64_t kAtMagic = kAtOpen + 48;  // past the name, type, sizes and sums
const std::uint64_t kAtFirst = kAtOpen + kOpen.size();
const std::uint64_t kAtSecond = kAtFirst + kFirst.size();

struct RupCase {
  const char* name;
  std::string file;
  RupCheck expected;
};

void PrintTo(const RupCase& c, std::ostream* os) { *os << c.name; }

void AddValidCases(std::vector<RupCase>& cases) {
  const std::string valid = kHead + kOpen + kFirst + kSecond + '\0';
  const RupDetails details = Details({GameFile(2)}, 4, 3);
  const auto patch = [&](const std::string& file, std::uint64_t end, const RupDetails& d) {
    RupCheck check = Expect(RupVerdict::kPatch, file, d);
    check.end = end;
    if (end < file.size()) {
      check.verdict = RupVerdict::kTrailingBytes;
      check.trailing = file.size() - end;
    }
    return check;
  };
  cases.push_back({"Valid", valid, patch(valid, valid.size(), details)});
  cases.push_back({"OneByteTooMany", valid + "x", patch(valid + "x", valid.size(), details)});
  cases.push_back({"PatchTwiceOver", valid + valid, patch(valid + valid, valid.size(), details)});
  {
    RupFile same = GameFile(1);
    same.target_size = 8;
    same.overflow_size = 0;
    const std::string file = kHead + RupOpen(same) + RupXor(7, "\x05") + '\0';
    cases.push_back({"SameSizesNoOverflow", file, patch(file, file.size(), Details({same}, 1, 1))});
  }
  {
    RupFile shrunk = GameFile(1);
    shrunk.source_size = 10;
    shrunk.target_size = 8;
    const std::string file = kHead + RupOpen(shrunk, "xy") + RupXor(0, "\x01") + '\0';
    cases.push_back(
        {"SourceLargerOverflow", file, patch(file, file.size(), Details({shrunk}, 1, 1))});
  }
  {
    RupFile single = GameFile(1);
    single.name = "";
    single.name_size = 0;
    std::string open = RupOpen(single, "xy");
    open.replace(1, 2, "\x00"s);  // a name length of no digits
    const std::string file = kHead + open + kFirst + '\0';
    cases.push_back({"SingleFileNoName", file, patch(file, file.size(), Details({single}, 2, 2))});
  }
  {
    // The last record lies past the source's size and ends at the target's.
    const std::string file = kHead + kOpen + RupXor(8, "ab") + '\0';
    cases.push_back(
        {"XorUpToTheLargerSize", file, patch(file, file.size(), Details({GameFile(1)}, 2, 2))});
  }
  {
    // A file's records start again from 0, and only the first few files are kept.
    std::string file = kHead;
    for (int i = 0; i < 5; ++i) file += kOpen + RupXor(0, "\x01");
    file += '\0';
    RupDetails many = Details(std::vector<RupFile>(kRupFilesKept, GameFile(1)), 5, 5);
    many.files = 5;
    many.xor_records = 5;
    cases.push_back({"FilesPastThoseKept", file, patch(file, file.size(), many)});
  }
  {
    std::string open = kOpen;
    open.replace(12, 2, "\xFF\x08"s + std::string(254, '\0'));  // the source size, 255 digits
    const std::string file = kHead + open + '\0';
    cases.push_back(
        {"NumberOfZeroHighDigits", file, patch(file, file.size(), Details({GameFile()}))});
  }
  {
    RupInfo padded;
    padded.encoding = 1;
    padded.author = "  Bo \t";
    padded.title = "T\0garbage"s;
    std::string file = RupHeaderBytes(padded);
    file.replace(7 + 84 + 11 + 256, 4, "   \n");  // the genre's first bytes, blank
    file += kOpen + '\0';
    RupDetails d;
    d.info.encoding = 1;
    d.info.author = "Bo";
    d.info.title = "T";
    d.files = 1;
    d.first_files = {GameFile()};
    cases.push_back({"TextFieldsTrimmed", file, patch(file, file.size(), d)});
  }
}

void AddHeaderCases(std::vector<RupCase>& cases) {
  const std::string rest = kHead.substr(kRupHeader.size()) + kOpen + '\0';
  const struct {
    const char* name;
    std::string file;
  } no_header[] = {{"EmptyFile", ""},
                   {"ShortOfASignature", "NINJA"},
                   {"OtherVersion", "NINJA1" + rest},
                   {"HeaderNotAtTheStart", " NINJA2" + rest},
                   {"LowerCaseHeader", "ninja2" + rest}};
  for (const auto& c : no_header) {
    cases.push_back({c.name, c.file, Expect(RupVerdict::kNoHeader, c.file)});
  }
  for (const std::string& file : {"NINJA2"s, kHead.substr(0, kHead.size() - 1)}) {
    RupCheck check = Expect(RupVerdict::kCutShort, file);
    check.stop = Stop(RupPart::kHeader, 0, 0, 0, kRupHeaderBytes);
    cases.push_back({file.size() == 6 ? "SignatureAlone" : "HeaderCutByOne", file, check});
  }
  {
    std::string file = kHead + kOpen + '\0';
    file[6] = '\x02';
    RupCheck check = Expect(RupVerdict::kUnknownEncoding, file);
    check.stop = Stop(RupPart::kHeader, 0, 0, 6);
    check.byte = 2;
    cases.push_back({"UnknownEncoding", file, check});
  }
}

void AddCommandCases(std::vector<RupCase>& cases) {
  const auto add = [&](const char* name, const std::string& file, RupVerdict verdict,
                       RupDetails details, RupStop stop) {
    RupCheck check = Expect(verdict, file, std::move(details));
    check.stop = stop;
    cases.push_back({name, file, check});
  };
  const RupDetails none = Details({});
  add("HeaderAlone", kHead, RupVerdict::kCutShort, none,
      Stop(RupPart::kCommand, 0, kAtOpen, kAtOpen, 1));
  add("NoFiles", kHead + '\0', RupVerdict::kNoFiles, none,
      Stop(RupPart::kCommand, 0, kAtOpen, kAtOpen));
  add("XorBeforeFile", kHead + kFirst + '\0', RupVerdict::kXorBeforeFile, none,
      Stop(RupPart::kCommand, 0, kAtOpen, kAtOpen));
  add("NoTerminator", kHead + kOpen + kFirst + kSecond, RupVerdict::kCutShort,
      Details({GameFile(2)}, 4, 3),
      Stop(RupPart::kCommand, 3, kAtSecond + kSecond.size(), kAtSecond + kSecond.size(), 1));
  add("OpenCutAtItsNameLength", kHead + "\x01", RupVerdict::kCutShort, none,
      Stop(RupPart::kNameLength, 0, kAtOpen, kAtOpen + 1));
  add("NameLengthCutInItsDigits", kHead + "\x01\x02\x08", RupVerdict::kCutShort, none,
      Stop(RupPart::kNameLength, 0, kAtOpen, kAtOpen + 1, 3));
  add("NamePastTheEnd", kHead + "\x01" + RupNumber(std::uint64_t{1} << 40) + "abc",
      RupVerdict::kCutShort, none,
      Stop(RupPart::kName, 0, kAtOpen, kAtOpen + 8, std::uint64_t{1} << 40));
  add("XorBytesPastTheEnd", kHead + kOpen + "\x02\x01\x01\x01\x05" + "ab", RupVerdict::kCutShort,
      Details({GameFile()}), Stop(RupPart::kXorData, 1, kAtFirst, kAtFirst + 5, 5));
  add("SourceSizePast64Bits",
      kHead + kOpen.substr(0, 12) + "\x09" + std::string(8, '\0') + "\x01" + kOpen.substr(14),
      RupVerdict::kNumberTooLarge, none, Stop(RupPart::kSourceSize, 0, kAtOpen, kAtOpen + 12 + 9));
  add("XorOffsetPast64Bits", kHead + kOpen + "\x02\x0A" + std::string(9, '\0') + "\x01",
      RupVerdict::kNumberTooLarge, Details({GameFile()}),
      Stop(RupPart::kXorOffset, 1, kAtFirst, kAtFirst + 1 + 10));
  {
    std::string file = kHead + kOpen + kFirst + kSecond + '\0';
    file.back() = '\x03';
    RupCheck check = Expect(RupVerdict::kUnknownCommand, file, Details({GameFile(2)}, 4, 3));
    check.stop = Stop(RupPart::kCommand, 3, file.size() - 1, file.size() - 1);
    check.byte = 3;
    cases.push_back({"TerminatorChanged", file, check});
  }
  {
    std::string file = kHead + kOpen + '\0';
    file[kAtMagic] = 'M';
    RupCheck check = Expect(RupVerdict::kOverflowMagic, file, none);
    check.stop = Stop(RupPart::kOverflowMagic, 0, kAtOpen, kAtMagic);
    check.byte = 'M';
    cases.push_back({"OverflowMagicOfALargerSource", file, check});
  }
}

void AddRecordCases(std::vector<RupCase>& cases) {
  const auto add = [&](const char* name, const std::string& records, RupVerdict verdict,
                       std::uint64_t records_before, RupStop stop, RupRecord record) {
    const std::string file = kHead + kOpen + records + '\0';
    RupCheck check = Expect(verdict, file);
    check.stop = stop;
    check.record = record;
    cases.push_back({name, file, check});
    cases.back().expected.details =
        Details({GameFile(records_before)}, 2 * records_before, 2 * records_before);
  };
  const std::uint64_t second = kAtFirst + kFirst.size();
  add("EmptyXor", RupXor(1, ""), RupVerdict::kEmptyXor, 0,
      Stop(RupPart::kXorLength, 1, kAtFirst, kAtFirst + 3), {1, 0, 10});
  add("XorBeforeThePrevious", kFirst + RupXor(0, "\x05\x06"), RupVerdict::kXorOutOfOrder, 1,
      Stop(RupPart::kXorOffset, 2, second, second + 1), {0, 0, 3});
  add("XorOverlapsThePrevious", kFirst + RupXor(2, "\x05\x06"), RupVerdict::kXorOutOfOrder, 1,
      Stop(RupPart::kXorOffset, 2, second, second + 1), {2, 0, 3});
  add("XorAtTheLargerSize", RupXor(10, "\x05"), RupVerdict::kXorPastLargerSize, 0,
      Stop(RupPart::kXorOffset, 1, kAtFirst, kAtFirst + 1), {10, 0, 10});
  add("XorPastTheLargerSize", RupXor(9, "\x05\x06"), RupVerdict::kXorPastLargerSize, 0,
      Stop(RupPart::kXorLength, 1, kAtFirst, kAtFirst + 3), {9, 2, 10});
  add("XorLengthOfAllOnes", "\x02\x01\x01\x08" + std::string(8, '\xFF'),
      RupVerdict::kXorPastLargerSize, 0, Stop(RupPart::kXorLength, 1, kAtFirst, kAtFirst + 3),
      {1, ~std::uint64_t{0}, 10});
  {
    const std::string file = kHead + RupOpen(GameFile(), "x") + '\0';
    RupCheck check = Expect(RupVerdict::kOverflowLength, file, Details({}));
    check.stop = Stop(RupPart::kOverflowLength, 0, kAtOpen, kAtMagic + 1);
    check.record = {8, 1, 2};
    cases.push_back({"OverflowShorterThanTheDifference", file, check});
  }
}

std::vector<RupCase> RupCases() {
  std::vector<RupCase> cases;
  AddValidCases(cases);
  AddHeaderCases(cases);
  AddCommandCases(cases);
  AddRecordCases(cases);
  return cases;
}

class CheckRupTest : public testing::TestWithParam<RupCase> {};

TEST_P(CheckRupTest, VerdictAndWhereInPiecesOfAnySize) {
  EXPECT_EQ(CheckInPieces(GetParam().file), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Files, CheckRupTest, testing::ValuesIn(RupCases()),
                         [](const testing::TestParamInfo<RupCase>& info) {
                           return info.param.name;
                         });

TEST(CheckRup, EveryCutIsCutShortWithinWhatItHas) {
  const std::string valid = kHead + kOpen + kFirst + kSecond + '\0';
  for (std::size_t size = 0; size < valid.size(); ++size) {
    SCOPED_TRACE("cut to " + std::to_string(size));
    const RupCheck check = CheckInPieces(std::string_view(valid).substr(0, size));
    if (size < kRupHeader.size()) {
      EXPECT_EQ(check.verdict, RupVerdict::kNoHeader);
      continue;
    }
    ASSERT_EQ(check.verdict, RupVerdict::kCutShort);
    EXPECT_EQ(check.stop.part == RupPart::kHeader, size < kRupHeaderBytes);
    EXPECT_LE(check.stop.start, check.stop.at);
    EXPECT_LE(check.stop.at, size);
    if (check.stop.needed) {
      EXPECT_GT(check.stop.at + *check.stop.needed, size);
    }
    EXPECT_LE(check.details.xor_records, 2u);
  }
}

std::string RandomBytes(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A target of random size with a few of the source's bytes changed, in runs.
std::string Edited(std::mt19937& random, const std::string& source) {
  std::string target = source.substr(0, random() % (source.size() + 1));
  target += RandomBytes(random, random() % 40);
  for (int run = static_cast<int>(random() % 6); run > 0 && !target.empty(); --run) {
    const std::size_t at = random() % target.size();
    for (std::size_t i = at; i < std::min(target.size(), at + 1 + random() % 9); ++i) {
      target[i] = static_cast<char>(target[i] ^ (1 + random() % 255));
    }
  }
  return target;
}

std::vector<RupChange> RandomChanges(std::mt19937& random) {
  std::vector<RupChange> changes(1 + random() % 5);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i].name = i == 0 && random() % 2 == 0 ? "" : "dir/file" + std::to_string(i);
    changes[i].source = RandomBytes(random, random() % 300);
    changes[i].target = Edited(random, changes[i].source);
  }
  return changes;
}

// What EncodeRup's patch of changes says of itself, counted from the files.
RupDetails DetailsOf(const std::vector<RupChange>& changes) {
  RupDetails details;
  details.info = Info();
  details.files = changes.size();
  for (const RupChange& change : changes) {
    RupFile file;
    file.name = file.name.assign(change.name, 0, kRupNameKept);
    file.name_size = change.name.size();
    file.source_size = change.source.size();
    file.target_size = change.target.size();
    file.source_md5 = StandInSum(change.source);
    file.target_md5 = StandInSum(change.target);
    file.overflow_size =
        std::max(file.source_size, file.target_size) - std::min(file.source_size, file.target_size);
    bool in_run = false;
    for (std::size_t at = 0; at < std::min(change.source.size(), change.target.size()); ++at) {
      const bool differs = change.source[at] != change.target[at];
      details.xor_bytes += differs ? 1 : 0;
      file.xor_records += differs && !in_run ? 1 : 0;
      in_run = differs;
    }
    details.xor_records += file.xor_records;
    if (details.first_files.size() < kRupFilesKept) details.first_files.push_back(file);
  }
  details.bytes_changed = details.xor_bytes;
  return details;
}

TEST(EncodeRup, MakesPatchesThatApplyAndCheck) {
  std::mt19937 random(11);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<RupChange> changes = RandomChanges(random);
    if (round == 0) changes[0].name = std::string(kRupNameKept + 5, 'n');
    const std::string patch = EncodeRup(Info(), changes);
    EXPECT_EQ(ApplyRup(changes[0].source, EncodeRup(Info(), {changes[0]})), changes[0].target);
    RupCheck expected = Expect(RupVerdict::kPatch, patch, DetailsOf(changes));
    expected.end = patch.size();
    EXPECT_EQ(CheckInPieces(patch), expected);
  }
}

// Patches planted among ordinary dump bytes and in zero space, with near misses between them:
// bare headers, patches cut short and patches with a byte changed.
struct Planted {
  std::string input;
  std::vector<std::pair<std::uint64_t, RupFound>> patches;  // by header
};

Planted PlantedInput(std::uint32_t seed) {
  std::mt19937 random(seed);
  Planted planted;
  std::string& input = planted.input;
  input = OrdinaryBytes(20000, seed);
  for (int piece = 0; piece < 8; ++piece) {
    input += piece % 2 == 0 ? OrdinaryBytes(random() % 3000, seed + piece)
                            : std::string(random() % 3000, '\0');
    std::string patch = EncodeRup(Info(), RandomChanges(random));
    switch (random() % 4) {
      case 0:
        patch.resize(random() % patch.size());
        break;
      case 1:
        patch[kRupHeader.size() + random() % (patch.size() - kRupHeader.size())] ^= '\x41';
        break;
      default: {
        MemoryBytes alone(patch);
        const RupCheck check = CheckRup(alone);
        planted.patches.push_back({input.size(), {input.size() + check.end, check.details}});
        break;
      }
    }
    input += patch;
    if (random() % 3 == 0) input += kRupHeader;
  }
  return planted;
}

TEST(WalkRupAt, FindsExactlyThePlantedPatches) {
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Planted planted = PlantedInput(seed);
    ASSERT_FALSE(planted.patches.empty());
    for (const auto& [header, found] : planted.patches) {
      EXPECT_EQ(FoundIn(WalkInPieces(planted.input, header)), found) << "header at " << header;
    }
  }
}

TEST(WalkRupAt, FromEveryOffsetStaysWithinTheInput) {
  const Planted planted = PlantedInput(3);
  const std::string& input = planted.input;
  MemoryBytes bytes(input, kMinInputWindow);
  for (std::uint64_t at = 0; at <= input.size() + 1; ++at) {
    const RupCheck check = WalkRupAt(bytes, at);
    ASSERT_LE(check.end, input.size()) << "from " << at;
    ASSERT_LE(check.stop.at, input.size()) << "from " << at;
    if (check.verdict == RupVerdict::kPatch) {
      ASSERT_EQ(input.compare(at, kRupHeader.size(), kRupHeader), 0) << "from " << at;
      ASSERT_GT(check.end, at + kRupHeaderBytes) << "from " << at;
    }
  }
}

// Whether the check of a copy of found, at start of input, holds over copy fed in pieces.
bool CopyHolds(const RupFound& found, std::uint64_t start, std::string_view copy,
               std::size_t piece) {
  const std::unique_ptr<CopyCheck> check = RupCopyCheck(found, start);
  bool taken = true;
  for (std::size_t done = 0; done < copy.size() && taken; done += piece) {
    taken = check->Take(copy.substr(done, piece), done);
  }
  return taken && check->Holds();
}

TEST(RupCopyCheck, HoldsForTheFoundBytesAloneInPiecesOfAnySize) {
  const Planted planted = PlantedInput(5);
  ASSERT_FALSE(planted.patches.empty());
  const auto& [start, found] = planted.patches.front();
  const std::string copy = planted.input.substr(start, found.end - start);
  // The open command's byte and its name's length, a byte of the author, of the first source
  // sum and the 0x00 command.
  const Md5Sum& sum = found.details.first_files.at(0).source_md5;
  const std::size_t changes[] = {kRupHeaderBytes, kRupHeaderBytes + 1, kRupHeader.size() + 1,
                                 copy.find(std::string(sum.begin(), sum.end())), copy.size() - 1};
  for (const std::size_t piece : {1, 7, 4096}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_TRUE(CopyHolds(found, start, copy, piece));
    EXPECT_FALSE(CopyHolds(found, start, copy.substr(0, copy.size() - 1), piece));
    EXPECT_FALSE(CopyHolds(found, start, copy + '\0', piece));
    for (const std::size_t at : changes) {
      std::string changed = copy;
      changed[at] = static_cast<char>(changed[at] ^ '\x04');
      EXPECT_FALSE(CopyHolds(found, start, changed, piece)) << "byte " << at << " changed";
    }
  }
}

}  // namespace
