// SPDX-License-Identifier: MIT
#include "ips_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ips_bytes.h"

namespace {

using namespace std::string_literals;

std::string RandomBytes(std::size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Fails naming the first byte where actual and expected part, rather than printing inputs of
// megabytes.
void ExpectSameBytes(const std::string& actual, const std::string& expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  EXPECT_TRUE(a == actual.end() && e == expected.end())
      << "sizes " << actual.size() << " and " << expected.size() << ", first difference at "
      << (a - actual.begin());
}

// The target bytes a patch must write and the stretches they form.
struct Changes {
  std::size_t bytes = 0;
  std::size_t stretches = 0;
};

Changes CountChanges(const std::string& source, const std::string& target) {
  Changes changes;
  bool in_stretch = false;
  for (std::size_t i = 0; i < target.size(); ++i) {
    const bool changed = i >= source.size() || source[i] != target[i];
    changes.bytes += changed;
    changes.stretches += changed && !in_stretch;
    in_stretch = changed;
  }
  return changes;
}

// What every patch from EncodeIps must be besides correct: records that ascend and stay inside
// the target, none at the offset that reads "EOF", run-length records that write something, a
// truncation size exactly when the target is shorter, and no larger than plain records over
// each stretch of changes would make it.
void ExpectPatcherShape(const std::string& source, const std::string& target,
                        const std::string& patch) {
  const IpsContents contents = ReadIps(patch);
  for (std::size_t i = 0; i < contents.records.size(); ++i) {
    const IpsRecord& record = contents.records[i];
    SCOPED_TRACE("record " + std::to_string(i) + " at offset " + std::to_string(record.offset));
    EXPECT_NE(record.offset, kEofOffset);
    if (i > 0) {
      EXPECT_GT(record.offset, contents.records[i - 1].offset);
    }
    EXPECT_GT(record.Length(), 0U);
    EXPECT_LE(record.offset + record.Length(), target.size());
  }
  if (target.size() < source.size()) {
    EXPECT_EQ(contents.truncation_size, target.size());
  } else {
    EXPECT_EQ(contents.truncation_size, std::nullopt);
  }
  // Header, terminator and truncation size; a record head per stretch and per 65,535 bytes
  // written; a record moved off the "EOF" offset writes one byte more and may add a record.
  const Changes changes = CountChanges(source, target);
  EXPECT_LE(patch.size(),
            11 + 5 * changes.stretches + changes.bytes + 5 * (changes.bytes / 0xFFFF + 1) + 6);
}

void ExpectRoundTrip(const std::string& source, const std::string& target) {
  const std::string patch = EncodeIps(source, target);
  ExpectSameBytes(ApplyIps(source, patch), target);
  ExpectPatcherShape(source, target, patch);
}

// The bytes around the offset that reads "EOF", for the cases that write there.
const std::string& NearEofSource() {
  static const std::string bytes = [] {
    std::mt19937 random(0x454F46);
    return RandomBytes(kEofOffset + 70000, random);
  }();
  return bytes;
}

std::string Replaced(std::string bytes, std::size_t at, const std::string& with) {
  bytes.replace(at, with.size(), with);
  return bytes;
}

std::string Flipped(std::string bytes, std::size_t at, std::size_t length) {
  for (std::size_t i = at; i < at + length; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  return bytes;
}

TEST(EncodeIps, RoundTripsTrickyPairs) {
  std::mt19937 random(1);
  const std::string text = RandomBytes(100000, random);
  const std::string& near_eof = NearEofSource();
  const struct {
    const char* name;
    std::string source;
    std::string target;
    std::size_t run_length_records;  // at least
  } cases[] = {
      {"both empty", "", "", 0},
      {"empty source", "", text, 0},
      {"empty target", text, "", 0},
      {"identical", text, text, 0},
      {"target longer", text.substr(0, 5000), text, 0},
      {"target longer by zero bytes", text, text + std::string(3000, '\0'), 1},
      {"target shorter", text, text.substr(0, 70000), 0},
      {"target a byte shorter", text, text.substr(0, text.size() - 1), 0},
      {"target shorter and changed", text, Flipped(text.substr(0, 777), 700, 77), 0},
      {"run at the start", text, Replaced(text, 0, std::string(5000, 'r')), 1},
      {"run at the end", text, Replaced(text, text.size() - 4000, std::string(4000, 'r')), 1},
      {"runs through the whole target", text, std::string(200000, '\xFF'), 3},
      {"runs and changes in turn", text,
       Replaced(Replaced(Flipped(text, 10, 20000), 500, std::string(600, 'a')), 1200,
                std::string(60000, 'b')),
       2},
      {"all different", text, Flipped(text, 0, text.size()), 0},
      {"a 65,536-byte difference", text, Flipped(text, 1000, 65536), 0},
      {"a 65,536-byte run", text, Replaced(text, 1000, std::string(65536, 'r')), 2},
      {"a difference at the EOF offset", near_eof, Flipped(near_eof, kEofOffset, 1), 0},
      {"a difference around the EOF offset", near_eof, Flipped(near_eof, kEofOffset - 9, 20), 0},
      {"a run from the EOF offset", near_eof, Replaced(near_eof, kEofOffset, std::string(99, 'r')),
       1},
      {"a run through the EOF offset", near_eof,
       Replaced(near_eof, kEofOffset - 50, std::string(99, 'r')), 1},
      {"a changed byte, then a run from the EOF offset", near_eof,
       Replaced(Flipped(near_eof, kEofOffset - 1, 1), kEofOffset, std::string(99, 'r')), 1},
      {"records of 65,535 bytes up to the EOF offset", near_eof,
       Flipped(near_eof, kEofOffset - 2 * 0xFFFF, 2 * 0xFFFF + 10), 0},
      {"run-length records of 65,535 up to the EOF offset", near_eof,
       Replaced(near_eof, kEofOffset - 0xFFFF, std::string(0xFFFF + 10, 'r')), 2},
      {"a target ending at the EOF offset", near_eof,
       Flipped(near_eof.substr(0, kEofOffset + 1), kEofOffset - 3, 4), 0},
      {"a target starting at the EOF offset", near_eof.substr(0, kEofOffset),
       near_eof.substr(0, kEofOffset) + "tail", 0},
      {"the largest target", near_eof, std::string(kLargestIpsTarget, 'L'), 257},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRoundTrip(c.source, c.target);
    std::size_t runs = 0;
    for (const IpsRecord& record : ReadIps(EncodeIps(c.source, c.target)).records) {
      runs += record.run_length;
    }
    EXPECT_GE(runs, c.run_length_records);
  }
}

// The choices a patcher makes, byte for byte: where one record ends and the next begins, when
// a run is worth a run-length record, where records go around the offset that reads "EOF".
TEST(EncodeIps, WritesTheRecordsAPatcherWrites) {
  const std::string zeros(kEofOffset + 100, '\0');
  std::string alternating(70000, 'x');
  for (std::size_t i = 1; i < alternating.size(); i += 2) alternating[i] = 'y';
  const struct {
    const char* name;
    std::string source;
    std::string target;
    std::string patch;
  } cases[] = {
      {"nothing to change", "abcdef", "abcdef", Patch("")},
      {"one changed byte", "abcdef", "abXdef", Patch(Record(2, "X"))},
      // Four unchanged bytes cost less than a second record's head; five cost as much.
      {"changes four bytes apart", "0123456789", "X1234X6789", Patch(Record(0, "X1234X"))},
      {"changes five bytes apart", "0123456789", "X12345X789",
       Patch(Record(0, "X") + Record(6, "X"))},
      {"a run of 4 on its own", "abcdefghij", "abcdZZZZij", Patch(RunLength(4, 4, 'Z'))},
      {"a run of 3 on its own", "abcdefghij", "abcdZZZhij", Patch(Record(4, "ZZZ"))},
      {"a run of 9 after changed bytes", std::string(20, 'a'),
       "axy" + std::string(9, 'Z') + std::string(8, 'a'),
       Patch(Record(1, "xy") + RunLength(3, 9, 'Z'))},
      {"a run of 8 after changed bytes", std::string(20, 'a'),
       "axy" + std::string(8, 'Z') + std::string(9, 'a'), Patch(Record(1, "xyZZZZZZZZ"))},
      {"a run of 14 between changed bytes", std::string(30, 'a'),
       "axy" + std::string(14, 'Z') + "xy" + std::string(11, 'a'),
       Patch(Record(1, "xy") + RunLength(3, 14, 'Z') + Record(17, "xy"))},
      {"a run of 13 between changed bytes", std::string(30, 'a'),
       "axy" + std::string(13, 'Z') + "xy" + std::string(12, 'a'),
       Patch(Record(1, "xy" + std::string(13, 'Z') + "xy"))},
      {"a run of 65,536", std::string(70000, 'a'),
       std::string(65536, 'Z') + std::string(70000 - 65536, 'a'),
       Patch(RunLength(0, 0xFFFF, 'Z') + RunLength(0xFFFF, 1, 'Z'))},
      {"a difference of 65,536 bytes", std::string(70000, 'a'),
       alternating.substr(0, 65536) + std::string(70000 - 65536, 'a'),
       Patch(Record(0, alternating.substr(0, 0xFFFF)) + Record(0xFFFF, "y"))},
      {"a longer target", "abc", "abcde", Patch(Record(3, "de"))},
      {"zero bytes past the source's end", "abc", "abc\0\0\0\0"s, Patch(RunLength(3, 4, '\0'))},
      {"a shorter target", "abcdef", "abc", Patch("") + BigEndianBytes(3, 3)},
      {"an empty target", "abc", "", Patch("") + BigEndianBytes(0, 3)},
      {"a change at the EOF offset", zeros, Replaced(zeros, kEofOffset, "x"),
       Patch(Record(kEofOffset - 1, "\0x"s))},
      {"a run from the EOF offset", zeros, Replaced(zeros, kEofOffset, std::string(20, 'Z')),
       Patch(Record(kEofOffset - 1, "\0Z"s) + RunLength(kEofOffset + 1, 19, 'Z'))},
      {"a changed byte, then a run from the EOF offset", zeros,
       Replaced(zeros, kEofOffset - 1, "x" + std::string(20, 'Z')),
       Patch(Record(kEofOffset - 1, "xZ") + RunLength(kEofOffset + 1, 19, 'Z'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string patch = EncodeIps(c.source, c.target);
    EXPECT_TRUE(patch == c.patch) << "patch of " << patch.size() << " bytes, " << c.patch.size()
                                  << " expected";
  }
}

TEST(EncodeIps, RefusesTargetsItCannotAddress) {
  const std::string largest(kLargestIpsTarget, 'a');
  const struct {
    const char* name;
    std::string source;
    std::string target;
  } cases[] = {
      {"a target past 16 MiB", "", largest + "b"},
      {"a truncation size past 24 bits", largest + "b", largest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(EncodeIps(c.source, c.target), std::length_error);
  }
}

// Patches made by hand, so that the round trips do not rest on the encoder and its reader
// agreeing with each other only.
TEST(ApplyIps, AppliesRecordsInTurn) {
  const struct {
    const char* name;
    std::string source;
    std::string patch;
    std::string target;
  } cases[] = {
      {"no records", "abc", Patch(""), "abc"},
      {"a record inside", "abcdef", Patch(Record(2, "XY")), "abXYef"},
      {"a run-length record", "abcdef", Patch(RunLength(1, 3, 'z')), "azzzef"},
      {"records past the end leave zero bytes between", "ab", Patch(Record(4, "X")), "ab\0\0X"s},
      {"a later record writes over an earlier one", "abcdef",
       Patch(Record(0, "XYZ") + RunLength(1, 1, '-')), "X-Zdef"},
      {"a truncation size cuts the target", "abcdef", Patch(Record(1, "B")) + "\0\0\2"s, "aB"},
      {"a truncation size of 0", "abcdef", Patch("") + "\0\0\0"s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ApplyIps(c.source, c.patch), c.target);
  }
}

TEST(ReadIps, RefusesWhatIsNoPatch) {
  const struct {
    const char* name;
    std::string patch;
  } cases[] = {
      {"empty", ""},
      {"no header", "PATCXEOF"},
      {"no terminator", "PATCH" + Record(0, "abc")},
      {"a record cut short", "PATCH" + Record(0, "abc").substr(0, 7)},
      {"a run-length record cut short", "PATCH" + RunLength(0, 3, 'a').substr(0, 7)},
      {"the terminator cut short", "PATCHEO"},
      {"a byte after the terminator", Patch("") + "x"},
      {"four bytes after the terminator", Patch("") + "wxyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(ReadIps(c.patch), std::invalid_argument);
  }
}

TEST(ReadIps, FindsTheRecordsTheTerminatorAndTheTruncationSize) {
  const std::string records = Record(0x123456, "abc") + RunLength(0xFFFFFF, 0xFFFF, 'r');
  const std::string patch = Patch(records) + "\x01\x02\x03";
  const IpsContents contents = ReadIps(patch);
  ASSERT_EQ(contents.records.size(), 2U);
  EXPECT_EQ(contents.records[0].position, 5U);
  EXPECT_EQ(contents.records[0].offset, 0x123456U);
  EXPECT_EQ(contents.records[0].data, "abc");
  EXPECT_FALSE(contents.records[0].run_length);
  EXPECT_EQ(contents.records[1].position, 13U);
  EXPECT_EQ(contents.records[1].offset, 0xFFFFFFU);
  EXPECT_TRUE(contents.records[1].run_length);
  EXPECT_EQ(contents.records[1].count, 0xFFFF);
  EXPECT_EQ(contents.records[1].fill, 'r');
  EXPECT_EQ(contents.terminator, 5 + records.size());
  EXPECT_EQ(contents.truncation_size, 0x010203U);
}

// Bytes from a few values, with runs among them, so that runs and short gaps are common.
std::string RandomSource(std::size_t size, std::mt19937& random) {
  std::string bytes;
  while (bytes.size() < size) {
    const bool long_piece = random() % 4 == 0;
    const std::size_t length = 1 + random() % (long_piece ? 300 : 8);
    if (random() % 3 == 0) {
      bytes.append(length, static_cast<char>(random() % 4));
    } else {
      bytes += RandomBytes(length, random);
    }
  }
  bytes.resize(size);
  return bytes;
}

// source with a few edits within spread bytes of around: bytes changed, runs written, bytes
// cut off the end or added to it.
std::string Edited(const std::string& source, std::size_t around, std::size_t spread,
                   std::mt19937& random) {
  std::string target = source;
  for (int edits = static_cast<int>(random() % 7); edits > 0; --edits) {
    const std::size_t at =
        std::min(target.size(), around - std::min(around, spread) + random() % (2 * spread + 1));
    const bool long_edit = random() % 8 == 0;
    const std::size_t length = 1 + random() % (long_edit ? 140000 : 40);
    switch (random() % 5) {
      case 0:
        target.replace(at, length, RandomBytes(length, random));
        break;
      case 1:
        target.replace(at, length, std::string(length, static_cast<char>(random() % 4)));
        break;
      case 2:
        if (!target.empty()) target[std::min(at, target.size() - 1)] ^= 1;
        break;
      case 3:
        target.resize(at);
        break;
      default:
        target += RandomSource(length, random);
        break;
    }
  }
  return target;
}

TEST(EncodeIps, RoundTripsRandomPairs) {
  std::mt19937 random(20261221);
  for (int pair = 0; pair < 400; ++pair) {
    // One pair in 40 is edited around the offset that reads "EOF".
    const bool near_eof = pair % 40 == 0;
    const std::size_t size = near_eof ? kEofOffset - 70000 + random() % 140000 : random() % 100000;
    const std::string source = RandomSource(size, random);
    const std::string target = near_eof ? Edited(source, kEofOffset, 70000, random)
                                        : Edited(source, size / 2, size / 2 + 1, random);
    SCOPED_TRACE("pair " + std::to_string(pair) + ": " + std::to_string(source.size()) + " and " +
                 std::to_string(target.size()) + " bytes");
    ExpectRoundTrip(source, target);
    if (HasFailure()) break;
  }
}

}  // namespace
