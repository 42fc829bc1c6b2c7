// SPDX-License-Identifier: MIT
// Runs the built program on prepared directories and compares standard output, the exit
// status and every file left behind, byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "program_words.h"
#include "run_program.h"

namespace {

const std::string kBanner = Banner();
struct CarveCase {
  const char* name;
  Files before;  // files (or "<dir>" for a directory) present before the run
  std::vector<std::string> args;
  std::string out;
  int exit_status;
  Files created;  // files the run must add or replace; nothing else may change
  Platforms platforms = {};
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
       {{"C:game.bin.1to6.ips", "PATCHEOF"}},
       PosixOnly("a Windows file name cannot hold ':'; there C:game.bin is game.bin on drive C")},
      {"NotFoundShowsTheWholePath",
       {},
       {"dir/x.bin"},
       Lines({kBanner, "File [dir/x.bin] not found"}),
       2,
       {}},
      {"WildcardIsNotExpanded",
       {{"a.bin", "PATCHEOF"}},
       {"*.bin"},
       Lines({kBanner, "File [*.bin] not found"}),
       2,
       {}},
      {"SpaceInPathIsKept",
       {{"my game.bin", "PATCHEOF"}},
       {"my game.bin"},
       Lines({kBanner, "Processed file [my game.bin]", "found IPS from 1 to 6"}),
       0,
       {{"my game.bin.1to6.ips", "PATCHEOF"}}},
      {"BackslashSeparatesDirectories",
       {{"sub", kDir}, {"sub/game.bin", "PATCHEOF"}},
       {"sub\\game.bin"},
       Lines({kBanner, "Processed file [game.bin]", "found IPS from 1 to 6"}),
       0,
       {{"sub/game.bin.1to6.ips", "PATCHEOF"}},
       WindowsOnly("on POSIX a backslash is part of a file name, not a separator")},
  };
}

void PrintTo(const CarveCase& c, std::ostream* os) { *os << c.name; }

class CarveTest : public testing::TestWithParam<CarveCase> {};

TEST_P(CarveTest, OutputStatusAndFiles) {
  const CarveCase& c = GetParam();
  if (const char* why = WhyNotHere(c.platforms)) GTEST_SKIP() << why;
  ScratchDir dir;
  MakeFiles(dir, c.before);
  RunResult result = RunPatchsieve(dir, {c.args});
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.exit_status, c.exit_status);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.Snapshot(), Updated(c.before, c.created));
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
  if (TargetIsWindows()) {
    GTEST_SKIP() << "Windows takes file names of at most 259 characters through its ANSI "
                    "functions; CarveFailure.CandidateNamePastTheLimitIsRefused covers that";
  }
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

// Writes a file of the given pieces at their offsets, with holes between them.
bool WriteSparse(const ScratchDir& dir, const std::string& name,
                 std::initializer_list<std::pair<std::uint64_t, std::string>> pieces) {
  std::ofstream file(dir.path() / name, std::ios::binary);
  for (const auto& [offset, bytes] : pieces) {
    file.seekp(static_cast<std::streamoff>(offset));
    file << bytes;
  }
  return static_cast<bool>(file.flush());
}

// Positions past 4 GiB are exact, in the 32-bit Windows program too, which reads the input
// through views: the input is a sparse file of over 5 GiB with a "PATCH" across the 4 GiB
// mark and trailers past it.
TEST(CarveRun, PositionsBeyondFourGigabytesAreExact) {
  ScratchDir dir;
  const std::uint64_t k4GiB = std::uint64_t{1} << 32;
  ASSERT_TRUE(WriteSparse(dir, "big.img",
                          {{k4GiB - 2, "PATCH"},
                           {k4GiB + 4096, "EOF"},
                           {k4GiB + 8192, "EOF"},
                           {5 * (k4GiB / 4), "end"}}));
  RunResult result = RunPatchsieve(dir, {{"big.img"}});
  EXPECT_EQ(result.out,
            Lines({kBanner, "Processed file [big.img]", "found IPS from 4294967295 to 4294971393",
                   "found IPS from 4294967295 to 4294975489"}));
  EXPECT_EQ(result.exit_status, 0);
  const std::string first = "PATCH" + std::string(4096 - 3, '\0') + "EOF";
  EXPECT_EQ(dir.Read("big.img.4294967295to4294971393.ips"), first);
  EXPECT_EQ(dir.Read("big.img.4294967295to4294975489.ips"),
            first + std::string(4096 - 3, '\0') + "EOF");
  auto entries = std::filesystem::directory_iterator(dir.path());
  EXPECT_EQ(std::distance(begin(entries), end(entries)), 3);
}

