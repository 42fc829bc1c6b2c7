// SPDX-License-Identifier: MIT
#include "formats/record_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "carve/marker_scan.h"
#include "carve/pairing.h"
#include "formats/format_scan.h"
#include "formats/format_table.h"
#include "formats/record_walk.h"
#include "ips_bytes.h"
#include "memory_bytes.h"
#include "reference_sweep.h"
#include "runs_of_one_byte.h"

namespace {

using namespace std::string_literals;

// A walk as the tests compare them: where it starts and ends, its records, and the header of
// the walk reported in its place (none when it is the one reported).
struct Walk {
  Offset header;
  Offset terminator;
  std::uint64_t records;
  std::optional<Offset> joins = std::nullopt;
  std::uint64_t going_back = 0;
  std::uint64_t empty_runs = 0;

  bool operator==(const Walk&) const = default;
};

Walk WalkOf(Offset terminator, const RecordWalk& walk, std::optional<Offset> joins) {
  return {walk.header,
          terminator,
          walk.evidence.records,
          joins,
          walk.evidence.going_back,
          walk.evidence.empty_runs};
}

void PrintTo(const Walk& walk, std::ostream* os) {
  *os << walk.header << " to " << walk.terminator << " (" << walk.records << " records";
  if (walk.going_back) *os << ", " << walk.going_back << " going back";
  if (walk.empty_runs) *os << ", " << walk.empty_runs << " of count 0";
  if (walk.joins) *os << ", joins " << *walk.joins;
  *os << ")";
}

class Collected final : public SettledSink {
 public:
  void Settled(SettledTerminator&& settled) override {
    EXPECT_TRUE(terminators_.insert(settled.terminator).second)
        << "terminator " << settled.terminator << " settled twice";
    walks.push_back(WalkOf(settled.terminator, settled.reported, std::nullopt));
    written_ends[settled.reported.header] = settled.reported.evidence.written_end;
    for (const RecordWalk& walk : settled.merged) {
      walks.push_back(WalkOf(settled.terminator, walk, settled.reported.header));
    }
  }
  void Unended(UnendedWalks&& walks) override { unended.push_back(walks.ranked_first.header); }
  std::vector<Walk> walks;
  // What each reported walk writes up to, by its header.
  std::map<Offset, std::uint64_t> written_ends;
  std::vector<Offset> unended;

