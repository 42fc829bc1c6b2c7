// SPDX-License-Identifier: MIT
#include "formats/bps_walk.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bps_bytes.h"
#include "delta_bytes.h"
#include "in_pieces.h"
#include "memory_bytes.h"
#include "reference_crc32.h"
#include "walk_printers.h"

namespace {

using namespace std::string_literals;

// The check of file, which must come out the same whatever the pieces it is read in.
BpsCheck CheckInPieces(std::string_view file) { return InPieces(file, CheckBps); }

// The seed is fixed by the caller and mt19937 is fully specified, so the bytes are the same on
// each run. With 256 symbols a byte takes any value; with 3 it is 0, 1 or 2, which gives many
// repeats for copies to find. symbols must not be zero, as it is a divisor.
std::string RandomBytes(std::mt19937& random, std::size_t size, unsigned symbols) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() % symbols);
  return bytes;
}

TEST(EncodeBps, MakesPatchesThatApplyAndCheckWithEveryKindOfAction) {
  std::mt19937 random(9);
  const std::string noise = RandomBytes(random, 3000, 256);
  // Kept head, a run of 300, the last 1000 bytes moved forward, 400 bytes used a second time, 8
  // new bytes, then the middle part 700 to 2000 that was skipped: 3708 bytes from 3000. This gives
  // the encoder unmoved, moved, repeated and new data in one case.
  std::string edited = noise.substr(0, 700) + std::string(300, 'r') + noise.substr(2000) +
                       noise.substr(100, 400) + "inserted" + noise.substr(700, 1300);
  const struct {
    const char* name;
    std::string source;
    std::string target;
  } cases[] = {
      {"both empty", "", ""},
      {"the same bytes", "abcdefgh", "abcdefgh"},
      {"from nothing", "", "abcabcabcabc"},
      {"to nothing", "abc", ""},
      {"a run", "abc", "abc" + std::string(50, 'z')},
      {"moved pieces", "0123456789abcdefghij", "abcdefghij0123456789"},
      {"few symbols", RandomBytes(random, 2000, 3), RandomBytes(random, 2000, 3)},
      {"edited", noise, edited},
  };
  // Indexed by action kind and summed over the cases, since a single case such as the two empty
  // strings need not use all four kinds.
  std::array<std::uint64_t, 4> kinds{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string patch = EncodeBps(c.source, c.target);
    EXPECT_EQ(ApplyBps(c.source, patch), c.target);
    const BpsCheck check = CheckInPieces(patch);
    EXPECT_EQ(check.verdict, BpsVerdict::kPatch);
    EXPECT_EQ(check.details.source_size, c.source.size());
    EXPECT_EQ(check.details.target_size, c.target.size());
    // The first two checksums are computed here from the data, so a wrong one in the patch shows
    // up. The third is read back from the patch itself; that it is right follows from the kPatch
    // verdict above.
    EXPECT_EQ(check.details.footer,
              (PatchFooter{ReferenceCrc32(c.source), ReferenceCrc32(c.target), StoredCrc(patch)}));
    EXPECT_EQ(check.end, patch.size());
    for (std::size_t kind = 0; kind < kinds.size(); ++kind)
      kinds[kind] += check.details.actions[kind];
  }
  for (const std::uint64_t count : kinds) EXPECT_GT(count, 0u);
}

// Made-up checksums. A patch check sees neither source nor target, so it can only report these
// two: the EmptyTarget case expects kPatch with kTargetCrc, although the CRC-32 of no bytes is 0.
constexpr std::uint32_t kSourceCrc = 0x11223344;
constexpr std::uint32_t kTargetCrc = 0x55667788;

