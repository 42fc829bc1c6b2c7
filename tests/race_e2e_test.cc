// SPDX-License-Identifier: MIT
// Both programs while another process changes their files: an input cut or rewritten under the
// run, a folder swapped for a link, another run writing the same name, an interruption at any
// moment. Each run either does its job with the files as they were, or says what changed under
// it and leaves nothing half written. What depends on timing runs a bounded number of times.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ips_bytes.h"
#include "program_words.h"
#include "run_program.h"

namespace {

const std::string kBanner = Banner();

std::string CheckProblem(const std::string& path, const std::string& reason) {
  return Lines({"patchsieve-check: " + path + ": " + reason});
}

// A patch of count records of 65535 bytes of fill each.
std::string LargePatch(int count, char fill) {
  std::string records;
  for (int i = 0; i < count; ++i)
    records += Record(static_cast<std::uint32_t>(i) << 4, std::string(65535, fill));
  return Patch(records);
}

// The names in dir, below it too, without their bytes: files of many megabytes are compared
// apart, so that a failure does not print them.
std::set<std::string> NamesIn(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : dir.Snapshot()) names.insert(name);
  return names;
}

// Cuts the file at path to size once, as soon as anything but the names in kept shows in dir.
class CutOnFirstFile {
 public:
  CutOnFirstFile(const ScratchDir& dir, std::set<std::string> kept, std::string path,
                 std::uint64_t size)
      : dir_(dir), kept_(std::move(kept)), path_(std::move(path)), size_(size) {}
  bool operator()(int) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (kept_.count(entry.path().filename().string()) != 0) continue;
      EXPECT_EQ(::truncate(dir_.PathOf(path_).c_str(), static_cast<off_t>(size_)), 0);
      return true;
    }
    return false;
  }

 private:
  const ScratchDir& dir_;
  std::set<std::string> kept_;
  std::string path_;
  std::uint64_t size_;
};

// An input cut while a patch of 64 MiB is written from it is a failed read of the input, in
// the words a cut during the scan gets; neither the patch nor the file it was being written
// into is left. A run that wrote the whole patch before the cut kept it whole.
TEST(InputCut, WhileAPatchIsWrittenNothingIsLeft) {
  if (TargetIsWindows()) GTEST_SKIP() << "a file mapped on Windows cannot be cut";
  const std::string patch = LargePatch(1024, 'c');
  // Its terminator's "E" lies at 2 + size - 3, which counted from 1 is size.
  const std::string end = std::to_string(patch.size());
  const std::string name = "in.bin.3to" + end + ".ips";
  int cut_seen = 0;
  for (int run = 0; run < 5 && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDir dir;
    dir.Write("in.bin", "ab" + patch + "zz");
    RunOptions options{{"--find", "--write", "in.bin"}};
    options.program = Program::kCheck;
    options.meanwhile = CutOnFirstFile(dir, {"in.bin"}, "in.bin", 1 << 20);
    const RunResult result = RunPatchsieve(dir, options);
    std::string line = "found patch from 3 to ";
    line.append(end).append(": 1024 records, ").append(end).append(" bytes");
    EXPECT_EQ(result.out, Lines({line}));
    EXPECT_EQ(result.signal, 0);
    if (result.exit_status == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(NamesIn(dir), (std::set<std::string>{"in.bin", name}));
      EXPECT_TRUE(dir.Read(name) == patch) << "the patch written is not the one found";
    } else {
      ++cut_seen;
      EXPECT_EQ(result.err, CheckProblem("in.bin", "The file ended before its reported size"));
      EXPECT_EQ(result.exit_status, 2);
      EXPECT_EQ(NamesIn(dir), (std::set<std::string>{"in.bin"}));
    }
  }
  RecordProperty("runs_cut_while_writing", cut_seen);
}

