// SPDX-License-Identifier: MIT
#include "formats/sweep_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "formats/record_format.h"
#include "memory_bytes.h"
#include "reference_sweep.h"
#include "runs_of_one_byte.h"

void PrintTo(const RecordWalk& walk, std::ostream* os) {
  *os << walk.header << " (" << walk.evidence.records << " records, " << walk.evidence.going_back
      << " going back, " << walk.evidence.empty_runs << " of count 0, writing to "
      << walk.evidence.written_end << ")";
}

void PrintTo(const SettledTerminator& settled, std::ostream* os) {
  *os << "at " << settled.terminator << ": ";
  PrintTo(settled.reported, os);
  for (const RecordWalk& walk : settled.merged) {
    *os << ", merged ";
    PrintTo(walk, os);
  }
}

void PrintTo(const UnendedWalks& walks, std::ostream* os) {
  *os << "ending at " << walks.end << ": ";
  PrintTo(walks.ranked_first, os);
}

namespace {

// Everything a sweep hands over, as it hands it over.
struct Swept final : SettledSink {
  void Settled(SettledTerminator&& settled) override { settlements.push_back(settled); }
  void Unended(UnendedWalks&& walks) override { unended.push_back(walks); }
  std::vector<SettledTerminator> settlements;
  std::vector<UnendedWalks> unended;
};

Swept SweepOf(const RecordFormat& format, std::string_view image,
              const std::vector<Offset>& headers, bool keep_merged) {
  MemoryBytes bytes(image);
  Swept swept;
  RecordSweep sweep(format, bytes, keep_merged, swept);
  if (const auto last = ReferenceLastTerminator(format, image)) sweep.SetLastTerminator(*last);
  for (const Offset header : headers) sweep.AddHeader(header);
  sweep.Finish();
  return swept;
}

// The first element where two lists differ, or their lengths.
template <typename T>
void ExpectSame(const std::vector<T>& got, const std::vector<T>& expected) {
  const auto [a, b] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  if (a == got.end() && b == expected.end()) return;
  ADD_FAILURE() << "element " << (a - got.begin()) << " of " << got.size() << " and "
                << expected.size() << ": " << (a == got.end() ? "none" : testing::PrintToString(*a))
                << " against " << (b == expected.end() ? "none" : testing::PrintToString(*b));
}

// Headers crowded among terminators, and walks left without one at the end.
std::string CrowdedImage(std::mt19937& random, const RecordFormat& format) {
  std::string image;
  while (image.size() < 20000) {
    image += random() % 40 == 0 ? std::string(format.terminator) : random() % 5 == 0 ? "xy" : "";
    image += format.header;
  }
  return image;
}

// The headers swept in parts, on one thread after another, and what the parts settled
// combined, are what one sweep of all of them settles: every terminator with the walk the rule
// reports and every walk merged into it, and every walk left without one, with and without the
// merged walks kept.
TEST(SweepParts, CombinedAreWhatOneSweepSettles) {
  std::mt19937 random(20261221);
  std::size_t combined_settlements = 0;
  std::size_t combined_unended = 0;
  for (const RecordFormat* format : {&kIpsRecords, &kIps32Records}) {
    for (int round = 0; round < 40; ++round) {
      const std::string image = round % 4 == 0
                                    ? CrowdedImage(random, *format)
                                    : RunsOfOneByte(random, *format, 1000 + random() % 200000);
      const std::vector<Offset> headers = ReferenceHeaders(*format, image);
      for (const bool keep_merged : {false, true}) {
        Swept one = SweepOf(*format, image, headers, keep_merged);
        std::sort(one.settlements.begin(), one.settlements.end(),
                  [](const auto& a, const auto& b) { return a.terminator < b.terminator; });
        std::sort(one.unended.begin(), one.unended.end(),
                  [](const auto& a, const auto& b) { return a.end < b.end; });
        for (const std::size_t parts : {2u, 3u, 7u}) {
          SCOPED_TRACE(std::string(format->header) + " round " + std::to_string(round) + ", " +
                       std::to_string(parts) + " parts" + (keep_merged ? ", merged kept" : ""));
          std::vector<std::vector<SettledTerminator>> settlements;
          std::vector<std::vector<UnendedWalks>> unended;
          std::size_t pieces = 0;
          for (std::size_t part = 0; part < parts; ++part) {
            Swept swept = SweepOf(*format, image, HeadersOfPart(headers, part, parts), keep_merged);
            pieces += swept.settlements.size() + swept.unended.size();
            settlements.push_back(std::move(swept.settlements));
            unended.push_back(std::move(swept.unended));
          }
          const std::vector<SettledTerminator> settled =
              CombinedSettlements(std::move(settlements), keep_merged);
          const std::vector<UnendedWalks> left = CombinedUnended(std::move(unended));
          ExpectSame(settled, one.settlements);
          ExpectSame(left, one.unended);
          if (HasFailure()) return;
          // Where parts settled the same terminator or end, the combining had work to do.
          (keep_merged ? combined_unended : combined_settlements) +=
              pieces - settled.size() - left.size();
        }
      }
    }
  }
  EXPECT_GT(combined_settlements, 100u);
  EXPECT_GT(combined_unended, 100u);
}

}  // namespace