struct BpsCase {
  const char* name;
  std::string file;
  BpsCheck expected;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its name
// instead of a dump of its bytes.
void PrintTo(const BpsCase& c, std::ostream* os) { *os << c.name; }

// The whole result is compared, so fields left at their defaults here are expectations too. A case
// has to set whatever the check should fill in before it gives its verdict.
BpsCheck Expect(BpsVerdict verdict, std::string_view file) {
  BpsCheck check;
  check.verdict = verdict;
  check.file_size = file.size();
  return check;
}

// The defaults suit a walk that stopped before it finished an action or read the footer: no
// actions counted and an empty footer.
BpsDetails Details(std::uint64_t source_size, std::uint64_t target_size,
                   std::uint64_t metadata_size, std::array<std::uint64_t, 4> actions = {},
                   PatchFooter footer = {}) {
  return {source_size, target_size, metadata_size, actions, footer};
}

// index is the number of actions finished before the stop, start is where the unfinished action or
// field begins, and at is where the failing part was met. needed is given only where a known count
// of bytes runs past the end of the file.
WalkStop Stop(PatchPart part, std::uint64_t index, std::uint64_t start, std::uint64_t at,
              std::optional<std::uint64_t> needed = std::nullopt) {
  return {part, index, start, at, needed};
}

// output is how much of the target was written before this action, and cursor is the copy position
// before relative is added. Reads carry no offset, so both cursor and relative stay 0 for them.
BpsAction Action(BpsActionKind kind, std::uint64_t length, std::uint64_t output,
                 std::uint64_t cursor = 0, std::int64_t relative = 0) {
  return {kind, length, output, cursor, relative};
}

// "abcdef" into "abXYdeffffff": a source read of "ab", a target read of "XY", a source copy
// of "def" from 3, and a target copy from the "f" at 6 that runs on into the bytes it writes.
const std::string kSource = "abcdef";
const std::string kTarget = "abXYdeffffff";
// The head takes 11 bytes: 4 of magic, 3 one-byte numbers and 4 of metadata. The actions take 1,
// 3, 2 and 2, so the body ends at 19. Their lengths 2 + 2 + 3 + 5 make up the target size of 12.
// Changing any of this moves the offsets expected below.
std::string ValidBody() {
  return BpsHead(6, 12, "meta") + SourceRead(2) + TargetRead("XY") + SourceCopy(3, 3) +
         TargetCopy(5, 6);
}

TEST(ApplyBps, MakesTheTargetOfTheHandMadePatch) {
  EXPECT_EQ(ApplyBps(kSource, WithFooter(ValidBody(), kSourceCrc, kTargetCrc)), kTarget);
}

std::vector<BpsCase> BpsCases() {
  std::vector<BpsCase> cases;
  // The name also becomes the test's name, so it must be unique and made of letters and digits.
  // Names are kept as pointers, which is fine for the literals passed here.
  const auto add = [&](const char* name, const std::string& file, BpsCheck expected) {
    cases.push_back({name, file, expected});
  };
  const std::string body = ValidBody();  // 19 bytes
  const std::string valid = WithFooter(body, kSourceCrc, kTargetCrc);
  const PatchFooter footer = {kSourceCrc, kTargetCrc, StoredCrc(valid)};
  const std::array<std::uint64_t, 4> one_each = {1, 1, 1, 1};
  {
    BpsCheck check = Expect(BpsVerdict::kPatch, valid);
    check.details = Details(6, 12, 4, one_each, footer);
    check.actions_end = 19;
    check.end = valid.size();
    add("Valid", valid, check);
  }
  {
    std::string file = valid;
    // Changes a byte of the patch's own checksum, in the last four bytes. That checksum does not
    // cover itself, so the computed value is still the one stored in the valid patch.
    file[file.size() - 2] ^= '\x40';
    BpsCheck check = Expect(BpsVerdict::kChecksumMismatch, file);
    check.details = Details(6, 12, 4, one_each, {kSourceCrc, kTargetCrc, StoredCrc(file)});
    check.actions_end = 19;
    check.computed_crc = StoredCrc(valid);
    add("PatchChecksumByteChanged", file, check);
  }
  {
    // 30 bytes are left, so a 12-byte footer would have to begin at 18, but the actions end at 19.
    const std::string file = valid.substr(0, valid.size() - 1);
    BpsCheck check = Expect(BpsVerdict::kActionsOverrunFooter, file);
    check.details = Details(6, 12, 4, one_each);
    check.actions_end = 19;
    add("CutByOneByte", file, check);
  }
  {
    // This file and the one in the next case both have 32 bytes and actions that end at 19. Here
    // the 12 bytes from 19 are a matching footer, so the last byte counts as trailing.
    const std::string file = valid + "\n";
    BpsCheck check = Expect(BpsVerdict::kTrailingBytes, file);
    check.details = Details(6, 12, 4, one_each, footer);
    check.actions_end = 19;
    check.end = valid.size();
    check.trailing = 1;
    add("OneByteTooMany", file, check);
  }
  {
    // The byte is a source read of length 2: its value 4 holds the length less one above two bits
    // of kind. The target is already whole, so the action is not counted and actions_end stays at
    // 19, one short of the footer at 20.
    const std::string file = WithFooter(body + "\x84", kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kActionsEndBeforeFooter, file);
    check.details = Details(6, 12, 4, one_each);
    check.actions_end = 19;
    add("ActionAfterTheTargetIsWhole", file, check);
  }
  {
    const std::string file = WithFooter(BpsHead(3, 0), kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kPatch, file);
    check.details = Details(3, 0, 0, {}, {kSourceCrc, kTargetCrc, StoredCrc(file)});
    check.actions_end = 7;
    check.end = file.size();
    add("EmptyTarget", file, check);
  }
  {
    // The second copy moves the source cursor back from 6 to 0.
    const std::string file =
        WithFooter(BpsHead(6, 4) + SourceCopy(2, 4) + SourceCopy(2, -6), kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kPatch, file);
    check.details = Details(6, 4, 0, {0, 0, 2, 0}, {kSourceCrc, kTargetCrc, StoredCrc(file)});
    check.actions_end = 11;
    check.end = file.size();
    add("SourceCopyBackwards", file, check);
  }
  {
    // The head is 7 bytes and the action word one, so the offset is at 8. The cursor starts at 0,
    // and 0 - 1 lies before the source.
    const std::string file = WithFooter(BpsHead(6, 4) + SourceCopy(4, -1), kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kBeforeStart, file);
    check.details = Details(6, 4, 0);
    check.stop = Stop(PatchPart::kCopyOffset, 0, 7, 8);
    check.action = Action(BpsActionKind::kSourceCopy, 4, 0, 0, -1);
    add("SourceCopyBeforeTheStart", file, check);
  }
  {
    const std::string file =
        WithFooter(BpsHead(0, 4) + TargetRead("a") + TargetCopy(3, -1), kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kBeforeStart, file);
    check.details = Details(0, 4, 0, {0, 1, 0, 0});
    check.stop = Stop(PatchPart::kCopyOffset, 1, 9, 10);
    check.action = Action(BpsActionKind::kTargetCopy, 3, 1, 0, -1);
    add("TargetCopyBeforeTheStart", file, check);
  }
  {
    // One byte is written, so position 1 is the next to be written and has nothing to copy yet.
    // Position 0 would be allowed, even for a copy longer than what is there.
    const std::string file =
        WithFooter(BpsHead(0, 4) + TargetRead("a") + TargetCopy(3, 1), kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kTargetCopyAhead, file);
    check.details = Details(0, 4, 0, {0, 1, 0, 0});
    check.stop = Stop(PatchPart::kCopyOffset, 1, 9, 10);
    check.action = Action(BpsActionKind::kTargetCopy, 3, 1, 0, 1);
    add("TargetCopyFromBytesNotWrittenYet", file, check);
  }
  {
    // A source read has no offset to blame: its word alone asks for 4 bytes of a 2-byte source, so
    // the stop has start and at both at 7.
    const std::string file = WithFooter(BpsHead(2, 4) + SourceRead(4), kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kOutsideSource, file);
    check.details = Details(2, 4, 0);
    check.stop = Stop(PatchPart::kActionWord, 0, 7, 7);
    check.action = Action(BpsActionKind::kSourceRead, 4, 0);
    add("SourceReadPastTheSource", file, check);
  }
  {
    // Both start and length would fit alone; together, 3 + 4 = 7 passes the source size of 6.
    const std::string file = WithFooter(BpsHead(6, 4) + SourceCopy(4, 3), kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kOutsideSource, file);
    check.details = Details(6, 4, 0);
    check.stop = Stop(PatchPart::kCopyOffset, 0, 7, 8);
    check.action = Action(BpsActionKind::kSourceCopy, 4, 0, 0, 3);
    add("SourceCopyPastTheSource", file, check);
  }
  {
    // The first copy leaves the cursor at 6, so adding the largest offset would overflow a signed
    // 64-bit sum. The lengths 1 + 3 fit the target of 4, which leaves the source range as the only
    // reason to stop.
    const std::int64_t farthest = std::numeric_limits<std::int64_t>::max();
    const std::string file = WithFooter(BpsHead(6, 4) + SourceCopy(1, 5) + SourceCopy(3, farthest),
                                        kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kOutsideSource, file);
    check.details = Details(6, 4, 0, {0, 0, 1, 0});
    check.stop = Stop(PatchPart::kCopyOffset, 1, 9, 10);
    check.action = Action(BpsActionKind::kSourceCopy, 3, 1, 6, farthest);
    add("SourceCopyFarthestForward", file, check);
  }
  {
    const std::string file = WithFooter(BpsHead(0, 2) + TargetRead("abc"), kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kPastTarget, file);
    check.details = Details(0, 2, 0);
    check.stop = Stop(PatchPart::kActionWord, 0, 7, 7);
    check.action = Action(BpsActionKind::kTargetRead, 3, 0);
    add("ActionPastTheTarget", file, check);
  }
  {
    // Two reads of 2 fit the source of 4 but not the target of 3, so the limit must count the 2
    // bytes already written.
    const std::string file =
        WithFooter(BpsHead(4, 3) + SourceRead(2) + SourceRead(2), kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kPastTarget, file);
    check.details = Details(4, 3, 0, {1, 0, 0, 0});
    check.stop = Stop(PatchPart::kActionWord, 1, 8, 8);
    check.action = Action(BpsActionKind::kSourceRead, 2, 2);
    add("LaterActionPastTheTarget", file, check);
  }
  {
    // The largest 64-bit number takes ten bytes, so length alone is no error. It becomes one at
    // the tenth byte, at 4 + 9 = 13, because that byte lacks the high bit that ends a number.
    const std::string file =
        WithFooter("BPS1" + std::string(10, '\0') + "\x80\x80\x80"s, kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kNumberTooLarge, file);
    check.stop = Stop(PatchPart::kSourceSize, 0, 4, 13);
    add("SourceSizePast64Bits", file, check);
  }
  {
    const std::string file =
        WithFooter("BPS1\x80\x80"s + std::string(10, '\0'), kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kNumberTooLarge, file);
    check.stop = Stop(PatchPart::kMetadataSize, 0, 6, 15);
    add("MetadataSizePast64Bits", file, check);
  }
  {
    const std::string file =
        WithFooter(BpsHead(0, 1) + std::string(10, '\0'), kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kNumberTooLarge, file);
    check.details = Details(0, 1, 0);
    check.stop = Stop(PatchPart::kActionWord, 0, 7, 16);
    add("ActionPast64Bits", file, check);
  }
  {
    // The action word at 7 is complete and the offset runs from 8, so its tenth byte is at 17. The
    // start remains that of the action, and no action is reported, since its offset never became
    // known.
    const std::string file = WithFooter(BpsHead(4, 4) + ActionWord(2, 4) + std::string(10, '\0'),
                                        kSourceCrc, kTargetCrc);
    BpsCheck check = Expect(BpsVerdict::kNumberTooLarge, file);
    check.details = Details(4, 4, 0);
    check.stop = Stop(PatchPart::kCopyOffset, 0, 7, 17);
    add("CopyOffsetPast64Bits", file, check);
  }
  {
    const std::string file = "BPS1\x80\x80"s + VarintBytes(100) + std::string(20, 'm');
    BpsCheck check = Expect(BpsVerdict::kCutShort, file);
    check.details = Details(0, 0, 100);
    check.stop = Stop(PatchPart::kMetadata, 0, 7, 7, 100);
    add("MetadataPastTheEnd", file, check);
  }
  {
    // The size takes ten bytes, so the metadata would begin at 16. Adding the size to 16 would
    // wrap round to 15, which looks like a place within the file; the check has to compare against
    // the bytes left instead.
    const std::string file =
        "BPS1\x80\x80"s + VarintBytes(std::numeric_limits<std::uint64_t>::max());
    BpsCheck check = Expect(BpsVerdict::kCutShort, file);
    check.details = Details(0, 0, std::numeric_limits<std::uint64_t>::max());
    check.stop = Stop(PatchPart::kMetadata, 0, 16, 16, std::numeric_limits<std::uint64_t>::max());
    add("LargestMetadataSize", file, check);
  }
  {
    // A length of 50 gives the word 49 * 4 + 1 = 197, which needs two bytes, so the data begins at
    // 9. Only 10 of the 50 bytes follow.
    const std::string file = BpsHead(0, 50) + ActionWord(1, 50) + std::string(10, 'd');
    BpsCheck check = Expect(BpsVerdict::kCutShort, file);
    check.details = Details(0, 50, 0);
    check.stop = Stop(PatchPart::kActionData, 0, 7, 9, 50);
    add("TargetReadPastTheEnd", file, check);
  }
  {
    // Neither byte has the high bit that ends a number. The stop is at the number's first byte,
    // not at the end of the file, and needed stays empty because the missing length is unknown.
    const std::string file = BpsHead(0, 50) + "\x01\x01"s;
    BpsCheck check = Expect(BpsVerdict::kCutShort, file);
    check.details = Details(0, 50, 0);
    check.stop = Stop(PatchPart::kActionWord, 0, 7, 7);
    add("ActionWithoutItsLastByte", file, check);
  }
  {
    const std::string file = "BPS1\x80\x80"s;
    BpsCheck check = Expect(BpsVerdict::kCutShort, file);
    check.stop = Stop(PatchPart::kMetadataSize, 0, 6, 6);
    add("NoMetadataSize", file, check);
  }
  const struct {
    const char* name;
    std::string file;
  } no_header[] = {{"EmptyFile", ""},
                   {"ShortOfAHeader", "BPS"},
                   {"OtherVersion", "BPS2\x80\x80\x80"},
                   {"HeaderNotAtTheStart", " BPS1\x80\x80\x80"},
                   {"UpsHeader", "UPS1\x80\x80"}};
  // Without the magic at offset 0 nothing else is read, so only the verdict and file size are
  // expected.
  for (const auto& c : no_header) add(c.name, c.file, Expect(BpsVerdict::kNoHeader, c.file));
  return cases;
}

class CheckBpsTest : public testing::TestWithParam<BpsCase> {};

TEST_P(CheckBpsTest, VerdictAndWhereInPiecesOfAnySize) {
  EXPECT_EQ(CheckInPieces(GetParam().file), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Files, CheckBpsTest, testing::ValuesIn(BpsCases()),
                         [](const testing::TestParamInfo<BpsCase>& info) {
                           return info.param.name;
                         });

// header is an offset into the whole input, and so is the end that comes back with a match.
std::optional<BpsFound> FindInPieces(std::string_view input, std::uint64_t header) {
  return InPieces(input, [header](InputBytes& bytes) { return FindBps(bytes, header); });
}

TEST(FindBps, EndsAtTheFooterAfterTheTargetIsWhole) {
  const std::string patch = WithFooter(ValidBody(), kSourceCrc, kTargetCrc);
  MemoryBytes alone(patch);
  const BpsDetails details = CheckBps(alone).details;
  // A patch inside another's target read, and one after it.
  const std::string outer = WithFooter(BpsHead(0, patch.size()) + TargetRead(patch), 1, 2);
  const std::string input = outer + patch + "BPS1";
  const std::size_t inner = BpsHead(0, patch.size()).size() + ActionWord(1, patch.size()).size();
  ASSERT_EQ(input.substr(inner, 4), "BPS1");
  MemoryBytes outer_alone(outer);
  EXPECT_EQ(FindInPieces(input, 0), (BpsFound{outer.size(), CheckBps(outer_alone).details}));
  EXPECT_EQ(FindInPieces(input, inner), (BpsFound{inner + patch.size(), details}));
  EXPECT_EQ(FindInPieces(input, outer.size()), (BpsFound{outer.size() + patch.size(), details}));
  // These three have no patch to find: a magic with nothing after it, an offset inside a magic,
  // and the very end of the input.
  EXPECT_FALSE(FindInPieces(input, input.size() - 4));
  EXPECT_FALSE(FindInPieces(input, 1));
  EXPECT_FALSE(FindInPieces(input, input.size()));
}

TEST(FindBps, FindsNothingWhereTheFooterDiffersOrIsCutShort) {
  std::string patch = WithFooter(ValidBody(), kSourceCrc, kTargetCrc);
  EXPECT_FALSE(FindInPieces(patch.substr(0, patch.size() - 1), 0));
  // This is the first footer byte, part of the source checksum. The patch checksum covers it, so
  // the stored value no longer matches. The bytes appended below rule out a short input as the
  // cause.
  patch[patch.size() - 12] ^= '\x01';
  EXPECT_FALSE(FindInPieces(patch + "more bytes", 0));
}

}  // namespace
