// SPDX-License-Identifier: MIT
// Patches made by the tests' encoders, planted among random bytes, bare headers and patches
// cut short or spoilt: the walk from every header finds exactly the planted ones.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bps_bytes.h"
#include "formats/bps_walk.h"
#include "formats/ups_walk.h"
#include "in_pieces.h"
#include "memory_bytes.h"
#include "ups_bytes.h"
#include "walk_printers.h"

namespace {

std::string RandomBytes(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::size_t Below(std::mt19937& random, std::size_t bound) {
  return bound == 0 ? 0 : static_cast<std::size_t>(random() % bound);
}

// A source of a few hundred bytes, some of them runs.
std::string RandomSource(std::mt19937& random) {
  std::string source = RandomBytes(random, Below(random, 600));
  if (!source.empty() && random() % 2 == 0) {
    source.replace(Below(random, source.size()), 0, std::string(Below(random, 80), 'r'));
  }
  return source;
}

// The source edited: bytes changed, pieces kept in place, moved, repeated, runs and new
// bytes, so that the encoders use every kind of hunk and action.
std::string RandomTarget(std::mt19937& random, const std::string& source) {
  std::string target;
  for (std::size_t piece = Below(random, 8); piece > 0; --piece) {
    const std::size_t length = 1 + Below(random, 120);
    switch (random() % 5) {
      case 0:  // the source's bytes where they are, a few of them changed
        if (target.size() < source.size()) {
          std::string kept = source.substr(target.size(), length);
          for (char& byte : kept) byte = random() % 16 == 0 ? static_cast<char>(random()) : byte;
          target += kept;
        }
        break;
      case 1:  // a piece of the source from elsewhere
        target += source.substr(Below(random, source.size()), length);
        break;
      case 2:
        target += std::string(length, static_cast<char>(random()));
        break;
      case 3:  // a piece written before
        target += target.substr(Below(random, target.size()), length);
        break;
      default:
        target += RandomBytes(random, length);
        break;
    }
  }
  return target;
}

// What a whole-file check says of a patch alone, as a finder reports it.
std::optional<UpsFound> AloneAsFound(const UpsCheck& check) {
  if (check.verdict != UpsVerdict::kPatch) return std::nullopt;
  return UpsFound{check.end, check.details};
}
std::optional<BpsFound> AloneAsFound(const BpsCheck& check) {
  if (check.verdict != BpsVerdict::kPatch) return std::nullopt;
  return BpsFound{check.end, check.details};
}

// A random input of patches that make planted among random bytes, with near misses: patches
// cut short, bare headers and patches with a byte changed. From every header in it, find must
// come to exactly the planted patches, with what check says of each alone.
template <typename Make, typename Find, typename Check>
void ExpectOnlyPlantedFound(std::string_view header, Make make, Find find, Check check) {
  using Found = typename decltype(AloneAsFound(check(std::declval<InputBytes&>())))::value_type;
  std::mt19937 random(17);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string input;
    std::vector<std::pair<std::uint64_t, Found>> planted;  // by header, what is found there
    // The first patch is always planted, so that every round has one to find.
    for (std::size_t piece = 1 + Below(random, 12); piece > 0; --piece) {
      input += RandomBytes(random, Below(random, 300));
      std::string patch = make(random);
      const unsigned kind = planted.empty() ? 0 : random() % 5;
      if (kind <= 1) {
        MemoryBytes alone(patch);
        auto found = AloneAsFound(check(alone));
        ASSERT_TRUE(found) << "the encoder made no patch";
        found->end += input.size();
        planted.emplace_back(input.size(), *found);
        input += patch;
        continue;
      }
      if (kind == 2) {
        input += patch.substr(0, Below(random, patch.size()));
      } else if (kind == 3) {
        char& spoilt = patch[header.size() + Below(random, patch.size() - header.size())];
        spoilt = static_cast<char>(spoilt ^ static_cast<char>(1 + Below(random, 255)));
        input += patch;
      } else {
        input += header;
      }
      input += RandomBytes(random, Below(random, 30));
    }
    std::size_t next = 0;
    for (std::size_t at = input.find(header); at != std::string::npos;
         at = input.find(header, at + 1)) {
      SCOPED_TRACE("header at " + std::to_string(at));
      std::optional<Found> expected;
      if (next < planted.size() && planted[next].first == at) expected = planted[next++].second;
      ASSERT_EQ(InPieces(input, [&](InputBytes& bytes) { return find(bytes, at); }), expected);
    }
    EXPECT_EQ(next, planted.size()) << "the search for headers passed a planted one";
  }
}

TEST(FindUps, FindsThePlantedPatchesFromEveryHeaderAndNothingElse) {
  ExpectOnlyPlantedFound(
      kUpsHeader,
      [](std::mt19937& random) {
        const std::string source = RandomSource(random);
        return EncodeUps(source, RandomTarget(random, source));
      },
      FindUps, CheckUps);
}

TEST(FindBps, FindsThePlantedPatchesFromEveryHeaderAndNothingElse) {
  ExpectOnlyPlantedFound(
      kBpsHeader,
      [](std::mt19937& random) {
        const std::string source = RandomSource(random);
        return EncodeBps(source, RandomTarget(random, source));
      },
      FindBps, CheckBps);
}

// Patches of a few MiB made of many small hunks, actions and records.
std::string ManyHunks() {
  std::mt19937 random(4);
  const std::string source = RandomBytes(random, std::size_t{3} << 20);
  std::string target = source;
  for (std::size_t at = 0; at < target.size(); at += 7) target[at] = static_cast<char>(~target[at]);
  return EncodeUps(source, target);
}

std::string ManyActions() {
  std::string body = BpsHead(std::size_t{1} << 22, std::size_t{3} << 20);
  const std::string actions[] = {SourceRead(4), TargetRead("abc"), SourceCopy(5, 1),
                                 TargetCopy(4, 0)};  // 16 bytes of target
  for (std::size_t output = 0; output < (std::size_t{3} << 20); output += 16) {
    for (const std::string& action : actions) body += action;
  }
  return WithFooter(body, 1, 2);
}

// A walk that read a window again for every hunk, or ahead by more than a record, would read
// far more often: each piece the input hands out is read about once, twice near a window's
// end.
TEST(Walks, ReadEachPieceOfTheInputAboutOnce) {
  constexpr std::size_t kPiece = kMinInputWindow;
  const struct {
    const char* name;
    std::string patch;
    std::function<bool(InputBytes&)> find;
    std::function<bool(InputBytes&)> check;
  } cases[] = {
      {"UPS", ManyHunks(), [](InputBytes& input) { return FindUps(input, 0).has_value(); },
       [](InputBytes& input) { return CheckUps(input).verdict == UpsVerdict::kPatch; }},
      {"BPS", ManyActions(), [](InputBytes& input) { return FindBps(input, 0).has_value(); },
       [](InputBytes& input) { return CheckBps(input).verdict == BpsVerdict::kPatch; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t pieces = c.patch.size() / kPiece + 1;
    MemoryBytes found(c.patch, kPiece);
    EXPECT_TRUE(c.find(found));
    EXPECT_LE(found.Reads(), 2 * pieces + 4);
    MemoryBytes checked(c.patch, kPiece);
    EXPECT_TRUE(c.check(checked));
    EXPECT_LE(checked.Reads(), 2 * pieces + 4);
  }
}

}  // namespace