 private:
  std::set<Offset> terminators_;
};

// What the sweep of every header of format in image hands over, read through windows of window
// bytes, the walks in header order.
Collected SweepUpTo(const RecordFormat& format, std::string_view image, bool keep_merged,
                    std::size_t window, std::optional<Offset> last_terminator,
                    bool drops_empty_runs = false) {
  MemoryBytes bytes(image, window);
  Collected collected;
  RecordSweep sweep(format, bytes, keep_merged, collected);
  if (last_terminator) sweep.SetLastTerminator(*last_terminator);
  if (drops_empty_runs) sweep.DropWalksWithEmptyRuns();
  FindFormatHeaders(image).headers.ForEach([&](HeaderAt header) {
    if (FormatOf(header) == format.format) sweep.AddHeader(header.offset());
  });
  sweep.Finish();
  std::sort(collected.walks.begin(), collected.walks.end(),
            [](const Walk& a, const Walk& b) { return a.header < b.header; });
  std::sort(collected.unended.begin(), collected.unended.end());
  return collected;
}

std::vector<Walk> Sweep(const RecordFormat& format, std::string_view image, bool keep_merged,
                        std::size_t window = kMaxInputRead,
                        std::map<Offset, std::uint64_t>* written_ends = nullptr,
                        bool drops_empty_runs = false) {
  Collected collected = SweepUpTo(format, image, keep_merged, window,
                                  ReferenceLastTerminator(format, image), drops_empty_runs);
  if (written_ends) *written_ends = collected.written_ends;
  return collected.walks;
}

std::vector<Walk> Sweep(std::string_view image, bool keep_merged,
                        std::size_t window = kMaxInputRead) {
  return Sweep(kIpsRecords, image, keep_merged, window);
}

// The walks the rule gives for image, from a plain walk of each header in turn.
std::vector<Walk> PlainWalks(const RecordFormat& format, std::string_view image) {
  std::vector<Walk> walks;
  for (const ReferenceWalk& walk : ReferenceSweep(format, image, ReferenceHeaders(format, image))) {
    walks.push_back({walk.header, walk.terminator, walk.evidence.records, walk.joins,
                     walk.evidence.going_back, walk.evidence.empty_runs});
  }
  return walks;
}

// The walks of image, also behind bytes that put the ends of the smallest windows anywhere in
// its records.
void ExpectWalks(const std::string& image, const std::vector<Walk>& all) {
  std::vector<Walk> reported;
  std::copy_if(all.begin(), all.end(), std::back_inserter(reported),
               [](const Walk& walk) { return !walk.joins; });
  EXPECT_EQ(Sweep(image, false), reported);
  EXPECT_EQ(Sweep(image, true), all);
  for (std::size_t shift = 1; shift < 40; shift += 3) {
    const std::size_t padding = kMinInputWindow - shift;
    std::vector<Walk> moved = all;
    for (Walk& walk : moved) {
      walk.header += padding;
      walk.terminator += padding;
      if (walk.joins) *walk.joins += padding;
    }
    EXPECT_EQ(Sweep(std::string(padding, '.') + image, true, kMinInputWindow), moved)
        << "window ending " << shift << " bytes into the image";
  }
}

TEST(RecordSweep, SettlesEachTerminatorOnceWithTheWalksThatReachIt) {
  const std::string one = Record(0x100, "ABC");
  const std::string r2 = Record(0x200, "two");
  const struct {
    const char* name;
    std::string image;
    std::vector<Walk> walks;  // reported and merged
  } cases[] = {
      {"nothing", "", {}},
      {"header alone", "xxPATCH", {}},
      {"empty patch", "PATCHEOF", {{0, 5, 0}}},
      {"patch amid other bytes", "ab" + Patch(one) + "EOF tail", {{2, 15, 1}}},
      {"trailer inside record data", Patch(Record(0, "EOFEOF")) + "EOF", {{0, 16, 1}}},
      {"record cut off by the end", "PATCH" + Record(0, "abcdef").substr(0, 9), {}},
      {"no terminator before the end", "PATCH" + one, {}},
      {"terminator cut off by the end", "PATCH" + one + "EO", {}},
      {"run-length records", Patch(RunLength(1, 9, 'a') + RunLength(2, 9, 'b')), {{0, 21, 2}}},
      // The walk from 0 reads the second header's "PATC" as a record that leaves the input.
      {"headers back to back", "PATCHPATCHEOF", {{5, 10, 0}}},
      // A header inside another patch's data, ending at a terminator of its own.
      {"patch inside record data", Patch(Record(0, Patch(one))), {{0, 26, 1}, {10, 23, 1}}},
      // Walks that meet at a record end at one terminator; of the two of equal records and
      // no breach, the first.
      {"walks that meet",
       "PATCH" + Record(0, "PATCH" + Record(5, "x")) + one + "EOF",
       {{0, 29, 2}, {10, 29, 2, 0}}},
      // A patch whose data ends with the word: the inner walk is its own tail, and the
      // outer walk, with more records, is the patch.
      {"patch word ends a record",
       Patch(Record(0x10, "a PATCH") + one + r2),
       {{0, 33, 3}, {12, 33, 2, 0}}},
      // An ordinary "PATCH" whose record runs into the second record of a real patch, with a
      // target offset above the next one's.
      {"ordinary bytes before a real patch",
       "PATCH" + BigEndianBytes(0xF00000, 3) + BigEndianBytes(13, 2) + "PATCH" + one + r2 + "EOF",
       {{0, 31, 2, 10, 1}, {10, 31, 2}}},
      {"patches side by side", Patch(one) + Patch(one), {{0, 13, 1}, {16, 29, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectWalks(c.image, c.walks);
  }
}

// Zero-filled bytes read as run-length records with a count of 0, and ordinary bytes as
// records in no order; a patch written after them wins every walk that runs into it, however
// many records those walks have.
TEST(RecordSweep, APatchersWalkWinsOverWalksFromOrdinaryBytes) {
  const std::string patch = Patch(Record(0x10, "one") + Record(0x20, "two") + Record(0x30, "x"));
  std::string image;
  std::vector<Offset> ordinary;
  for (int i = 0; i < 20; ++i) {
    ordinary.push_back(image.size());
    image += "PATCH" + std::string(std::size_t{8} * i, '\0');
  }
  // The last ordinary walk lands on the patch's second record.
  image += BigEndianBytes(0, 3) + BigEndianBytes(5 + 8, 2);
  const Offset real = image.size();
  image += patch;
  const std::vector<Walk> walks = Sweep(image, true);
  const Offset terminator = image.size() - 3;
  ASSERT_FALSE(walks.empty());
  std::size_t reported = 0;
  for (const Walk& walk : walks) {
    EXPECT_EQ(walk.terminator, terminator);
    if (!walk.joins) {
      ++reported;
      EXPECT_EQ(walk, (Walk{real, terminator, 3}));
    } else {
      EXPECT_EQ(*walk.joins, real);
    }
  }
  EXPECT_EQ(reported, 1u);
  EXPECT_EQ(Sweep(image, false), (std::vector<Walk>{{real, terminator, 3}}));
}

// Every header's walk runs on into the walks from later headers: many long walks that merge
// over and over, and a patch at the end that they run into or not.
TEST(RecordSweep, RepeatedHeadersMergeIntoOneSettlementPerTerminator) {
  std::string image;
  while (image.size() < (std::size_t{1} << 20)) image += "PATCH";
  const std::string with_patch = image + Patch(Record(0, "z"));
  const std::vector<Walk> reported = Sweep(with_patch, false);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), (Walk{image.size(), image.size() + 11, 1}));
  std::set<Offset> terminators;
  for (const Walk& walk : reported) EXPECT_TRUE(terminators.insert(walk.terminator).second);
  // The same walks read through the smallest windows.
  EXPECT_EQ(Sweep(with_patch, false, kMinInputWindow), reported);
}

// Headers so crowded that thousands of walks are open at once, which the pass then settles
// start by start, with terminators strewn among them: the same walks as plain walks give.
TEST(RecordSweep, CrowdedWalksAreThePlainWalks) {
  std::mt19937 random(20261223);
  for (int round = 0; round < 3; ++round) {
    std::string image;
    while (image.size() < 300000) {
      image += random() % 50 == 0 ? "EOF" : random() % 7 == 0 ? "xy" : "PATCH";
    }
    const std::vector<Walk> expected = PlainWalks(kIpsRecords, image);
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(Sweep(image, true), expected) << round;
    EXPECT_EQ(Sweep(image, true, kMinInputWindow), expected) << round;
  }
}

// Walks that enter one run of run-length records at different phases: the walk from the first
// header leaps through the run past the middle walk and lands on the last; the middle one, the
// only one to reach the terminator, must still be walked to it. Its first record writes at 2,
// the run's at 0 (zeros, each of count 0) or at 1.
TEST(RecordSweep, AWalkPassedInARunIsStillFollowedToItsEnd) {
  for (const bool counts : {false, true}) {
    SCOPED_TRACE(counts ? "run of counts" : "run of zeros");
    const Walk middle{10, 103, 6, std::nullopt, 1, counts ? 0u : 5u};
    // A and C read "EOF" as the size of a record that leaves the input.
    ExpectWalks(WalksEnteringOneRun(0, counts), {middle});
    // With a terminator a ring's length further on, where the walks from A and C could end:
    // B's walk still ends at its own.
    const std::string longer = WalksEnteringOneRun(std::size_t{1} << 17, counts) + "EOF";
    const std::vector<Walk> plain = PlainWalks(kIpsRecords, longer);
    EXPECT_NE(std::find(plain.begin(), plain.end(), middle), plain.end());
    EXPECT_EQ(Sweep(longer, true), plain);
    EXPECT_EQ(Sweep(longer, true, kMinInputWindow), plain);
  }
}

// A run of run-length records that each go back, longer than the windows it is read through,
// and walks from headers at several phases of it: however the windows end among its records,
// each record going back counts, as in the plain walk.
TEST(RecordSweep, RecordsGoingBackAcrossTheWindowsEndsAllCount) {
  std::string run;
  for (std::uint32_t record = 0; run.size() < 3 * kMinInputWindow; ++record) {
    run += RunLength(0xFFFFFF - record, 1, 'r');
  }
  for (std::size_t headers = 1; headers <= 9; headers += 4) {
    std::string image;
    for (std::size_t header = 0; header < headers; ++header)
      image += "PATCH" + run.substr(0, header);
    image += run + "EOF";
    const std::vector<Walk> plain = PlainWalks(kIpsRecords, image);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(Sweep(image, true), plain) << headers << " headers";
    EXPECT_EQ(Sweep(image, true, kMinInputWindow), plain) << headers << " headers";
  }
}

// Long runs of one byte with many headers: walks that meet inside a run, pass one another, or
// lie farther apart than the sweep's ring. Every walk is the plain walk from its header.
TEST(RecordSweep, WalksThroughRunsOfOneByteAreThePlainWalks) {
  std::mt19937 random(20261224);
  std::size_t walks = 0;
  for (const RecordFormat* format : {&kIpsRecords, &kIps32Records}) {
    for (int round = 0; round < 60; ++round) {
      const std::string image = RunsOfOneByte(random, *format, 1000 + random() % 400000);
      const std::vector<Walk> expected = PlainWalks(*format, image);
      walks += expected.size();
      std::map<Offset, std::uint64_t> written_ends;
      ASSERT_EQ(Sweep(*format, image, true, kMaxInputRead, &written_ends), expected)
          << format->header << " round " << round;
      // What each reported walk writes up to, as the plain walk reads it.
      std::map<Offset, std::uint64_t> plain_ends;
      for (const ReferenceWalk& walk :
           ReferenceSweep(*format, image, ReferenceHeaders(*format, image))) {
        if (!walk.joins) plain_ends[walk.header] = walk.evidence.written_end;
      }
      ASSERT_EQ(written_ends, plain_ends) << format->header << " round " << round;
      if (round % 10 == 0) {
        ASSERT_EQ(Sweep(*format, image, true, kMinInputWindow), expected) << round;
      }
    }
  }
  // The generator makes walks that reach terminators; one that makes none tests nothing.
  EXPECT_GT(walks, 500u);
}

// Walks dropped once the walk reported for them reads a run-length record of count 0: every
// terminator whose reported walk reads none is settled as before, with the same walk and what
// it writes, and no other is.
TEST(RecordSweep, DroppingWalksWithEmptyRunsLeavesTheOthersAsTheyWere) {
  std::mt19937 random(20261225);
  std::size_t kept = 0;
  std::size_t dropped = 0;
  for (const RecordFormat* format : {&kIpsRecords, &kIps32Records}) {
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(std::string(format->header) + " round " + std::to_string(round));
      const std::string image = RunsOfOneByte(random, *format, 1000 + random() % 200000);
      std::map<Offset, std::uint64_t> written_ends;
      std::vector<Walk> expected;
      for (const Walk& walk : Sweep(*format, image, false, kMaxInputRead, &written_ends)) {
        if (walk.empty_runs == 0) {
          expected.push_back(walk);
        } else {
          written_ends.erase(walk.header);
          ++dropped;
        }
      }
      kept += expected.size();
      for (const std::size_t window : {kMaxInputRead, kMinInputWindow}) {
        std::map<Offset, std::uint64_t> kept_ends;
        ASSERT_EQ(Sweep(*format, image, false, window, &kept_ends, true), expected);
        ASSERT_EQ(kept_ends, written_ends);
      }
    }
  }
  EXPECT_GT(kept, 100u);
  EXPECT_GT(dropped, 100u);
}

// Zeros several rings long, which the walks from headers before them enter at every position
// modulo a zero record's length (each header's first record ends there), and then after.
std::string ZerosEnteredAtEveryPhase(std::mt19937& random, const RecordFormat& format,
                                     std::size_t zeros, const std::string& after) {
  const std::size_t stride = format.RunLengthBytes();
  const std::size_t lead = format.header.size() + format.HeadBytes();
  const int width = static_cast<int>(format.offset_bytes);
  std::vector<std::size_t> phases(stride + random() % 4);
  for (std::size_t i = 0; i < phases.size(); ++i) phases[i] = i < stride ? i : random() % stride;
  std::shuffle(phases.begin(), phases.end(), random);
  const std::size_t zeros_at = phases.size() * lead + random() % 64;
  std::string image;
  for (const std::size_t phase : phases) {
    const std::size_t record_end = zeros_at + phase + stride * (random() % 3);
    image += std::string(format.header) + BigEndianBytes(random() & 0xFFFFFF, width) +
             BigEndianBytes(record_end - image.size() - lead, 2);
  }
  image.resize(zeros_at, '.');
  return image + std::string(zeros, '\0') + after;
}

// Walks that step through long zeros together, each at its own position modulo a zero record,
// and whatever comes after: each walk is the plain walk from its header, and so is each walk
// that ends short of a terminator, cut short by the input's end or past the last terminator.
TEST(RecordSweep, WalksThroughLongZerosAreThePlainWalks) {
  std::mt19937 random(20261227);
  for (const RecordFormat* format : {&kIpsRecords, &kIps32Records}) {
    const int width = static_cast<int>(format->offset_bytes);
    const std::string terminator(format->terminator);
    const auto record = [&](std::size_t size) {
      return BigEndianBytes(random() & 0xFFFFFF, width) + BigEndianBytes(size, 2) +
             std::string(size, 'r');
    };
    for (int round = 0; round < 4; ++round) {
      const std::size_t zeros = WalkRing::kSize * (3 + round) + random() % 4096;
      const struct {
        const char* name;
        std::string after;
      } cases[] = {
          {"terminator right after", terminator + "tail"},
          {"records that lead on", record(3) + record(40) + terminator},
          {"header right after", std::string(format->header) + record(5) + terminator},
          {"terminator amid the zeros",
           terminator + std::string(random() % (2 * WalkRing::kSize), '\0')},
          {"cut short in the zeros", ""},
          {"records with no terminator", record(7) + record(1)},
      };
      for (const auto& c : cases) {
        const std::string image = ZerosEnteredAtEveryPhase(random, *format, zeros, c.after);
        // Where no terminator lies, one may be said to lie last anywhere: before the zeros,
        // inside them, or near their end.
        std::vector<std::optional<Offset>> lasts{ReferenceLastTerminator(*format, image)};
        if (image.find(terminator) == std::string::npos) {
          const Offset zeros_end = image.size() - c.after.size();
          lasts.push_back(random() % (zeros_end - zeros));
          lasts.push_back(zeros_end - zeros + random() % zeros);
          lasts.push_back(zeros_end - random() % 40);
        }
        const std::vector<Offset> headers = ReferenceHeaders(*format, image);
        const std::vector<Walk> all = PlainWalks(*format, image);
        std::vector<Walk> reported;
        std::copy_if(all.begin(), all.end(), std::back_inserter(reported),
                     [](const Walk& walk) { return !walk.joins; });
        std::map<Offset, std::uint64_t> written_ends;
        for (const ReferenceWalk& walk : ReferenceSweep(*format, image, headers)) {
          if (!walk.joins) written_ends[walk.header] = walk.evidence.written_end;
        }
        for (const std::optional<Offset>& last : lasts) {
          SCOPED_TRACE(testing::Message()
                       << format->header << ", " << c.name << ", " << zeros
                       << " zeros, last terminator " << (last ? std::to_string(*last) : "none"));
          const Offset bound = last ? *last + 1 : std::numeric_limits<Offset>::max();
          const std::vector<Offset> unended = ReferenceUnended(*format, image, headers, bound);
          for (const std::size_t window : {kMaxInputRead, kMinInputWindow}) {
            const Collected kept = SweepUpTo(*format, image, true, window, last);
            EXPECT_EQ(kept.walks, all);
            EXPECT_EQ(kept.written_ends, written_ends);
            EXPECT_EQ(kept.unended, unended);
            const Collected alone = SweepUpTo(*format, image, false, window, last);
            EXPECT_EQ(alone.walks, reported);
            EXPECT_EQ(alone.written_ends, written_ends);
          }
        }
      }
    }
  }
}

// Random bytes over a few symbols, so that sizes are small and markers frequent, with whole
// patches planted among them.
std::string RandomInput(std::mt19937& random) {
  const std::string symbols[] = {"\0"s, "\1"s, "\2"s, "PATCH", "EOF", "E", "x"};
  std::uniform_int_distribution<int> symbol(0, std::size(symbols) - 1);
  std::uniform_int_distribution<int> small(1, 12);
  std::string input;
  const int pieces = small(random) * 8;
  for (int piece = 0; piece < pieces; ++piece) {
    if (random() % 8 != 0) {
      input += symbols[symbol(random)];
      continue;
    }
    std::string records;
    for (int record = small(random) / 3; record > 0; --record) {
      if (random() % 3 == 0) {
        records += RunLength(random() & 0xFFFFFF, static_cast<std::uint16_t>(random()), 'r');
      } else {
        std::string data;
        for (int i = small(random); i > 0; --i) data += symbols[symbol(random)];
        records += Record(random() & 0xFFFFFF, data);
      }
    }
    input += Patch(records);
  }
  return input;
}

// Against the check of each pairing as a file of its own: a walk the sweep reports is a
// patch there with the same records, and every pairing that is a patch with nothing after its
// terminator is a walk that reaches that terminator, reported or merged into the one that is.
TEST(RecordSweep, AgreesWithTheCheckOfEachPairing) {
  std::mt19937 random(20261221);
  std::size_t reported = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string input = RandomInput(random);
    SCOPED_TRACE(testing::PrintToString(input));
    std::map<std::pair<Offset, Offset>, const Walk*> walks;
    const std::vector<Walk> all = Sweep(input, true);
    for (const Walk& walk : all) walks[{walk.header, walk.terminator}] = &walk;
    ForEachCandidate(FindMarkers(input), [&](PatchCandidate candidate) {
      const std::string_view bytes =
          std::string_view(input).substr(candidate.start, CandidateLength(candidate));
      MemoryBytes walked(bytes);
      MemoryBytes scanned(bytes);
      const RecordsCheck check = CheckRecords(kIpsRecords, walked, scanned);
      const auto walk = walks.find({candidate.start, candidate.end});
      const bool whole = (check.verdict == RecordsVerdict::kPatch ||
                          check.verdict == RecordsVerdict::kRunsIntoPatch ||
                          check.verdict == RecordsVerdict::kNoPatcherWrites) &&
                         !check.statistics.truncation_size;
      ASSERT_EQ(walk != walks.end(), whole) << candidate.start << " to " << candidate.end;
      if (walk == walks.end()) return;
      const Walk& found = *walk->second;
      EXPECT_EQ(check.statistics.records, found.records);
      EXPECT_EQ(check.statistics.going_back, found.going_back);
      EXPECT_EQ(check.statistics.empty_runs, found.empty_runs);
      if (!found.joins) {
        // The file's own walk is the one reported: a patch, unless no patcher writes it.
        const bool doubtful = NoPatcherWrites({found.records, found.going_back, found.empty_runs});
        EXPECT_EQ(check.verdict,
                  doubtful ? RecordsVerdict::kNoPatcherWrites : RecordsVerdict::kPatch)
            << candidate.start;
        if (!doubtful) ++reported;
      }
    });
  }
  // The planted patches make up most of what is found; a generator that plants none fails here.
  EXPECT_GT(reported, 400u);
}

}  // namespace