// The input is read a bounded view at a time, so an address space far smaller than the
// input holds the run; the candidate, larger than a view, is written piece by piece.
TEST(CarveRun, MemoryLimitFarBelowTheInputSizeCarvesIt) {
  if (TargetIsWindows()) GTEST_SKIP() << "the limit is set with setrlimit";
  ScratchDir dir;
  const std::uint64_t size = std::uint64_t{2} << 30;
  const std::uint64_t header = size - (24 << 20);
  ASSERT_TRUE(WriteSparse(dir, "big.img", {{header, "PATCH"}, {size - 3, "EOF"}}));
  RunOptions options{{"big.img"}};
  options.address_space_limit = 512ull << 20;
  RunResult result = RunPatchsieve(dir, options);
  EXPECT_EQ(result.out, Lines({kBanner, "Processed file [big.img]",
                               "found IPS from 2122317825 to 2147483646"}));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("big.img.2122317825to2147483646.ips"),
            "PATCH" + std::string((24 << 20) - 8, '\0') + "EOF");
}

// Output of a shell command, or nullopt when it fails.
std::optional<std::string> CommandOutput(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// A block device reports no size of its own through stat: its length is the device's size.
// The device is a loop device over a scratch file, reached through a link beside it so that
// the candidates land in the scratch directory too.
TEST(CarveRun, BlockDeviceIsCarvedToItsSize) {
  if (TargetIsWindows()) GTEST_SKIP() << "loop devices are Linux's";
  if (::geteuid() != 0) GTEST_SKIP() << "setting up a loop device needs root";
  ScratchDir dir;
  std::string image(std::size_t{64} * 1024, '\0');
  image.replace(100, 5, "PATCH");
  image.replace(200, 3, "EOF");
  image.replace(image.size() - 3, 3, "EOF");  // the trailer ends at the device's last byte
  dir.Write("disk.img", image);
  std::optional<std::string> device = CommandOutput(
      "losetup --find --show '" + (dir.path() / "disk.img").string() + "' 2>/dev/null");
  if (!device) GTEST_SKIP() << "no loop device could be set up here";
  device->erase(device->find_last_not_of('\n') + 1);
  std::filesystem::create_symlink(*device, dir.path() / "disk");
  RunResult result = RunPatchsieve(dir, {{"disk"}});
  (void)CommandOutput("losetup --detach '" + *device + "'");
  EXPECT_EQ(result.out, Lines({kBanner, "Processed file [disk]", "found IPS from 101 to 201",
                               "found IPS from 101 to 65534"}));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("disk.101to201.ips"), image.substr(100, 103));
  EXPECT_EQ(dir.Read("disk.101to65534.ips"), image.substr(100));
}

// A FIFO or a pipe is read to its end first, then carved as a file is; the candidates go
// beside the path as given. Two megabytes, so the bytes come in more than one piece.
TEST(CarveRun, FifoAndPipeInputsAreReadToTheirEnd) {
  if (TargetIsWindows()) {
    GTEST_SKIP() << "Windows has no FIFOs among its files and no /dev/stdin; "
                    "ViewedInput.ReadsANamedPipeToItsEnd covers its named pipes";
  }
  const std::string filler(std::size_t{2} << 20, '\0');
  const std::string feed = "xPATCHab" + filler + "EOFyEOF";
  const std::string end = std::to_string(9 + filler.size());
  const Files candidates = {
      {"dump.bin.2to" + end + ".ips", feed.substr(1, feed.size() - 5)},
      {"dump.bin.2to" + std::to_string(13 + filler.size()) + ".ips", feed.substr(1)}};
  const std::string out = Lines({kBanner, "Processed file [dump.bin]", "found IPS from 2 to " + end,
                                 "found IPS from 2 to " + std::to_string(13 + filler.size())});
  {
    SCOPED_TRACE("FIFO");
    ScratchDir dir;
    dir.MakeFifo("dump.bin");
    FifoWriter writer(dir.path() / "dump.bin", feed);
    RunResult result = RunPatchsieve(dir, {{"dump.bin"}});
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.Snapshot(), Updated({{"dump.bin", "<fifo>"}}, candidates));
  }
  {
    SCOPED_TRACE("standard input, a pipe");
    ScratchDir dir;
    dir.MakeLink("dump.bin", "/dev/stdin");
    RunOptions options{{"dump.bin"}};
    options.stdin_bytes = "xPATCHabEOFyEOF";
    RunResult result = RunPatchsieve(dir, options);
    EXPECT_EQ(result.out, Lines({kBanner, "Processed file [dump.bin]", "found IPS from 2 to 9",
                                 "found IPS from 2 to 13"}));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.Snapshot(), (Files{{"dump.bin", "<link to /dev/stdin>"},
                                     {"dump.bin.2to9.ips", "PATCHabEOF"},
                                     {"dump.bin.2to13.ips", "PATCHabEOFyEOF"}}));
  }
}