// A file cut while it is checked is a failed read of that file: it gets its line on standard
// error, and the files after it are still checked. The file is 192 MiB of one-byte records, so
// that its walk takes a while; cut before it is opened, it is simply not a patch.
TEST(InputCut, FileCutWhileCheckedIsNamedAndTheOthersChecked) {
  std::string records;
  for (std::uint32_t i = 0; i < (1u << 16); ++i) records += Record(i, "r");
  std::string big = "PATCH";
  for (int i = 0; i < 512; ++i) big += records;
  big += "EOF";
  const std::string small_line = "small.ips: patch, 0 records (0 run-length), 0 bytes written";
  const std::uint64_t half = big.size() / 2;
  for (int run = 0; run < 3 && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDir dir;
    dir.Write("big.ips", big);
    dir.Write("small.ips", "PATCHEOF");
    RunOptions options{{"big.ips", "small.ips"}};
    options.program = Program::kCheck;
    const auto start = std::chrono::steady_clock::now();
    options.meanwhile = [&](int) {
      if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50)) return false;
      EXPECT_EQ(::truncate(dir.PathOf("big.ips").c_str(), static_cast<off_t>(half)), 0);
      return true;
    };
    const RunResult result = RunPatchsieve(dir, options);
    EXPECT_EQ(result.signal, 0);
    if (result.exit_status == 1) {  // cut before it was opened
      EXPECT_EQ(SplitLines(result.out).size(), 2u) << result.out;
      EXPECT_TRUE(result.out.starts_with("big.ips: not a patch: ")) << result.out;
      EXPECT_TRUE(result.out.ends_with(Lines({small_line}))) << result.out;
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.out, Lines({small_line}));
      EXPECT_EQ(result.err, CheckProblem("big.ips", "The file ended before its reported size"));
      EXPECT_EQ(result.exit_status, 2);
    }
  }
}

// The files in folder, and those the process has open there, named or not (a file with no name
// is open as /proc/PROCESS/fd/N, where the system tells it), but for those named in kept.
std::vector<std::filesystem::path> FilesWrittenInto(const std::filesystem::path& folder,
                                                    int process,
                                                    const std::set<std::string>& kept = {}) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (kept.count(entry.path().filename().string()) == 0) files.push_back(entry);
  }
  std::error_code none;
  const std::filesystem::path open = "/proc/" + std::to_string(process) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(open, none)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry, none);
    if (!none && target.parent_path() == folder && kept.count(target.filename().string()) == 0) {
      files.push_back(entry);
    }
  }
  return files;
}

// Two runs writing the same name in one output folder at once: what the name holds afterwards
// is one of the two patches, whole, never records of both. Each input has its patch of 64 MiB at
// the same place, so both are written under the same name; the first run is held up partway
// through writing it while the second writes its own whole, then goes on. A first run that had
// written all of it by then is tried again, a few times.
TEST(SharedOutputFolder, TwoRunsWritingOneNameLeaveOneOfThePatches) {
  const std::string first = LargePatch(1024, '1');
  const std::string second = LargePatch(1024, '2');
  const std::string name = "out/in.bin.1to" + std::to_string(first.size() - 2) + ".ips";
  bool held_partway = false;
  for (int run = 0; run < 5 && !held_partway && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDir dir;
    dir.MakeDirectory("one");
    dir.MakeDirectory("two");
    dir.Write("one/in.bin", first);
    dir.Write("two/in.bin", second);
    RunOptions options{{"--find", "--write", "-o", "out", "one/in.bin"}};
    options.program = Program::kCheck;
    RunResult other;
    options.meanwhile = [&](int process) {
      // Whatever file the first run writes into, once it holds some of the patch.
      const std::filesystem::path out = dir.path() / "out";
      if (!std::filesystem::exists(out)) return false;
      for (const std::filesystem::path& file : FilesWrittenInto(out, process)) {
        std::error_code unknown;
        if (std::filesystem::file_size(file, unknown) < first.size() / 8 || unknown) continue;
        EXPECT_EQ(::kill(process, SIGSTOP), 0);
        held_partway = std::filesystem::file_size(file) < first.size();
        RunOptions second_run{{"--find", "--write", "-o", "out", "two/in.bin"}};
        second_run.program = Program::kCheck;
        other = RunPatchsieve(dir, second_run);
        EXPECT_EQ(::kill(process, SIGCONT), 0);
        return true;
      }
      return false;
    };
    const RunResult result = RunPatchsieve(dir, options);
    for (const RunResult* each : {&result, static_cast<const RunResult*>(&other)}) {
      EXPECT_EQ(each->err, "");
      EXPECT_EQ(each->exit_status, 0);
    }
    EXPECT_EQ(NamesIn(dir),
              (std::set<std::string>{"one", "one/in.bin", "out", name, "two", "two/in.bin"}));
    const std::string written = dir.Read(name);
    EXPECT_TRUE(written == first || written == second) << "the file holds neither patch whole";
  }
  EXPECT_TRUE(held_partway) << "the first run was never held up before it had written its patch";
}

