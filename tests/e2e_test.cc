// Runs the built program on prepared directories and compares standard output, the exit
// status and every file left behind, byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

const std::string kBanner = "patchsieve ver [0.0.1] by k0rvo [Den 707]";
const std::string kDir = "<dir>";

using Files = std::map<std::string, std::string>;

struct CarveCase {
  const char* name;
  Files before;  // files (or "<dir>" for a directory) present before the run
  std::vector<std::string> args;
  std::string out;
  int exit_status;
  Files created;  // files the run must add or replace; nothing else may change
};

std::string Bytes(const char* data, std::size_t size) { return std::string(data, size); }

const std::string kTwentyBytes =
    "ab"
    "PATCH"
    "wxyz"
    "EOF"
    "123"
    "EOF";  // markers at 3, 12, 18

std::vector<CarveCase> CarveCases() {
  return {
      {"NoArgumentPrintsUsage",
       {},
       {},
       Lines({kBanner, "usage:", " patchsieve <binary file>"}),
       0,
       {}},
      {"EmptyArgumentIsNotFound", {}, {""}, Lines({kBanner, "File [] not found"}), 2, {}},
      {"MissingFileIsNotFound",
       {},
       {"no/such.bin"},
       Lines({kBanner, "File [no/such.bin] not found"}),
       2,
       {}},
      {"DirectoryIsNotFound",
       {{"sub", kDir}},
       {"sub"},
       Lines({kBanner, "File [sub] not found"}),
       2,
       {}},
      {"EmptyFileGivesNoCandidate",
       {{"e.bin", ""}},
       {"e.bin"},
       Lines({kBanner, "Processed file [e.bin]"}),
       0,
       {}},
      {"HeaderWithoutTrailer",
       {{"h.bin", "xxPATCHxx"}},
       {"h.bin"},
       Lines({kBanner, "Processed file [h.bin]"}),
       0,
       {}},
      {"TrailersBeforeHeaders",
       {{"r.bin", "EOF..EOFPATCH.."}},
       {"r.bin"},
       Lines({kBanner, "Processed file [r.bin]"}),
       0,
       {}},
      {"LowerAndMixedCaseAreNotMarkers",
       {{"c.bin", "patchEOF PaTcHEOF PATCHeof PATCHEoF"}},
       {"c.bin"},
       Lines({kBanner, "Processed file [c.bin]"}),
       0,
       {}},
      {"HeaderCutOffByEndOfFile",
       {{"t.bin", "EOFPATC"}},
       {"t.bin"},
       Lines({kBanner, "Processed file [t.bin]"}),
       0,
       {}},
      {"HeaderDirectlyFollowedByTrailer",
       {{"m.bin", "PATCHEOF"}},
       {"m.bin"},
       Lines({kBanner, "Processed file [m.bin]", "found IPS from 1 to 6"}),
       0,
       {{"m.bin.1to6.ips", "PATCHEOF"}}},
      {"TwoTrailersAfterOneHeader",
       {{"in.bin", kTwentyBytes}},
       {"in.bin"},
       Lines({kBanner, "Processed file [in.bin]", "found IPS from 3 to 12",
              "found IPS from 3 to 18"}),
       0,
       {{"in.bin.3to12.ips", "PATCHwxyzEOF"}, {"in.bin.3to18.ips", "PATCHwxyzEOF123EOF"}}},
      {"InterleavedPairsInOrder",
       {{"i.bin", "PATCHaEOFbPATCHcEOF"}},
       {"i.bin"},
       Lines({kBanner, "Processed file [i.bin]", "found IPS from 1 to 7", "found IPS from 1 to 17",
              "found IPS from 11 to 17"}),
       0,
       {{"i.bin.1to7.ips", "PATCHaEOF"},
        {"i.bin.1to17.ips", "PATCHaEOFbPATCHcEOF"},
        {"i.bin.11to17.ips", "PATCHcEOF"}}},
      {"HeadersBackToBack",
       {{"b.bin", "PATCHPATCHEOF"}},
       {"b.bin"},
       Lines(
           {kBanner, "Processed file [b.bin]", "found IPS from 1 to 11", "found IPS from 6 to 11"}),
       0,
       {{"b.bin.1to11.ips", "PATCHPATCHEOF"}, {"b.bin.6to11.ips", "PATCHEOF"}}},
      {"ZeroAndSubstituteBytesAreKept",
       {{"z.bin", Bytes("\0\x1aPATCH\0\x1a"
                        "EOF\0",
                        13)}},
       {"z.bin"},
       Lines({kBanner, "Processed file [z.bin]", "found IPS from 3 to 10"}),
       0,
       {{"z.bin.3to10.ips", Bytes("PATCH\0\x1a"
                                  "EOF",
                                  10)}}},
      {"CandidatesGoBesideAnInputInADirectory",
       {{"sub", kDir}, {"sub/game.bin", "PATCHEOF"}},
       {"sub/game.bin"},
       Lines({kBanner, "Processed file [game.bin]", "found IPS from 1 to 6"}),
       0,
       {{"sub/game.bin.1to6.ips", "PATCHEOF"}}},
      {"FurtherArgumentsAreIgnored",
       {{"m.bin", "PATCHEOF"}},
       {"m.bin", "missing.bin", "-x"},
       Lines({kBanner, "Processed file [m.bin]", "found IPS from 1 to 6"}),
       0,
       {{"m.bin.1to6.ips", "PATCHEOF"}}},
      {"ExistingCandidateIsOverwrittenNotAppended",
       {{"m.bin", "PATCHEOF"}, {"m.bin.1to6.ips", "old content, longer"}},
       {"m.bin"},
       Lines({kBanner, "Processed file [m.bin]", "found IPS from 1 to 6"}),
       0,
       {{"m.bin.1to6.ips", "PATCHEOF"}}},
      {"InputThatIsACandidateIsCopied",
       {{"p.ips",
         "PATCH\x01\x02\x03"
         "EOF"}},
       {"p.ips"},
       Lines({kBanner, "Processed file [p.ips]", "found IPS from 1 to 9"}),
       0,
       {{"p.ips.1to9.ips",
         "PATCH\x01\x02\x03"
         "EOF"}}},
      {"BracketInPathIsWrittenAsItIs",
       {{"a]b.bin", "PATCHEOF"}},
       {"a]b.bin"},
       Lines({kBanner, "Processed file [a]b.bin]", "found IPS from 1 to 6"}),
       0,
       {{"a]b.bin.1to6.ips", "PATCHEOF"}}},
      {"NamePartFollowsTheLastColon",
       {{"C:game.bin", "PATCHEOF"}},
       {"C:game.bin"},
       Lines({kBanner, "Processed file [game.bin]", "found IPS from 1 to 6"}),
       0,
       {{"C:game.bin.1to6.ips", "PATCHEOF"}}},
      {"NotFoundShowsTheWholePath",
       {},
       {"dir/x.bin"},
       Lines({kBanner, "File [dir/x.bin] not found"}),
       2,
       {}},
  };
}