// A writer that is at the FIFO at path before any reader: it tries to open it for writing
// over and over, so that it gets in the moment a reader has opened it, writes bytes and closes
// it at once. It gives up after a few seconds without a reader.
class EagerFifoWriter {
 public:
  EagerFifoWriter(std::filesystem::path path, std::string bytes)
      : thread_([path = std::move(path), bytes = std::move(bytes)] {
          // A reader gone early fails the write here, not the whole suite.
          sigset_t pipe_signal;
          sigemptyset(&pipe_signal);
          sigaddset(&pipe_signal, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          int fd = -1;
          while (fd < 0 && std::chrono::steady_clock::now() < give_up) {
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          }
          if (fd < 0) return;
          for (std::string_view rest = bytes; !rest.empty();) {
            ssize_t written = ::write(fd, rest.data(), rest.size());
            if (written <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(written));
          }
          ::close(fd);
        }) {}
  ~EagerFifoWriter() { thread_.join(); }
  EagerFifoWriter(const EagerFifoWriter&) = delete;
  EagerFifoWriter& operator=(const EagerFifoWriter&) = delete;

 private:
  std::thread thread_;
};

// A FIFO whose writer is waiting when the run opens it: the writer may write and close at
// once, and the run must have kept its end open throughout to get those bytes. Whether the
// writer gets in between depends on scheduling, so each program reads such a FIFO many times;
// a run that waits on for a writer that has come and gone is killed after a while.
struct WaitingWriterCase {
  const char* name;
  Program program;
  std::string bytes;
  std::string out;
  Files created;
};

void PrintTo(const WaitingWriterCase& c, std::ostream* os) { *os << c.name; }

class WaitingWriterTest : public testing::TestWithParam<WaitingWriterCase> {};

TEST_P(WaitingWriterTest, FifoLosesNothing) {
  if (TargetIsWindows()) GTEST_SKIP() << "Windows has no FIFOs among its files";
  const WaitingWriterCase& c = GetParam();
  constexpr int kRuns = 100;
  for (int run = 0; run < kRuns && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDir dir;
    dir.MakeFifo("q");
    EagerFifoWriter writer(dir.path() / "q", c.bytes);
    RunOptions options{{"q"}};
    options.program = c.program;
    options.time_limit = std::chrono::seconds(5);
    const RunResult result = RunPatchsieve(dir, options);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.signal, 0) << "the run waited on and was killed";
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.Snapshot(), Updated({{"q", "<fifo>"}}, c.created));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WaitingWriterTest,
    testing::Values(
        WaitingWriterCase{"Carve",
                          Program::kPatchsieve,
                          "xPATCHabEOF",
                          Lines({kBanner, "Processed file [q]", "found IPS from 2 to 9"}),
                          {{"q.2to9.ips", "PATCHabEOF"}}},
        WaitingWriterCase{"Check",
                          Program::kCheck,
                          "PATCHEOF",
                          Lines({"q: patch, 0 records (0 run-length), 0 bytes written"}),
                          {}}),
    [](const testing::TestParamInfo<WaitingWriterCase>& info) { return info.param.name; });

// Standard output a non-blocking pipe that is full time and again: the run waits each time
// until the pipe takes more, and loses nothing.
TEST(CarveRun, NonBlockingStandardOutputThatFillsUpWaits) {
  constexpr int kTrailers = 2000;
  std::string input = "PATCH";
  std::vector<std::string> lines = {kBanner, "Processed file [in.bin]"};
  for (int i = 0; i < kTrailers; ++i) {
    lines.push_back("found IPS from 1 to " + std::to_string(input.size() + 1));
    input += "EOF";
  }
  ScratchDir dir;
  dir.Write("in.bin", input);
  RunOptions options{{"in.bin"}};
  options.slow_nonblocking_stdout = true;
  RunResult result = RunPatchsieve(dir, options);
  std::string out;
  for (const std::string& line : lines) out += line + LineEnd();
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.Snapshot().size(), 1u + kTrailers);
  EXPECT_EQ(dir.Read("in.bin.1to" + std::to_string(input.size() - 2) + ".ips"), input);
}