// True when name is one of a replacement's temporary files, .patchsieve-<process>-<n>.part.
bool IsPartName(const std::string& name) {
  return std::regex_match(name, std::regex(R"(\.patchsieve-[0-9]+-[0-9]+\.part)"));
}

struct KillCase {
  const char* name;
  bool refuse_unnamed;  // the run meets a file system that makes no files with no name
  Platforms platforms;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledOutrightTest : public testing::TestWithParam<KillCase> {};

// A --write killed outright (SIGKILL) while it writes a patch of 64 MiB: where the system makes
// files with no name, nothing of it is left; where it makes none, and on Windows, the file is
// named from the start and left, and the next run that writes into the folder removes it. Each
// run is killed as soon as it has a file open there; one that has its patch whole by then is
// tried again.
TEST_P(KilledOutrightTest, NothingIsLeftOnceTheNextRunHasWritten) {
  const KillCase& c = GetParam();
  if (const char* why = WhyNotHere(c.platforms)) GTEST_SKIP() << why;
  const bool named = c.refuse_unnamed || TargetIsWindows();
  const std::string patch = LargePatch(1024, 'k');
  const std::string end = std::to_string(patch.size() - 2);
  const std::string name = "in.bin.1to" + end + ".ips";
  RunOptions options = CheckRun({"--find", "--write", "in.bin"});
  if (c.refuse_unnamed) {
    options.environment = Preloading(PATCHSIEVE_OPEN_HOOKS);
    options.environment.emplace_back("PATCHSIEVE_REFUSE_UNNAMED=1");
  }
  bool killed = false;
  for (int run = 0; run < 5 && !killed && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDir dir;
    dir.Write("in.bin", patch);
    RunOptions killed_run = options;
    killed_run.meanwhile = [&](int process) {
      if (FilesWrittenInto(dir.path(), process, {"in.bin"}).empty()) return false;
      EXPECT_EQ(::kill(process, SIGKILL), 0);
      return true;
    };
    const RunResult result = RunPatchsieve(dir, killed_run);
    std::set<std::string> left = NamesIn(dir);
    left.erase("in.bin");
    if (result.signal != SIGKILL || left.count(name) != 0) {
      EXPECT_TRUE(left.count(name) == 0 || dir.Read(name) == patch) << "a patch left cut";
      continue;  // the patch was whole before the kill
    }
    killed = true;
    if (named) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(IsPartName(*left.begin())) << *left.begin();
    } else {
      EXPECT_EQ(left, std::set<std::string>{});
    }
    const RunResult rerun = RunPatchsieve(dir, options);
    EXPECT_EQ(rerun.out, Lines({"found patch from 1 to " + end + ": 1024 records, " +
                                std::to_string(patch.size()) + " bytes"}));
    EXPECT_EQ(rerun.err, "");
    EXPECT_EQ(rerun.exit_status, 0);
    EXPECT_EQ(NamesIn(dir), (std::set<std::string>{"in.bin", name}));
    EXPECT_TRUE(dir.Read(name) == patch) << "the patch written is not the one found";
  }
  EXPECT_TRUE(killed) << "every run had its patch whole before it was killed";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, KilledOutrightTest,
    testing::Values(KillCase{"FilesWithNoName", false, {}},
                    KillCase{"NamedFiles", true,
                             PosixOnly("files with no name are refused by a preloaded library")}),
    [](const testing::TestParamInfo<KillCase>& info) { return info.param.name; });

