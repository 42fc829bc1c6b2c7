// SPDX-License-Identifier: MIT
#include "formats/ups_walk.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "delta_bytes.h"
#include "in_pieces.h"
#include "memory_bytes.h"
#include "reference_crc32.h"
#include "ups_bytes.h"
#include "walk_printers.h"

namespace {

using namespace std::string_literals;

// The check of file, which must come out the same whatever the pieces it is read in.
UpsCheck CheckInPieces(std::string_view file) { return InPieces(file, CheckUps); }

// Differing bytes and the runs of them, over the larger size: the hunks EncodeUps makes.
UpsDetails DetailsOf(std::string_view source, std::string_view target, std::string_view patch) {
  UpsDetails details;
  details.source_size = source.size();
  details.target_size = target.size();
  bool in_run = false;
  // The loop runs over the larger size, so a byte past the shorter side's end counts only when it
  // is not zero: "ab" to "ab\0\0x" gives one differing byte and one hunk, the x.
  for (std::size_t at = 0; at < std::max(source.size(), target.size()); ++at) {
    const bool differs = ByteOrZero(source, at) != ByteOrZero(target, at);
    details.xor_bytes += differs ? 1 : 0;
    // A hunk is counted where a run begins, that is at a differing byte after an equal one, so
    // neighbouring differences share a hunk: "abcdefgh" to "abX" has six differing bytes in a
    // single hunk.
    details.hunks += differs && !in_run ? 1 : 0;
    in_run = differs;
  }
  // The third checksum is copied from the patch itself, so comparing these details proves nothing
  // about it; the test that uses them compares it separately with a reference CRC.
  details.footer = {ReferenceCrc32(source), ReferenceCrc32(target), StoredCrc(patch)};
  return details;
}

TEST(EncodeUps, MakesPatchesThatApplyAndCheck) {
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(5);
  std::string noise(3000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  std::string edited = noise;
  // XOR with a value other than zero changes the byte whatever it held. Offsets 0, 97 and so on up
  // to 2910 make 31 hunks of one byte each.
  for (std::size_t at = 0; at < edited.size(); at += 97) edited[at] ^= '\x5A';
  const struct {
    const char* name;
    std::string source;
    std::string target;
  } cases[] = {
      {"both empty", "", ""},
      {"the same bytes", "abcdef", "abcdef"},
      {"from nothing", "", "abc"},
      {"to nothing", "abc", ""},
      {"longer target", "abc", "abcdefgh"},
      {"shorter target", "abcdefgh", "abX"},
      {"a change at the last byte", "abcd", "abcZ"},
      {"zeros past the source", "ab", std::string("ab\0\0x", 5)},
      {"every 97th byte", noise, edited},
      {"unrelated", noise.substr(0, 1000), noise.substr(1000, 1500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string patch = EncodeUps(c.source, c.target);
    EXPECT_EQ(ApplyUps(c.source, patch), c.target);
    UpsCheck expected;
    expected.verdict = UpsVerdict::kPatch;
    expected.details = DetailsOf(c.source, c.target, patch);
    expected.end = expected.file_size = patch.size();
    EXPECT_EQ(CheckInPieces(patch), expected);
    // The patch's checksum covers everything before its own last four bytes, the two other
    // checksums included.
    EXPECT_EQ(StoredCrc(patch),
              ReferenceCrc32(std::string_view(patch).substr(0, patch.size() - 4)));
  }
}

constexpr std::uint32_t kSourceCrc = 0x11223344;
constexpr std::uint32_t kTargetCrc = 0x55667788;

struct UpsCase {
  const char* name;
  std::string file;
  UpsCheck expected;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name;
// without it the struct would be dumped as raw bytes.
void PrintTo(const UpsCase& c, std::ostream* os) { *os << c.name; }

// Sets just what every verdict has in common. A field that a case does not set afterwards must
// keep its default, since the whole check is compared.
UpsCheck Expect(UpsVerdict verdict, std::string_view file) {
  UpsCheck check;
  check.verdict = verdict;
  check.file_size = file.size();
  return check;
}

// The footer is left at its default by the cases whose walk ends before a whole footer is read.
UpsDetails Details(std::uint64_t source_size, std::uint64_t target_size, std::uint64_t hunks,
                   std::uint64_t xor_bytes, PatchFooter footer = {}) {
  return {source_size, target_size, hunks, xor_bytes, footer};
}

// The index counts hunks from 0. The start is the file offset where the hunk or the size began,
// and the last number is the offset the stop is reported at; both are offsets in the patch, not in
// the target.
WalkStop Stop(PatchPart part, std::uint64_t index, std::uint64_t start, std::uint64_t at) {
  return {part, index, start, at, std::nullopt};
}

std::vector<UpsCase> UpsCases() {
  std::vector<UpsCase> cases;
  const auto add = [&](const char* name, const std::string& file, UpsCheck expected) {
    cases.push_back({name, file, expected});
  };
  // Hunks at target offsets 1 and 2 and at 4, whose closing 0 falls on the larger size 6.
  const std::string body = UpsHead(4, 6) + UpsHunk(1, "\x01\x02") + UpsHunk(0, "\x03");
  // The body is 13 bytes: 4 of header, one for each size, then hunks of 4 and 3 bytes. With the 12
  // of the footer the file has 25, and the cases below are cut or extended from it.
  const std::string valid = WithFooter(body, kSourceCrc, kTargetCrc);
  const PatchFooter footer = {kSourceCrc, kTargetCrc, StoredCrc(valid)};
  {
    UpsCheck check = Expect(UpsVerdict::kPatch, valid);
    check.details = Details(4, 6, 2, 3, footer);
    check.end = valid.size();
    add("Valid", valid, check);
  }
  {
    std::string file = valid;
    // The last byte belongs to the patch checksum, which does not cover itself, so the computed
    // checksum is still the one the valid file stores.
    file.back() ^= '\x01';
    UpsCheck check = Expect(UpsVerdict::kChecksumMismatch, file);
    check.details = Details(4, 6, 2, 3, {kSourceCrc, kTargetCrc, StoredCrc(file)});
    check.hunks_end = body.size();
    check.computed_crc = StoredCrc(valid);
    add("PatchChecksumByteChanged", file, check);
  }
  {
    std::string file = valid;
    file[body.size()] ^= '\x01';  // the source checksum's first byte
    UpsCheck check = Expect(UpsVerdict::kChecksumMismatch, file);
    check.details = Details(4, 6, 2, 3, {kSourceCrc ^ 1, kTargetCrc, StoredCrc(valid)});
    check.hunks_end = body.size();
    // Here the changed byte is among those the patch checksum covers, so the computed value has to
    // be worked out anew while the stored one stays.
    check.computed_crc = ReferenceCrc32(std::string_view(file).substr(0, file.size() - 4));
    add("SourceChecksumByteChanged", file, check);
  }
  {
    // After the 13 bytes of body 11 are left, one too few for a footer. The hunks themselves were
    // whole, so they stay counted.
    const std::string file = valid.substr(0, valid.size() - 1);
    UpsCheck check = Expect(UpsVerdict::kHunksOverrunFooter, file);
    check.details = Details(4, 6, 2, 3);
    check.hunks_end = body.size();
    add("CutByOneByte", file, check);
  }
  {
    const std::string file = valid + "\x01";
    UpsCheck check = Expect(UpsVerdict::kTrailingBytes, file);
    check.details = Details(4, 6, 2, 3, footer);
    check.end = valid.size();
    check.trailing = 1;
    add("OneByteTooMany", file, check);
  }
  {
    const std::string file = valid + valid;
    UpsCheck check = Expect(UpsVerdict::kTrailingBytes, file);
    check.details = Details(4, 6, 2, 3, footer);
    check.end = valid.size();
    // The second copy is not walked as a patch: all of its 25 bytes count as trailing.
    check.trailing = valid.size();
    add("PatchTwiceOver", file, check);
  }
  {
    const std::string file = WithFooter(UpsHead(5, 5), kSourceCrc, kTargetCrc);
    UpsCheck check = Expect(UpsVerdict::kPatch, file);
    check.details = Details(5, 5, 0, 0, {kSourceCrc, kTargetCrc, StoredCrc(file)});
    check.end = file.size();
    add("NoHunks", file, check);
  }
  {
    // XOR bytes at 0 to 2 and the closing 0 one past the larger size 3.
    const std::string file =
        WithFooter(UpsHead(2, 3) + UpsHunk(0, "\x01\x02\x03"), kSourceCrc, kTargetCrc);
    UpsCheck check = Expect(UpsVerdict::kPatch, file);
    check.details = Details(2, 3, 1, 3, {kSourceCrc, kTargetCrc, StoredCrc(file)});
    check.end = file.size();
    add("ClosingZeroOnePastTheLargerSize", file, check);
  }
  {
    const std::string file =
        WithFooter(UpsHead(2, 3) + UpsHunk(0, "\x01\x02\x03\x04"), kSourceCrc, kTargetCrc);
    UpsCheck check = Expect(UpsVerdict::kPastLargerSize, file);
    // The hunk that breaks off adds neither itself nor its XOR bytes to the counts.
    check.details = Details(2, 3, 0, 0);
    // The hunk starts at 6, after the header and two sizes of one byte, and its XOR bytes at 7.
    // The stop names where those bytes begin, not the fourth one at 10 that goes too far.
    check.stop = Stop(PatchPart::kHunkData, 0, 6, 7);
    add("XorBytePastTheLargerSize", file, check);
  }
  {
    const std::string file =
        WithFooter(UpsHead(3, 2) + UpsHunk(1, "\x01") + UpsHunk(2, ""), kSourceCrc, kTargetCrc);
    UpsCheck check = Expect(UpsVerdict::kPastLargerSize, file);
    check.details = Details(3, 2, 1, 1);
    check.stop = Stop(PatchPart::kHunkSkip, 1, 9, 9);
    // The first hunk takes target offset 1 for its XOR byte and 2 for its closing 0, so the next
    // starts at 3; skipping 2 more would reach 5, past the larger size 3.
    check.hunk = {3, 2};
    add("SkipPastTheLargerSize", file, check);
  }
  {
    // The first hunk's closing 0 falls on the larger size: no hunk may follow, not even one
    // that changes nothing.
    const std::string file =
        WithFooter(UpsHead(2, 2) + UpsHunk(0, "\x01\x02") + UpsHunk(0, ""), kSourceCrc, kTargetCrc);
    UpsCheck check = Expect(UpsVerdict::kPastLargerSize, file);
    check.details = Details(2, 2, 1, 2);
    check.stop = Stop(PatchPart::kHunkSkip, 1, 10, 10);
    check.hunk = {3, 0};
    add("HunkAfterTheLargerSize", file, check);
  }
  {
    const std::string file =
        WithFooter("UPS1" + std::string(10, '\0') + "\x80\x80"s, kSourceCrc, kTargetCrc);
    UpsCheck check = Expect(UpsVerdict::kNumberTooLarge, file);
    // A byte without its high bit set says that the number goes on. The tenth byte, at 4 + 9 = 13,
    // still does so, and what would follow lies beyond 64 bits.
    check.stop = Stop(PatchPart::kSourceSize, 0, 4, 13);
    add("SourceSizePast64Bits", file, check);
  }
  {
    const std::string file =
        WithFooter("UPS1\x81" + std::string(9, '\x7F') + "\xFF\x80"s, kSourceCrc, kTargetCrc);
    UpsCheck check = Expect(UpsVerdict::kNumberTooLarge, file);
    check.details = Details(1, 0, 0, 0);
    // Already the ninth byte, at 5 + 8 = 13, is too much here: each continuation adds an offset of
    // its own, and with all the lower bits set the one after this byte carries the sum past 64
    // bits.
    check.stop = Stop(PatchPart::kTargetSize, 0, 5, 13);
    add("TargetSizePast64Bits", file, check);
  }
  {
    const std::string file =
        WithFooter(UpsHead(9, 9) + UpsHunk(1, "\x01") +
                       VarintBytes(std::numeric_limits<std::uint64_t>::max()) + '\xFF',
                   kSourceCrc, kTargetCrc);
    UpsCheck check = Expect(UpsVerdict::kPastLargerSize, file);
    check.details = Details(9, 9, 1, 1);
    check.stop = Stop(PatchPart::kHunkSkip, 1, 9, 9);
    // Added to position 3, this skip would wrap around to 2, which lies within the size 9. The
    // case holds only if the bound is tested without such a wrapped sum.
    check.hunk = {3, std::numeric_limits<std::uint64_t>::max()};
    add("LargestSkip", file, check);
  }
  {
    std::string file = WithFooter(UpsHead(9, 9) + std::string(11, '\0'), kSourceCrc, kTargetCrc);
    UpsCheck check = Expect(UpsVerdict::kNumberTooLarge, file);
    check.details = Details(9, 9, 0, 0);
    check.stop = Stop(PatchPart::kHunkSkip, 0, 6, 15);
    add("SkipPast64Bits", file, check);
  }
  {
    const std::string file = UpsHead(100, 100) + "\x80" + std::string(20, '\x01');
    // No 0 comes before the file ends, so the hunk is cut short; a hunk that does close but leaves
    // too little for a footer gets the overrun verdict instead.
    UpsCheck check = Expect(UpsVerdict::kCutShort, file);
    check.details = Details(100, 100, 0, 0);
    check.stop = Stop(PatchPart::kHunkData, 0, 6, 7);
    add("XorBytesWithoutTheirZero", file, check);
  }
  {
    const std::string file = "UPS1\x80\x01\x01"s;
    UpsCheck check = Expect(UpsVerdict::kCutShort, file);
    check.details = Details(0, 0, 0, 0);
    check.stop = Stop(PatchPart::kTargetSize, 0, 5, 5);
    add("TargetSizeWithoutItsLastByte", file, check);
  }
  {
    // The XOR bytes run on into the footer, to the 0 in its first checksum.
    const std::string file =
        WithFooter(UpsHead(100, 100) + "\x80\x01\x01"s, 0x00000001, kTargetCrc);
    UpsCheck check = Expect(UpsVerdict::kHunksOverrunFooter, file);
    check.details = Details(100, 100, 1, 3);
    // The footer should start at 9. Its first checksum is stored lowest byte first as 01 00 00 00,
    // so the 01 is taken for a third XOR byte and the 0 at 10 closes the hunk, leaving 10 bytes
    // where 12 are needed.
    check.hunks_end = 11;
    add("HunkRunsIntoTheFooter", file, check);
  }
  {
    const std::string file = "UPS1\x80\x80\x80\x01\x02"s;
    UpsCheck check = Expect(UpsVerdict::kHunksOverrunFooter, file);
    check.details = Details(0, 0, 0, 0);
    // Both sizes are 0 and end at 6. The three bytes left cannot hold a footer, and they are not
    // read as a hunk either.
    check.hunks_end = 6;
    add("NoRoomForAFooter", file, check);
  }
  {
    UpsCheck check = Expect(UpsVerdict::kCutShort, "UPS1");
    check.stop = Stop(PatchPart::kSourceSize, 0, 4, 4);
    add("HeaderAlone", "UPS1", check);
  }
  const struct {
    const char* name;
    std::string file;
  } no_header[] = {{"EmptyFile", ""},
                   {"ShortOfAHeader", "UPS"},
                   {"OtherVersion", "UPS2\x80\x80"},
                   {"HeaderNotAtTheStart", " UPS1\x80\x80"},
                   {"LowerCaseHeader", "ups1\x80\x80"}};
  for (const auto& c : no_header) add(c.name, c.file, Expect(UpsVerdict::kNoHeader, c.file));
  return cases;
}

class CheckUpsTest : public testing::TestWithParam<UpsCase> {};

TEST_P(CheckUpsTest, VerdictAndWhereInPiecesOfAnySize) {
  EXPECT_EQ(CheckInPieces(GetParam().file), GetParam().expected);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, CheckUpsTest, testing::ValuesIn(UpsCases()),
                         [](const testing::TestParamInfo<UpsCase>& info) {
                           return info.param.name;
                         });

// The header is the offset in the input at which the patch's "UPS1" is to be found.
std::optional<UpsFound> FindInPieces(std::string_view input, std::uint64_t header) {
  return InPieces(input, [header](InputBytes& bytes) { return FindUps(bytes, header); });
}

TEST(FindUps, EndsAtTheFirstFooterWhoseChecksumMatches) {
  const std::string patch = EncodeUps("abcdefgh", "aXcdeYYh");
  MemoryBytes alone(patch);
  const UpsDetails details = CheckUps(alone).details;
  // Hunks may follow a footer that matches; the walk ends there all the same.
  const std::string input = "UPS1" + patch + "\x80\x01\x00"s + patch;
  const std::optional<UpsFound> found = FindInPieces(input, 4);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (UpsFound{4 + patch.size(), details}));
  // The details equal those of the patch checked alone, since they do not depend on where it lies
  // in the input.
  EXPECT_EQ(FindInPieces(input, 7 + patch.size()), (UpsFound{input.size(), details}));
  // From the first header the sizes take in the second's "UPS1", and every checksum the
  // walk meets covers that header too.
  EXPECT_FALSE(FindInPieces(input, 0));
  EXPECT_FALSE(FindInPieces(input, 1));
  EXPECT_FALSE(FindInPieces(input, input.size()));
}

TEST(FindUps, FindsNothingWhereTheFooterDiffers) {
  std::string patch = EncodeUps("abcdefgh", "aXcdeYYh");
  // The patch checksum covers this byte, so it no longer matches. Where a check reports a
  // mismatch, the search gives no result at all.
  patch[patch.size() - 5] ^= '\x10';  // a byte of the target checksum
  EXPECT_FALSE(FindInPieces(patch, 0));
  EXPECT_FALSE(FindInPieces(patch.substr(0, patch.size() - 1), 0));
}

}  // namespace
