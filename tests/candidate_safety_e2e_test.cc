// SPDX-License-Identifier: MIT
// A candidate is written only into a regular file of its own: never through a link, never
// into the input or the console, never into a FIFO or a device; and the run says why it stops.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "program_words.h"
#include "run_program.h"

namespace {

using Files = std::map<std::string, std::string>;

const std::string kBanner = Banner();
const std::string kInput = "m.bin";
const std::string kCandidate = "m.bin.1to6.ips";

std::string RefusedRunOutput() {
  return Lines({kBanner, "Processed file [m.bin]", "found IPS from 1 to 6"}) +
         Report("EInOutError : Access denied");
}

// Under Wine a link is refused only for what it points to: the input, a device, no regular file.
const char* const kWineFollowsLinks =
    "Wine 8 shows a POSIX symbolic link to a Windows program as the file it points to, not "
    "as a reparse point, and makes no Windows symbolic links; Windows refuses a reparse point "
    "at the name, which this emulator cannot show";

struct RefusedName {
  const char* name;
  void (*prepare)(const ScratchDir& dir, const std::string& candidate);  // puts it at the name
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
  c.prepare(dir, kCandidate);
  const Files before = dir.Snapshot();
  RunResult result = RunPatchsieve(dir, {{kInput}});
  EXPECT_EQ(MaskedReport(result.out), RefusedRunOutput());
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.Snapshot(), before);
}

// The same name refused when the candidate before it replaced an earlier one, which a run over
// earlier candidates does for every name: only that candidate is written again.
TEST_P(RefusedNameTest, AfterACandidateThatReplacedAnEarlierOne) {
  const RefusedName& c = GetParam();
  if (TargetIsWindows() && c.why_not_on_windows != nullptr) GTEST_SKIP() << c.why_not_on_windows;
  ScratchDir dir;
  dir.Write(kInput, "PATCHEOFEOF");
  dir.Write("other.txt", "someone else's");
  dir.Write(kCandidate, "an earlier, longer candidate");
  c.prepare(dir, "m.bin.1to9.ips");
  const Files before = dir.Snapshot();
  RunResult result = RunPatchsieve(dir, {{kInput}});
  EXPECT_EQ(MaskedReport(result.out), Lines({kBanner, "Processed file [m.bin]",
                                             "found IPS from 1 to 6", "found IPS from 1 to 9"}) +
                                          Report("EInOutError : Access denied"));
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.Snapshot(), Updated(before, {{kCandidate, "PATCHEOF"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RefusedNameTest,
    testing::Values(RefusedName{"LinkToTheInput",
                                [](const ScratchDir& dir, const std::string& candidate) {
                                  dir.MakeLink(candidate, kInput);
                                }},
                    RefusedName{"LinkToAnotherFile",
                                [](const ScratchDir& dir, const std::string& candidate) {
                                  dir.MakeLink(candidate, "other.txt");
                                },
                                kWineFollowsLinks},
                    RefusedName{"DanglingLink",
                                [](const ScratchDir& dir, const std::string& candidate) {
                                  dir.MakeLink(candidate, "created.txt");
                                },
                                kWineFollowsLinks},
                    RefusedName{"LinkToADevice",
                                [](const ScratchDir& dir, const std::string& candidate) {
                                  dir.MakeLink(candidate, "/dev/null");
                                }},
                    RefusedName{"HardLinkToTheInput",
                                [](const ScratchDir& dir, const std::string& candidate) {
                                  dir.MakeHardLink(candidate, kInput);
                                }},
                    RefusedName{"Fifo",
                                [](const ScratchDir& dir, const std::string& candidate) {
                                  dir.MakeFifo(candidate);
                                }}),
    [](const testing::TestParamInfo<RefusedName>& info) { return info.param.name; });

// A FIFO at the name that a reader holds open would take a writer: it is refused without ever
// being opened, which the reader would see as a writer come and gone. Both where the name is
// the first tried and where it follows one that was taken.
TEST(RefusedName, FifoWithAReaderIsNeverOpened) {
  if (TargetIsWindows()) GTEST_SKIP() << "Windows programs under Wine do not open POSIX FIFOs";
  const struct {
    const char* where;
    std::string input;
    Files earlier;
    std::string fifo;
    std::string out;
  } cases[] = {
      {"first name", "PATCHEOF", {}, kCandidate, RefusedRunOutput()},
      {"after a taken name",
       "PATCHEOFEOF",
       {{kCandidate, "earlier"}},
       "m.bin.1to9.ips",
       Lines(
           {kBanner, "Processed file [m.bin]", "found IPS from 1 to 6", "found IPS from 1 to 9"}) +
           Report("EInOutError : Access denied")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ScratchDir dir;
    dir.Write(kInput, c.input);
    MakeFiles(dir, c.earlier);
    dir.MakeFifo(c.fifo);
    const int reader = ::open((dir.path() / c.fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    RunResult result = RunPatchsieve(dir, {{kInput}});
    // Linux reports a hang-up to a reader that opened first only once a writer has been there.
    struct pollfd seen = {reader, POLLIN, 0};
    ASSERT_GE(::poll(&seen, 1, 0), 0);
    ::close(reader);
    EXPECT_EQ(seen.revents & POLLHUP, 0) << "a writer opened the FIFO";
    EXPECT_EQ(MaskedReport(result.out), c.out);
    EXPECT_EQ(result.exit_status, 217);
  }
}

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

// Writes a sparse input of one candidate of size bytes.
void WriteOneBigCandidate(const ScratchDir& dir, const std::string& name, std::uint64_t size) {
  std::ofstream file(dir.path() / name, std::ios::binary);
  file << "PATCH";
  file.seekp(static_cast<std::streamoff>(size - 3));
  file << "EOF";
  ASSERT_TRUE(file.flush());
}

// An interruption while a candidate is written removes it, then ends the run by the same
// signal. The candidate is large enough to take a good part of a second to write, so the
// signal, sent as soon as the file exists, mostly lands while it is being written; a run that
// wrote it whole first, on a busy machine, was not interrupted at all and is tried again.
TEST(Interruption, RemovesTheCandidateBeingWritten) {
  if (TargetIsWindows()) {
    GTEST_SKIP() << "Windows is interrupted by Ctrl-C, which Wine 8 does not hand to a program "
                    "whose console is not its own";
  }
  constexpr std::uint64_t kSize = std::uint64_t{256} << 20;
  const std::string name = "big.bin.1to" + std::to_string(kSize - 2) + ".ips";
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
      ScratchDir dir;
      WriteOneBigCandidate(dir, "big.bin", kSize);
      RunOptions options{{"big.bin"}};
      options.interrupt_when_created = name;
      options.interrupt_signal = signal;
      RunResult result = RunPatchsieve(dir, options);
      EXPECT_EQ(result.out, Lines({kBanner, "Processed file [big.bin]",
                                   "found IPS from 1 to " + std::to_string(kSize - 2)}));
      if (result.signal == 0 && result.exit_status == 0) {
        EXPECT_EQ(std::filesystem::file_size(dir.path() / name), kSize);  // whole, then
        continue;
      }
      interrupted = true;
      EXPECT_EQ(result.signal, signal);
      EXPECT_EQ(result.exit_status, -1);
      EXPECT_FALSE(std::filesystem::exists(dir.path() / name));
      EXPECT_EQ(std::filesystem::file_size(dir.path() / "big.bin"), kSize);
    }
    EXPECT_TRUE(interrupted) << "every run wrote its candidate before the signal came";
  }
}

}  // namespace
