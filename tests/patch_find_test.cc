// SPDX-License-Identifier: MIT
#include "ips/patch_find.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "carve/candidate_files.h"
#include "carve/marker_scan.h"
#include "carve/pairing.h"
#include "ips/record_walk.h"
#include "ips_bytes.h"

namespace {

using namespace std::string_literals;
using Found = std::vector<FoundPatch>;

}  // namespace

void PrintTo(const FoundPatch& patch, std::ostream* os) {
  *os << patch.span.start << " to " << patch.span.end << " (" << patch.records << " records)";
}

namespace {

constexpr FindMethod kMethods[] = {FindMethod::kChosen, FindMethod::kSparse, FindMethod::kDense};

const char* MethodName(FindMethod method) {
  switch (method) {
    case FindMethod::kChosen:
      return "chosen";
    case FindMethod::kSparse:
      return "sparse";
    case FindMethod::kDense:
      return "dense";
  }
  return "?";
}

// Every method, on the headers the marker scan finds.
void ExpectFound(const std::string& image, const Found& expected) {
  const std::vector<Position> headers = FindMarkers(image).patch_starts;
  for (FindMethod method : kMethods) {
    EXPECT_EQ(FindPatches(image, headers, method), expected) << MethodName(method);
  }
}

TEST(FindPatches, ReportsEachHeaderWhoseWalkReachesATerminator) {
  const std::string one = Record(0x100, "ABC");
  const struct {
    const char* name;
    std::string image;
    Found expected;
  } cases[] = {
      {"nothing", "", {}},
      {"header alone", "xxPATCH", {}},
      {"empty patch", "PATCHEOF", {{{1, 6}, 0}}},
      {"patch amid other bytes", "ab" + Patch(one) + "EOF tail", {{{3, 16}, 1}}},
      {"trailer inside record data", Patch(Record(0, "EOFEOF")) + "EOF", {{{1, 17}, 1}}},
      {"record cut off by the end", "PATCH" + Record(0, "abcdef").substr(0, 9), {}},
      {"no terminator before the end", "PATCH" + one, {}},
      {"terminator cut off by the end", "PATCH" + one + "EO", {}},
      {"run-length records", Patch(RunLength(1, 9, 'a') + RunLength(2, 9, 'b')), {{{1, 22}, 2}}},
      // The walk from 1 reads the second header's "PATC" as a record that leaves the input.
      {"headers back to back", "PATCHPATCHEOF", {{{6, 11}, 0}}},
      // A header inside another patch's data: both walks end at their own terminators...
      {"patch inside record data", Patch(Record(0, Patch(one))), {{{1, 27}, 1}, {{11, 24}, 1}}},
      // ...or at the same one, when the inner walk falls into the outer walk's records.
      {"walks that meet",
       "PATCH" + Record(0, "PATCH" + Record(5, "x")) + Patch(one).substr(5),
       {{{1, 30}, 2}, {{11, 30}, 2}}},
      {"patches side by side", Patch(one) + Patch(one), {{{1, 14}, 1}, {{17, 30}, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFound(c.image, c.expected);
  }
}

// Every header's walk runs on to the end of the input and meets the walks from all the later
// headers; the methods must agree where the walks are many and long.
TEST(FindPatches, MethodsAgreeOnRepeatedHeaders) {
  std::string image;
  while (image.size() < (std::size_t{1} << 20)) image += "PATCH";
  const std::string with_patch = image + Patch(Record(0, "z"));
  const std::vector<Position> headers = FindMarkers(with_patch).patch_starts;
  const Found dense = FindPatches(with_patch, headers, FindMethod::kDense);
  EXPECT_EQ(FindPatches(with_patch, headers, FindMethod::kSparse), dense);
  EXPECT_EQ(FindPatches(with_patch, headers, FindMethod::kChosen), dense);
  ASSERT_FALSE(dense.empty());
  EXPECT_EQ(
      dense.back(),
      (FoundPatch{
          {static_cast<Position>(image.size()) + 1, static_cast<Position>(image.size()) + 12}, 1}));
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

// --find reports exactly the pairings whose candidate file is a patch with nothing after its
// terminator. A candidate with bytes after it can only be a patch when they are a truncation
// size, which the pairing's "EOF" then is: the walk ended at the "EOF" before it.
TEST(FindPatches, ReportsExactlyThePairingsWhoseCandidateIsAPatch) {
  std::mt19937 random(20261221);
  int reported = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string input = RandomInput(random);
    SCOPED_TRACE(testing::PrintToString(input));
    const MarkerIndex markers = FindMarkers(input);
    std::set<std::pair<Position, Position>> found;
    std::set<std::pair<Position, Position>> followed_by_eof;
    for (const FoundPatch& patch : FindPatches(input, markers.patch_starts)) {
      found.insert({patch.span.start, patch.span.end});
      const PatchCheck check = CheckPatch(CandidateBytes(input, patch.span));
      EXPECT_EQ(check.statistics.records, patch.records);
      if (input.compare(static_cast<std::size_t>(patch.span.end) + 2, 3, "EOF") == 0) {
        followed_by_eof.insert({patch.span.start, patch.span.end + 3});
      }
    }
    std::size_t accepted = 0;
    ForEachCandidate(markers, [&](PatchCandidate candidate) {
      const PatchCheck check = CheckPatch(CandidateBytes(input, candidate));
      const std::pair<Position, Position> pairing{candidate.start, candidate.end};
      const bool patch = check.verdict == PatchVerdict::kPatch;
      const bool truncated = check.statistics.truncation_size.has_value();
      EXPECT_EQ(found.count(pairing) == 1, patch && !truncated)
          << candidate.start << " to " << candidate.end;
      EXPECT_EQ(followed_by_eof.count(pairing) == 1, patch && truncated)
          << candidate.start << " to " << candidate.end;
      accepted += patch && !truncated ? 1 : 0;
    });
    EXPECT_EQ(accepted, found.size());
    reported += static_cast<int>(found.size());
  }
  // The planted patches make up most of what is found; a generator that plants none fails here.
  EXPECT_GT(reported, 400);
}

}  // namespace