// A run that writes into a folder removes what runs killed outright left there: a regular file
// named as a replacement's temporary file, of a process that no longer runs. What may still be
// written, or is not one, is left as it is: a part of a process that runs, or locked by the run
// that writes it (another machine's, whose process id means nothing here), a link or a folder of
// that name, names of other shapes; and a run that writes nothing removes nothing.
TEST(StaleParts, ARunThatWritesRemovesOnlyWhatKilledRunsLeft) {
  // No process has this id: past Linux's largest, and no multiple of 4 as Windows' are.
  const std::string gone = "99999999";
  const Files removed = {{".patchsieve-" + gone + "-0.part", "half a patch"},
                         {".patchsieve-" + gone + "-17.part", ""}};
  Files kept = {{"in.bin", "PATCHEOF"},
                {".patchsieve-" + gone + "-2.part", kDir},
                {".patchsieve-" + gone + ".part", "another shape"},
                {".patchsieve-x-1.part", "another shape"},
                {"patchsieve-" + gone + "-3.part", "another shape"},
                {".patchsieve-" + gone + "-4.part.old", "another shape"}};
  const bool posix = !TargetIsWindows();
  if (posix) {
    // The harness's own id, as Linux tells it; Windows numbers its processes apart.
    kept[".patchsieve-" + std::to_string(::getpid()) + "-0.part"] = "a run's";
    kept[".patchsieve-99999998-0.part"] = "locked";
    kept["keep"] = "the link's target";
  }
  ScratchDir dir;
  MakeFiles(dir, kept);
  MakeFiles(dir, removed);
  int locked = -1;
  if (posix) {
    dir.MakeLink(".patchsieve-" + gone + "-1.part", "keep");
    locked = ::open(dir.PathOf(".patchsieve-99999998-0.part").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);
  }
  const Files before = dir.Snapshot();
  const RunResult listed = RunPatchsieve(dir, CheckRun({"--find", "in.bin"}));
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(dir.Snapshot(), before);
  const RunResult result = RunPatchsieve(dir, CheckRun({"--find", "--write", "in.bin"}));
  if (locked >= 0) ::close(locked);
  EXPECT_EQ(result.out, Lines({"found patch from 1 to 6: 0 records, 8 bytes"}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  Files left = before;
  for (const auto& [name, bytes] : removed) left.erase(name);
  left["in.bin.1to6.ips"] = "PATCHEOF";
  EXPECT_EQ(dir.Snapshot(), left);
}

// An interruption at any moment of a run that writes many small candidates removes the one being
// written, also one that is being created, and leaves every other whole: no file is left empty
// or cut short. Each run is interrupted at another moment, as soon as one of its candidates
// shows, while it goes on writing others.
TEST(Interruption, NeverLeavesAFileEmptyOrCut) {
  if (TargetIsWindows()) {
    GTEST_SKIP() << "Windows is interrupted by Ctrl-C, which Wine 8 does not hand to a program "
                    "whose console is not its own";
  }
  constexpr int kTrailers = 4000;
  std::string input = "PATCH";
  Files candidates;
  for (int i = 0; i < kTrailers; ++i) {
    const std::string end = std::to_string(input.size() + 1);
    input += "EOF";
    candidates["in.bin.1to" + end + ".ips"] = input;
  }
  for (int run = 0; run < 40 && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDir dir;
    dir.Write("in.bin", input);
    RunOptions options{{"in.bin"}};
    options.interrupt_when_created =
        "in.bin.1to" + std::to_string(6 + 3 * (50 * run % 1000)) + ".ips";
    options.interrupt_signal = std::vector<int>{SIGINT, SIGTERM, SIGHUP}[run % 3];
    const RunResult result = RunPatchsieve(dir, options);
    EXPECT_EQ(result.signal, options.interrupt_signal);
    for (const auto& [name, bytes] : dir.Snapshot()) {
      if (name == "in.bin") continue;
      const auto candidate = candidates.find(name);
      ASSERT_NE(candidate, candidates.end()) << name;
      EXPECT_TRUE(bytes == candidate->second)
          << name << " holds " << bytes.size() << " bytes of " << candidate->second.size();
    }
  }
}

// A marker changed and changed back, over and over, while a candidate of 16 MiB is copied: a
// candidate kept holds its "PATCH" and "EOF", as the scan found them; a change seen is a failed
// read. A thread of the test flips the "EOF" at the end to "XOF" and back as fast as it can; a
// change that comes and goes between two reads of the input is rare, so the run is repeated.
TEST(MarkerChange, ACandidateKeptHoldsItsMarkers) {
  if (TargetIsWindows()) GTEST_SKIP() << "the input is rewritten with pwrite while it is mapped";
  constexpr std::uint64_t kSize = std::uint64_t{16} << 20;
  const std::string end = std::to_string(kSize - 2);
  const std::string name = "in.bin.1to" + end + ".ips";
  const std::string found =
      Lines({kBanner, "Processed file [in.bin]", "found IPS from 1 to " + end});
  int kept = 0;
  for (int run = 0; run < 100 && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDir dir;
    dir.WriteSparse("in.bin", kSize, {{0, "PATCH"}, {kSize - 3, "EOF"}});
    const int input = ::open(dir.PathOf("in.bin").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    std::atomic<bool> done{false};
    std::thread flipper([&] {
      for (bool changed = true; !done; changed = !changed) {
        if (::pwrite(input, changed ? "X" : "E", 1, static_cast<off_t>(kSize - 3)) != 1) return;
      }
    });
    const RunResult result = RunPatchsieve(dir, {{"in.bin"}});
    done = true;
    flipper.join();
    ::close(input);
    EXPECT_EQ(result.signal, 0);
    if (result.exit_status == 217) {
      EXPECT_EQ(MaskedReport(result.out), found + Report("EInOutError : Read past end of file"));
    } else if (result.out == found) {
      ++kept;
      EXPECT_EQ(result.exit_status, 0);
      const std::string candidate = dir.Read(name);
      EXPECT_TRUE(candidate.size() == kSize && candidate.starts_with("PATCH") &&
                  candidate.ends_with("EOF"))
          << "the candidate kept ends with " << candidate.substr(candidate.size() - 3);
    } else {  // the scan saw "XOF"
      EXPECT_EQ(result.out, Lines({kBanner, "Processed file [in.bin]"}));
      EXPECT_EQ(result.exit_status, 0);
    }
  }
  RecordProperty("candidates_kept", kept);
}

struct OpenSwapCase {
  const char* name;
  Program program;
  std::vector<std::string> args;
  std::string out;
  Files created;  // in the folder the input was read from
};

void PrintTo(const OpenSwapCase& c, std::ostream* os) { *os << c.name; }

class SwapBetweenOpensTest : public testing::TestWithParam<OpenSwapCase> {};

// The input's folder, a link its owner controls, swapped for a link to another folder (one of
// root's, say) right after the run's first open under it, by a library preloaded into the run:
// the files still go beside the input that was read, and nothing into the other folder, whether
// that first open was of the input or of its folder.
TEST_P(SwapBetweenOpensTest, FilesGoBesideTheInputRead) {
  if (TargetIsWindows()) GTEST_SKIP() << "the swap is made by a library preloaded with LD_PRELOAD";
  const OpenSwapCase& c = GetParam();
  ScratchDir dir;
  MakeFiles(dir, {{"evil", kDir}, {"real", kDir}, {"real/in.bin", "PATCHEOF"}, {"target", kDir}});
  dir.MakeLink("evil/sub", "../real");
  dir.MakeLink("evil/next", "../target");
  RunOptions options{c.args};
  options.program = c.program;
  options.environment = Preloading(PATCHSIEVE_OPEN_HOOKS);
  options.environment.insert(options.environment.end(),
                             {"PATCHSIEVE_SWAP_FOLDER=evil/sub", "PATCHSIEVE_SWAP_LINK=evil/next"});
  const RunResult result = RunPatchsieve(dir, options);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  Files left = {{"evil", kDir},
                {"evil/sub", "<link to ../target>"},
                {"real", kDir},
                {"real/in.bin", "PATCHEOF"},
                {"target", kDir}};
  for (const auto& [name, bytes] : c.created) left["real/" + name] = bytes;
  EXPECT_EQ(dir.Snapshot(), left);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SwapBetweenOpensTest,
    testing::Values(OpenSwapCase{"Carve",
                                 Program::kPatchsieve,
                                 {"evil/sub/in.bin"},
                                 Lines({kBanner, "Processed file [in.bin]",
                                        "found IPS from 1 to 6"}),
                                 {{"in.bin.1to6.ips", "PATCHEOF"}}},
                    OpenSwapCase{"FindAndWrite",
                                 Program::kCheck,
                                 {"--find", "--write", "evil/sub/in.bin"},
                                 Lines({"found patch from 1 to 6: 0 records, 8 bytes"}),
                                 {{"in.bin.1to6.ips", "PATCHEOF"}}}),
    [](const testing::TestParamInfo<OpenSwapCase>& info) { return info.param.name; });

struct SwapCase {
  const char* name;
  Program program;
  std::vector<std::string> args;
  std::string folder;  // the folder the files go into, swapped for a link once the first is there
  std::string input;   // dir/in.bin's bytes
  std::string out;
  Files created;  // in the folder, by name
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

// Many candidates, so that the run is still writing them when the swap comes: one "PATCH"
// with 3000 "EOF"s after it for patchsieve, 3000 empty patches for patchsieve-check.
constexpr int kMany = 3000;

std::vector<SwapCase> SwapCases() {
  std::string carved = "PATCH";
  std::vector<std::string> carve_lines = {kBanner, "Processed file [in.bin]"};
  Files candidates;
  for (int i = 0; i < kMany; ++i) {
    const std::string end = std::to_string(carved.size() + 1);
    carved += "EOF";
    carve_lines.push_back("found IPS from 1 to " + end);
    candidates["in.bin.1to" + end + ".ips"] = carved;
  }
  std::string found;
  std::string found_lines;
  Files patches;
  for (int i = 0; i < kMany; ++i) {
    const std::string start = std::to_string(found.size() + 1);
    const std::string end = std::to_string(found.size() + 6);
    found += "PATCHEOF";
    std::string line = "found patch from ";
    line.append(start).append(" to ").append(end).append(": 0 records, 8 bytes");
    // The next header's "PAT" could be a truncation size; after the last, nothing follows.
    if (i + 1 < kMany) line += ", followed by what may be a truncation size 0x504154";
    found_lines += Lines({line});
    std::string name = "in.bin.";
    name.append(start).append("to").append(end).append(".ips");
    patches[name] = "PATCHEOF";
  }
  std::string carve_out;
  for (const std::string& line : carve_lines) carve_out += line + LineEnd();
  return {
      {"CarveBesideTheInput",
       Program::kPatchsieve,
       {"dir/in.bin"},
       "dir",
       carved,
       carve_out,
       candidates},
      {"FindBesideTheInput",
       Program::kCheck,
       {"--find", "--write", "dir/in.bin"},
       "dir",
       found,
       found_lines,
       patches},
      {"FindIntoAnOutputFolder",
       Program::kCheck,
       {"--find", "--write", "-o", "out", "dir/in.bin"},
       "out",
       found,
       found_lines,
       patches},
  };
}

class FolderSwapTest : public testing::TestWithParam<SwapCase> {};

// The folder the files go into, swapped for a link to another folder while the run writes
// them: every file still goes into the folder as it was when the run started, now under its new
// name, and nothing into the link's target. As the user running the suite, root too.
TEST_P(FolderSwapTest, NothingGoesThroughTheLink) {
  if (TargetIsWindows()) {
    GTEST_SKIP() << "Windows' ANSI file functions create a file by its path alone; the manual "
                    "page says so";
  }
  const SwapCase& c = GetParam();
  for (int run = 0; run < 3 && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDir dir;
    dir.MakeDirectory("dir");
    dir.MakeDirectory("target");
    dir.Write("dir/in.bin", c.input);
    RunOptions options{c.args};
    options.program = c.program;
    bool swapped = false;
    options.meanwhile = [&](int) {
      const std::filesystem::path folder = dir.path() / c.folder;
      if (!std::filesystem::exists(folder)) return false;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() == "in.bin") continue;
        std::filesystem::rename(folder, dir.path() / "moved");
        std::filesystem::create_directory_symlink("target", folder);
        swapped = true;
        return true;
      }
      return false;
    };
    const RunResult result = RunPatchsieve(dir, options);
    ASSERT_TRUE(swapped) << "the run ended before its first file";
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "target"))
        << "files went through the link into its target";
    const Files snapshot = dir.Snapshot();
    Files in_folder;
    for (const auto& [name, bytes] : snapshot) {
      if (name.starts_with("moved/") && name != "moved/in.bin") in_folder[name.substr(6)] = bytes;
    }
    EXPECT_TRUE(in_folder == c.created) << in_folder.size() << " files of " << c.created.size()
                                        << " in the folder the run started with";
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, FolderSwapTest, testing::ValuesIn(SwapCases()),
                         [](const testing::TestParamInfo<SwapCase>& info) {
                           return info.param.name;
                         });

}  // namespace