struct FailureCase {
  const char* name;
  Files before;
  std::vector<std::string> read_only;  // files of before that nobody may write
  std::vector<std::string> args;
  std::string out;  // as MaskedReport leaves it
  Files created;
};

std::vector<FailureCase> FailureCases() {
  const std::string one_candidate =
      Lines({kBanner, "Processed file [m.bin]", "found IPS from 1 to 6"});
  return {
      {"DirectoryInPlaceOfCandidate",
       {{"m.bin", "PATCHEOF"}, {"m.bin.1to6.ips", kDir}},
       {},
       {"m.bin"},
       one_candidate + Report("EInOutError : Access denied"),
       {}},
      {"ReadOnlyCandidateIsNotReplaced",
       {{"m.bin", "PATCHEOF"}, {"m.bin.1to6.ips", "old"}},
       {"m.bin.1to6.ips"},
       {"m.bin"},
       one_candidate + Report("EInOutError : Access denied"),
       {}},
      {"CandidatesBeforeTheFailureAreKept",
       {{"in.bin", kTwentyBytes}, {"in.bin.3to18.ips", kDir}},
       {},
       {"in.bin"},
       Lines({kBanner, "Processed file [in.bin]", "found IPS from 3 to 12",
              "found IPS from 3 to 18"}) +
           Report("EInOutError : Access denied"),
       {{"in.bin.3to12.ips", "PATCHwxyzEOF"}}},
  };
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CarveFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(CarveFailureTest, ReportStatusAndFiles) {
  const FailureCase& c = GetParam();
  if (std::string why = WhyPermissionBitsCannotBind(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  MakeFiles(dir, c.before);
  for (const std::string& name : c.read_only) dir.MakeReadOnly(name);
  RunOptions options{c.args};
  // Permission bits, and so the read-only attribute under Wine, bind the superuser only
  // once it gives up its privileges.
  options.drop_privileges = true;
  dir.OpenToAll();
  RunResult result = RunPatchsieve(dir, options);
  EXPECT_EQ(MaskedReport(result.out), c.out);
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.Snapshot(), Updated(c.before, c.created));
}

INSTANTIATE_TEST_SUITE_P(Runs, CarveFailureTest, testing::ValuesIn(FailureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return info.param.name;
                         });

// A console that takes nothing gets the report on standard error instead.
TEST(ConsoleFailure, ReportGoesToStandardError) {
  for (StdoutKind kind : {StdoutKind::kClosedPipe, StdoutKind::kDeviceFull}) {
    SCOPED_TRACE(kind == StdoutKind::kClosedPipe ? "closed pipe" : "/dev/full");
    ScratchDir dir;
    dir.Write("m.bin", "PATCHEOF");
    RunOptions options{{"m.bin"}};
    options.stdout_kind = kind;
    RunResult result = RunPatchsieve(dir, options);
    EXPECT_EQ(MaskedReport(result.err), Report("EInOutError : Disk Full"));
    EXPECT_EQ(result.exit_status, 217);
    EXPECT_EQ(dir.Snapshot(), (Files{{"m.bin", "PATCHEOF"}}));
  }
}

// Windows' ANSI file functions take names of at most 259 characters, and a candidate's
// name is longer than its input's: such a candidate fails rather than land under a cut name.
TEST(CarveFailure, CandidateNamePastTheLimitIsRefused) {
  if (!TargetIsWindows()) {
    GTEST_SKIP()
        << "POSIX takes names of up to 4096 bytes; CarveRun.LongPathsAreUsedWhole covers them";
  }
  ScratchDir dir;
  // An absolute path of 255 characters, 257 with the drive letter that Wine puts before it.
  const std::string folder = dir.path().string() + "/";
  const std::string name = std::string(255 - folder.size() - 4, 'n') + ".bin";
  dir.Write(name, "PATCHEOF");
  RunResult result = RunPatchsieve(dir, {{folder + name}});
  EXPECT_EQ(MaskedReport(result.out),
            Lines({kBanner, "Processed file [" + name + "]", "found IPS from 1 to 6"}) +
                Report("Exception : Unknown Run-Time error : 206"));
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_EQ(dir.Snapshot(), (Files{{name, "PATCHEOF"}}));
}

}  // namespace