void PrintTo(const CarveCase& c, std::ostream* os) { *os << c.name; }

class CarveTest : public testing::TestWithParam<CarveCase> {};

TEST_P(CarveTest, OutputStatusAndFiles) {
  const CarveCase& c = GetParam();
  ScratchDir dir;
  for (const auto& [name, bytes] : c.before) {
    if (bytes == kDir) {
      dir.MakeDirectory(name);
    } else {
      dir.Write(name, bytes);
    }
  }
  RunResult result = RunPatchsieve(dir, {c.args});
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.exit_status, c.exit_status);
  EXPECT_EQ(result.err, "");
  Files expected = c.before;
  for (const auto& [name, bytes] : c.created) expected[name] = bytes;
  EXPECT_EQ(dir.Snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(Runs, CarveTest, testing::ValuesIn(CarveCases()),
                         [](const testing::TestParamInfo<CarveCase>& info) {
                           return info.param.name;
                         });

TEST(CarveRun, SecondRunReplacesCandidatesWithTheSameBytes) {
  ScratchDir dir;
  dir.Write("in.bin", kTwentyBytes);
  RunResult first = RunPatchsieve(dir, {{"in.bin"}});
  Files after_first = dir.Snapshot();
  RunResult second = RunPatchsieve(dir, {{"in.bin"}});
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(dir.Snapshot(), after_first);
  EXPECT_EQ(after_first.size(), 3u);
}

// Names are never cut short: a path longer than 255 characters carves under its full name.
TEST(CarveRun, LongPathsAreUsedWhole) {
  ScratchDir dir;
  const std::string folder(200, 'd');
  const std::string file = std::string(100, 'f') + ".bin";
  dir.MakeDirectory(folder);
  dir.Write(folder + "/" + file, "PATCHEOF");
  RunResult result = RunPatchsieve(dir, {{folder + "/" + file}});
  EXPECT_EQ(result.out, Lines({kBanner, "Processed file [" + file + "]", "found IPS from 1 to 6"}));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read(folder + "/" + file + ".1to6.ips"), "PATCHEOF");
}

// Positions past 2^31 are exact: the input is a sparse file of a little over 2 GiB.
TEST(CarveRun, PositionsBeyondTwoGigabytesAreExact) {
  ScratchDir dir;
  const std::uint64_t header_at = (std::uint64_t{1} << 31) - 2;  // 0-based offset
  {
    std::ofstream file(dir.path() / "big.img", std::ios::binary);
    file.seekp(static_cast<std::streamoff>(header_at));
    file << "PATCH"
         << "EOF"
         << "tail";
    ASSERT_TRUE(file.flush());
  }
  RunResult result = RunPatchsieve(dir, {{"big.img"}});
  EXPECT_EQ(result.out, Lines({kBanner, "Processed file [big.img]",
                               "found IPS from 2147483647 to 2147483652"}));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("big.img.2147483647to2147483652.ips"), "PATCHEOF");
}

}  // namespace
