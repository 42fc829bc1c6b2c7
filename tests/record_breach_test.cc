// SPDX-License-Identifier: MIT
#include "formats/record_breach.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "big_endian_bytes.h"

namespace {

// One record head: a run-length record of count (fill byte 'f'), or with size set a record of
// that many data bytes, or the terminator.
struct Head {
  std::uint32_t offset = 0;
  std::uint16_t count = 0;
  std::uint16_t size = 0;
  bool terminator = false;
};

constexpr Head kEnd{0, 0, 0, true};

std::string HeadBytes(const RecordFormat& format, const Head& head) {
  const int width = static_cast<int>(format.offset_bytes);
  if (head.terminator) return std::string(format.terminator);
  if (head.size > 0) {
    return BigEndianBytes(head.offset, width) + BigEndianBytes(head.size, 2) +
           std::string(head.size, 'd');
  }
  return BigEndianBytes(head.offset, width) + BigEndianBytes(0, 2) + BigEndianBytes(head.count, 2) +
         "f";
}

std::string Heads(const RecordFormat& format, const std::vector<Head>& heads) {
  std::string bytes;
  for (const Head& head : heads) bytes += HeadBytes(format, head);
  return bytes;
}

// The plain way through a run: a record at a time, as the walkers decode and count each.
template <const RecordFormat& kFormat>
std::size_t PlainRun(const char* bytes, std::size_t left, std::size_t most, WalkEvidence& read) {
  std::size_t records = 0;
  for (; records < most; ++records) {
    const RecordStep step = DecodeRecord(kFormat, bytes, left);
    if (step.kind != StepKind::kRecord || !step.run_length) break;
    read += RecordEvidence(kFormat, bytes, left, step);
    bytes += step.length;
    left -= step.length;
  }
  return records;
}

// The plain way through records with data: a record at a time, while each starts before before
// and is held whole with a word after it.
template <const RecordFormat& kFormat>
std::size_t PlainDataRun(const char* bytes, std::size_t left, std::size_t before,
                         WalkEvidence& read) {
  std::size_t at = 0;
  while (at < before) {
    const RecordStep step = DecodeRecord(kFormat, bytes + at, left - at);
    if (step.kind != StepKind::kRecord || step.run_length) break;
    if (left - at < step.length + sizeof(std::uint64_t)) break;
    read += RecordEvidence(kFormat, bytes + at, left - at, step);
    at += step.length;
  }
  return at;
}

void PrintTo(const WalkEvidence& e, std::ostream* os) {
  *os << "{records " << e.records << ", going back " << e.going_back << ", count 0 " << e.empty_runs
      << ", written end " << e.written_end << "}";
}

struct Stepped {
  std::size_t records;
  WalkEvidence read;
  bool operator==(const Stepped&) const = default;
};

void PrintTo(const Stepped& s, std::ostream* os) {
  *os << "stops after " << s.records << ", read ";
  PrintTo(s.read, os);
}

template <auto kRun>
Stepped Step(const std::string& bytes, std::size_t left, std::size_t most) {
  // Exactly left bytes on the heap, so that a read past them is a sanitizer's finding.
  const std::vector<char> held(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(left));
  Stepped stepped{0, {}};
  stepped.records = kRun(held.data(), left, most, stepped.read);
  return stepped;
}

// Both ways through bytes agree for every prefix of them and every bound on the records.
template <const RecordFormat& kFormat>
void ExpectWordRunIsPlain(const std::string& bytes) {
  for (std::size_t left = 0; left <= bytes.size(); ++left) {
    for (std::size_t most : {std::size_t{0}, std::size_t{1}, std::size_t{2}, bytes.size()}) {
      EXPECT_EQ((Step<WordRun<kFormat>>(bytes, left, most)),
                (Step<PlainRun<kFormat>>(bytes, left, most)))
          << kFormat.header << ", " << left << " of " << bytes.size() << " bytes, at most " << most;
    }
  }
}

// Likewise for the records with data, every bound on where they start among them too.
template <const RecordFormat& kFormat>
void ExpectDataRunIsPlain(const std::string& bytes) {
  for (std::size_t left = 0; left <= bytes.size(); ++left) {
    for (std::size_t before : {std::size_t{0}, std::size_t{1}, left / 2, left}) {
      EXPECT_EQ((Step<DataRun<kFormat>>(bytes, left, before)),
                (Step<PlainDataRun<kFormat>>(bytes, left, before)))
          << kFormat.header << ", " << left << " of " << bytes.size() << " bytes, before "
          << before;
    }
  }
}

struct RunCase {
  const char* name;
  std::vector<Head> heads;
  // The run-length records the plain way steps through all the bytes.
  std::size_t records;
};

// Offsets either side of where the word trick could mistake an offset for the terminator.
constexpr std::uint32_t kEof = 0x454F46;
constexpr std::uint32_t kEeof = 0x45454F46;

std::vector<RunCase> RunCases() {
  return {
      {"AscendingCounts", {{5, 3}, {9, 1}, {70, 0xFFFF}}, 3},
      {"ZeroFilled", {{0, 0}, {0, 0}, {0, 0}}, 3},
      {"GoingBackTwice", {{9, 2}, {5, 2}, {7, 0}, {1, 4}}, 4},
      {"EqualOffsetsDoNotGoBack", {{7, 1}, {7, 1}}, 2},
      {"PlainRecordEndsTheRun", {{1, 1}, {2, 0, 4}, {3, 1}}, 1},
      {"PlainRecordBelowCountsAsGoingBack", {{8, 1}, {2, 0, 4}}, 1},
      {"TerminatorEndsTheRun", {{1, 1}, kEnd, {0, 1}}, 1},
      {"TerminatorAboveIsNoGoingBack", {{0xFFFFFF, 1}, kEnd}, 1},
      {"NextToTheIpsTerminator", {{kEof + 1, 1}, {kEof - 1, 0}, {kEof + 1, 2}}, 3},
      {"NextToTheIps32Terminator", {{kEeof + 1, 1}, {kEeof - 1, 0}, {kEeof + 1, 2}}, 3},
      {"HighestOffsetAndCount", {{0xFFFFFFFF, 0xFFFF}, {0, 0xFFFF}}, 2},
      {"FirstIsPlain", {{4, 0, 1}, {5, 1}}, 0},
      {"FirstIsTerminator", {kEnd, {5, 1}}, 0},
  };
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class WordRunTest : public testing::TestWithParam<RunCase> {};

TEST_P(WordRunTest, StepsAsThePlainWayDoes) {
  const RunCase& c = GetParam();
  for (const RecordFormat* format : {&kIpsRecords, &kIps32Records}) {
    // Offsets too wide for IPS are cut to its three bytes.
    const std::string bytes = Heads(*format, c.heads);
    WalkEvidence read;
    if (format == &kIpsRecords) {
      ExpectWordRunIsPlain<kIpsRecords>(bytes);
      EXPECT_EQ(PlainRun<kIpsRecords>(bytes.data(), bytes.size(), bytes.size(), read), c.records);
    } else {
      ExpectWordRunIsPlain<kIps32Records>(bytes);
      EXPECT_EQ(PlainRun<kIps32Records>(bytes.data(), bytes.size(), bytes.size(), read), c.records);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Heads, WordRunTest, testing::ValuesIn(RunCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Random heads, mostly of run-length records, with offsets and counts drawn where they matter.
template <const RecordFormat& kFormat>
std::string RandomHeads(std::mt19937& random) {
  const std::uint32_t terminator = BigEndianAt(kFormat.terminator.data(), kFormat.offset_bytes);
  const std::vector<std::uint32_t> offsets{0, 1, terminator - 1, terminator + 1, 0x10000};
  std::vector<Head> heads(random() % 12);
  for (Head& head : heads) {
    const std::uint32_t pick = random() % 8;
    head.offset = pick < offsets.size() ? offsets[pick] : static_cast<std::uint32_t>(random());
    head.count = random() % 3 == 0 ? 0 : static_cast<std::uint16_t>(random());
    if (random() % 10 == 0) head.size = static_cast<std::uint16_t>(1 + random() % 3);
    head.terminator = random() % 20 == 0;
  }
  std::string bytes = Heads(kFormat, heads);
  // Now and then a byte changed anywhere, to make heads no encoder writes.
  if (!bytes.empty() && random() % 4 == 0) bytes[random() % bytes.size()] ^= 0x01;
  return bytes;
}

// Records with data, with a run-length record or the terminator among them now and then.
template <const RecordFormat& kFormat>
std::string RandomDataHeads(std::mt19937& random) {
  const std::uint32_t terminator = BigEndianAt(kFormat.terminator.data(), kFormat.offset_bytes);
  std::vector<Head> heads(random() % 10);
  for (Head& head : heads) {
    head.offset =
        random() % 4 == 0 ? terminator + random() % 3 - 1 : static_cast<std::uint32_t>(random());
    head.size = random() % 8 == 0 ? 0 : static_cast<std::uint16_t>(1 + random() % 12);
    head.count = static_cast<std::uint16_t>(random());
    head.terminator = random() % 16 == 0;
  }
  std::string bytes = Heads(kFormat, heads);
  if (!bytes.empty() && random() % 4 == 0) bytes[random() % bytes.size()] ^= 0x01;
  return bytes;
}

TEST(DataRun, StepsAsThePlainWayDoes) {
  for (const RunCase& c : RunCases()) {
    SCOPED_TRACE(c.name);
    ExpectDataRunIsPlain<kIpsRecords>(Heads(kIpsRecords, c.heads));
    ExpectDataRunIsPlain<kIps32Records>(Heads(kIps32Records, c.heads));
  }
  std::mt19937 random(20261222);
  for (int i = 0; i < 400; ++i) {
    ExpectDataRunIsPlain<kIpsRecords>(RandomDataHeads<kIpsRecords>(random));
    ExpectDataRunIsPlain<kIps32Records>(RandomDataHeads<kIps32Records>(random));
  }
  // A stretch of records with data is stepped through whole, up to the word after the last.
  const std::string bytes =
      Heads(kIpsRecords, {{9, 0, 3}, {4, 0, 2}, {12, 0, 1}, {1, 2}}) + std::string(8, 'x');
  WalkEvidence read;
  EXPECT_EQ(DataRun<kIpsRecords>(bytes.data(), bytes.size(), bytes.size(), read), 21u);
  EXPECT_EQ(read, (WalkEvidence{3, 2, 0, 13}));
}

TEST(WordRun, StepsAsThePlainWayDoesOnRandomHeads) {
  std::mt19937 random(20261221);
  for (int i = 0; i < 400; ++i) {
    ExpectWordRunIsPlain<kIpsRecords>(RandomHeads<kIpsRecords>(random));
    ExpectWordRunIsPlain<kIps32Records>(RandomHeads<kIps32Records>(random));
  }
}

}  // namespace
