// A candidate is written only into a regular file of its own: never through a link, never
// into the input or the console, never into a FIFO or a device; and the run says why it stops.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "run_program.h"

namespace {

using Files = std::map<std::string, std::string>;

const std::string kBanner = "patchsieve ver [0.0.1] by k0rvo [Den 707]";
const std::string kInput = "m.bin";
const std::string kCandidate = "m.bin.1to6.ips";

std::string RefusedRunOutput() {
  return Lines({kBanner, "Processed file [m.bin]", "found IPS from 1 to 6"}) +
         Report("EInOutError : Access denied");
}

struct RefusedName {
  const char* name;
  void (*prepare)(const ScratchDir& dir);  // puts something at the candidate's name
  const char* why_not_on_windows = nullptr;
};

void PrintTo(const RefusedName& c, std::ostream* os) { *os << c.name; }

class RefusedNameTest : public testing::TestWithParam<RefusedName> {};

// The name is refused before anything is opened for writing or emptied: every file, the
// input first, is as it was.
TEST_P(RefusedNameTest, LeavesEveryFileAsItWas) {
  const RefusedName& c = GetParam();
  if (TargetIsWindows() && c.why_not_on_windows != nullptr) GTEST_SKIP() << c.why_not_on_windows;
  ScratchDir dir;
  dir.Write(kInput, "PATCHEOF");
  dir.Write("other.txt", "someone else's");
  c.prepare(dir);
  const Files before = dir.Snapshot();
  RunResult result = RunPatchsieve(dir, {{kInput}});
  EXPECT_EQ(MaskedReport(result.out), RefusedRunOutput());
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RefusedNameTest,
    testing::Values(
        RefusedName{"LinkToTheInput",
                    [](const ScratchDir& dir) { dir.MakeLink(kCandidate, kInput); }},
        RefusedName{"LinkToAnotherFile",
                    [](const ScratchDir& dir) { dir.MakeLink(kCandidate, "other.txt"); }},
        RefusedName{"DanglingLink",
                    [](const ScratchDir& dir) { dir.MakeLink(kCandidate, "created.txt"); }},
        RefusedName{"LinkToADevice",
                    [](const ScratchDir& dir) { dir.MakeLink(kCandidate, "/dev/null"); }},
        RefusedName{"HardLinkToTheInput",
                    [](const ScratchDir& dir) { dir.MakeHardLink(kCandidate, kInput); }},
        RefusedName{"Fifo", [](const ScratchDir& dir) { dir.MakeFifo(kCandidate); }}),
    [](const testing::TestParamInfo<RefusedName>& info) { return info.param.name; });

// Standard output redirected to the candidate's name keeps what the run printed, the report
// included.
TEST(RefusedName, StandardOutputIsNotOverwritten) {
  ScratchDir dir;
  dir.Write(kInput, "PATCHEOF");
  RunOptions options{{kInput}};
  options.stdout_file = kCandidate;
  RunResult result = RunPatchsieve(dir, options);
  EXPECT_EQ(MaskedReport(result.out), RefusedRunOutput());
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.Snapshot(), (Files{{kInput, "PATCHEOF"}, {kCandidate, result.out}}));
}

}  // namespace
