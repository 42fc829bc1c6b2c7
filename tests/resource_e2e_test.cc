// SPDX-License-Identifier: MIT
// Both programs short of a resource: memory as a scan thread starts, address space, the size a
// file may grow to, a temporary folder for a pipe's bytes. Each run ends soundly: it does its
// job within what it has, or says what ran out, and leaves no file half written.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ips_bytes.h"
#include "program_words.h"
#include "run_program.h"

namespace {

const std::string kBanner = Banner();
// One record of 3 bytes: 16 bytes in all.
const std::string kPatch = Patch(Record(0x100, "ABC"));

std::string CheckProblem(const std::string& path, const std::string& reason) {
  return Lines({"patchsieve-check: " + path + ": " + reason});
}

// What a run may soundly end with.
struct Outcome {
  std::string out;  // patchsieve's failure report as MaskedReport leaves it
  std::string err;
  int exit_status;
  Files created;
};

struct ShortRunCase {
  const char* name;
  Program program;
  std::vector<std::string> args;
  Outcome done;           // the run did its job
  Outcome out_of_memory;  // the run said memory ran out, and wrote nothing more
};

void PrintTo(const ShortRunCase& c, std::ostream* os) { *os << c.name; }

bool Matches(const RunResult& result, const ScratchDir& dir, const Files& before,
             const Outcome& outcome) {
  return MaskedReport(result.out) == outcome.out && result.err == outcome.err &&
         result.exit_status == outcome.exit_status &&
         dir.Snapshot() == Updated(before, outcome.created);
}

// A sparse input of 48 MiB, large enough for the scan to start threads, with kPatch at 40 MiB.
constexpr std::uint64_t kThreadedSize = std::uint64_t{48} << 20;
constexpr std::uint64_t kPatchAt = std::uint64_t{40} << 20;

std::vector<ShortRunCase> SecondThreadCases() {
  const std::string processed = Lines({kBanner, "Processed file [in.bin]"});
  return {
      {"Carve",
       Program::kPatchsieve,
       {"in.bin"},
       {processed + Lines({"found IPS from 41943041 to 41943054"}),
        "",
        0,
        {{"in.bin.41943041to41943054.ips", kPatch}}},
       {processed + Report("EOutOfMemory : Out of memory"), "", 217, {}}},
      {"Find",
       Program::kCheck,
       {"--find", "--write", "in.bin"},
       {Lines({"found patch from 41943041 to 41943054: 1 record, 16 bytes"}),
        "",
        0,
        {{"in.bin.41943041to41943054.ips", kPatch}}},
       {"", CheckProblem("in.bin", "Cannot allocate memory"), 2, {}}},
  };
}

class SecondThreadTest : public testing::TestWithParam<ShortRunCase> {};

// operator new fails once, on the thread that has just started the first scan thread, as it
// goes on to start the next: the scan goes on with the thread it has, or the run says memory
// ran out; it never dies of an exception left unhandled.
TEST_P(SecondThreadTest, OutOfMemoryAsTheScanStartsAThreadEndsSoundly) {
  if (TargetIsWindows()) GTEST_SKIP() << "the allocation failure is preloaded with LD_PRELOAD";
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2) {
    GTEST_SKIP() << "on one processor the scan starts no thread";
  }
  const ShortRunCase& c = GetParam();
  ScratchDir dir;
  dir.WriteSparse("in.bin", kThreadedSize, {{kPatchAt, kPatch}});
  const Files before = dir.Snapshot();
  RunOptions options{c.args};
  options.program = c.program;
  options.environment = Preloading(PATCHSIEVE_FAILING_NEW);
  const RunResult result = RunPatchsieve(dir, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_TRUE(Matches(result, dir, before, c.done) || Matches(result, dir, before, c.out_of_memory))
      << "out: " << result.out << "\nerr: " << result.err << "\nstatus " << result.exit_status;
}

INSTANTIATE_TEST_SUITE_P(Runs, SecondThreadTest, testing::ValuesIn(SecondThreadCases()),
                         [](const testing::TestParamInfo<ShortRunCase>& info) {
                           return info.param.name;
                         });

struct LimitCase {
  const char* name;
  Program program;
  std::vector<std::string> args;
  std::string out;
  Files created;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class MemoryLimitTest : public testing::TestWithParam<LimitCase> {};

// Under a small address-space limit the scan takes as few threads as the limit has room for,
// down to the one that carves the input within it; with many processors it would otherwise run
// out. The input is a sparse file of 512 MiB, which the scan would share among all processors.
TEST_P(MemoryLimitTest, EachProgramDoesItsJobUnderTheLimit) {
  if (TargetIsWindows()) GTEST_SKIP() << "the limit is set with setrlimit";
  const LimitCase& c = GetParam();
  constexpr std::uint64_t kSize = std::uint64_t{512} << 20;
  for (unsigned long long limit : {64ull << 20, 128ull << 20, 256ull << 20}) {
    SCOPED_TRACE(std::to_string(limit >> 20) + " MiB");
    ScratchDir dir;
    dir.WriteSparse("big.img", kSize, {{kSize - 100, kPatch}});
    const Files before = dir.Snapshot();
    RunOptions options{c.args};
    options.program = c.program;
    options.address_space_limit = limit;
    const RunResult result = RunPatchsieve(dir, options);
    EXPECT_EQ(MaskedReport(result.out), c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.Snapshot(), Updated(before, c.created));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MemoryLimitTest,
    testing::Values(LimitCase{"Carve",
                              Program::kPatchsieve,
                              {"big.img"},
                              Lines({kBanner, "Processed file [big.img]",
                                     "found IPS from 536870813 to 536870826"}),
                              {{"big.img.536870813to536870826.ips", kPatch}}},
                    LimitCase{
                        "Find",
                        Program::kCheck,
                        {"--find", "big.img"},
                        Lines({"found patch from 536870813 to 536870826: 1 record, 16 bytes"}),
                        {}}),
    [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// Writes name as size bytes of pattern repeated, after lead.
void WriteRepeated(const ScratchDir& dir, const std::string& name, const std::string& lead,
                   const std::string& pattern, std::uint64_t size) {
  std::string block;
  while (block.size() < (std::size_t{1} << 20)) block += pattern;
  std::ofstream file(dir.path() / name, std::ios::binary);
  file << lead;
  for (std::uint64_t left = size; left > 0;) {
    const std::uint64_t whole = left / pattern.size() * pattern.size();
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), whole));
    if (piece == 0) break;
    file.write(block.data(), static_cast<std::streamsize>(piece));
    left -= piece;
  }
  ASSERT_TRUE(file.flush());
}

// Whatever the markers, patchsieve holds no more than 64 MiB resident: the positions it keeps
// past a bound go to a scratch file, and an "EOF" before the first "PATCH" is not kept at all.
// Inputs of 128 MiB of one marker; the one that pairs them all is interrupted once it writes.
TEST(ResidentMemoryLimit, CarvingHoldsLittleWhateverTheMarkers) {
  if (TargetIsWindows()) GTEST_SKIP() << "the peak is the one Linux's /proc tells";
  constexpr std::uint64_t kSize = std::uint64_t{128} << 20;
  constexpr long kMostKiB = 64 << 10;
  const std::string processed = Lines({kBanner, "Processed file [in.bin]"});
  const struct {
    const char* what;
    const char* lead;
    const char* pattern;
  } cases[] = {
      {"trailers only", "", "EOF"},
      {"headers only", "", "PATCH"},
      {"one header, then trailers", "PATCH", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteRepeated(dir, "in.bin", c.lead, c.pattern, kSize);
    RunOptions options{{"in.bin"}};
    options.sample_peak_resident = true;
    const bool pairs = *c.lead != '\0';
    if (pairs) {
      options.interrupt_when_created = "in.bin.1to3006.ips";  // the thousandth candidate
      options.interrupt_signal = SIGINT;
    }
    const RunResult result = RunPatchsieve(dir, options);
    if (pairs) {
      EXPECT_TRUE(result.out.starts_with(processed + Lines({"found IPS from 1 to 6"})));
      EXPECT_EQ(result.signal, SIGINT);
    } else {
      EXPECT_EQ(result.out, processed);
      EXPECT_EQ(result.exit_status, 0);
    }
    EXPECT_GT(result.peak_resident_kib, 0) << "the system told no peak";
    EXPECT_LE(result.peak_resident_kib, kMostKiB);
  }
}

// A patch of 200 records of 1000 bytes each, 201008 bytes in all, after two other bytes.
const std::string kLongPatch = [] {
  std::string records;
  for (std::uint32_t i = 0; i < 200; ++i) records += Record(i * 1000, std::string(1000, 'p'));
  return Patch(records);
}();
const std::string kLongPatchLine = "found patch from 3 to 201008: 200 records, 201008 bytes";

// A patch's file past the file-size limit is a failed write with the system's words, and
// leaves nothing: neither a cut patch under its name nor the file it was written into.
TEST(FileSizeLimit, PatchPastItIsNamedAndNothingIsLeft) {
  if (TargetIsWindows()) GTEST_SKIP() << "Windows has no file-size limit of a process";
  const struct {
    const char* where;
    Files before;
    std::vector<std::string> args;
    std::string patch_name;
    Files created;
  } cases[] = {
      {"beside the input", {}, {"--find", "--write", "in.bin"}, "in.bin.3to201008.ips", {}},
      {"into an output folder",
       {},
       {"--find", "--write", "-o", "out", "in.bin"},
       "out/in.bin.3to201008.ips",
       {{"out", kDir}}},
      {"over an earlier patch",
       {{"in.bin.3to201008.ips", "earlier"}},
       {"--find", "--write", "in.bin"},
       "in.bin.3to201008.ips",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ScratchDir dir;
    dir.Write("in.bin", "ab" + kLongPatch);
    MakeFiles(dir, c.before);
    const Files before = dir.Snapshot();
    RunOptions options{c.args};
    options.program = Program::kCheck;
    options.file_size_limit = 100 << 10;
    const RunResult result = RunPatchsieve(dir, options);
    EXPECT_EQ(result.out, Lines({kLongPatchLine}));
    EXPECT_EQ(result.err, CheckProblem(c.patch_name, "File too large"));
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(dir.Snapshot(), Updated(before, c.created));
  }
}

// A FIFO's bytes go to a temporary file in TMPDIR first. When none can be made there, the
// failure names the folder, with the system's reason; patchsieve's report keeps its words,
// which name no file. A full folder is FullFolderIsNamedAndNothingIsLeft's.
TEST(TemporaryFolder, FailureNamesTheFolder) {
  if (TargetIsWindows()) GTEST_SKIP() << "TMPDIR and FIFOs are POSIX's";
  const struct {
    const char* what;
    const char* folder;
    bool drop_privileges;
    std::string reason;
    std::string carve_words;
  } cases[] = {
      {"missing", "missing", false, "No such file or directory", "EInOutError : Invalid filename"},
      {"not a folder", "file", false, "Not a directory",
       "Exception : Unknown Run-Time error : 267"},
      {"below a file", "file/sub", false, "Not a directory",
       "Exception : Unknown Run-Time error : 267"},
      {"not writable", "locked", true, "Permission denied", "EInOutError : Access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.drop_privileges) {
      // The last case.
      if (std::string why = WhyPermissionBitsCannotBind(); !why.empty()) GTEST_SKIP() << why;
    }
    for (Program program : {Program::kCheck, Program::kPatchsieve}) {
      SCOPED_TRACE(program == Program::kCheck ? "patchsieve-check" : "patchsieve");
      ScratchDir dir;
      dir.OpenToAll();
      dir.Write("file", "a file");
      dir.MakeDirectory("locked");
      ASSERT_EQ(::chmod((dir.path() / "locked").c_str(), 0555), 0);
      dir.MakeFifo("in.bin");
      const Files before = dir.Snapshot();
      const std::string folder = dir.PathOf(c.folder);
      RunOptions options{{"in.bin"}};
      options.program = program;
      options.environment = {"TMPDIR=" + folder};
      options.drop_privileges = c.drop_privileges;
      RunResult result;
      {
        FifoWriter writer(dir.path() / "in.bin", "PATCHEOF");
        result = RunPatchsieve(dir, options);
      }
      if (program == Program::kCheck) {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, CheckProblem(folder, c.reason));
        EXPECT_EQ(result.exit_status, 2);
      } else {
        EXPECT_EQ(MaskedReport(result.out),
                  Lines({kBanner, "Processed file [in.bin]"}) + Report(c.carve_words));
        EXPECT_EQ(result.exit_status, 217);
      }
      EXPECT_EQ(dir.Snapshot(), before);
    }
  }
}

// A file system of 64 KiB mounted at a folder for as long as it lives, in a mount namespace of
// the process's own, which nothing mounted in it leaves (each test runs as a process of its
// own). Mounting takes root's privilege; why_not tells why there is none.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& folder) : folder_(folder) {
    if (::unshare(CLONE_NEWNS) != 0) {
      why_not_ = std::string("no mount namespace of the test's own (mounting takes root): ") +
                 std::strerror(errno);
    } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
      why_not_ = std::string("no file system can be mounted: ") + std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (why_not_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  const std::string& why_not() const { return why_not_; }

 private:
  std::string folder_;
  std::string why_not_;
};

// TMPDIR a file system of 64 KiB: the positions of "PATCH" past 64 Ki that patchsieve keeps
// there (half a MiB of them), or a FIFO's 200 KB, do not fit. The run says the disk is full
// (patchsieve-check names the folder) and leaves nothing, in the folder or beside the input.
TEST(TemporaryFolder, FullFolderIsNamedAndNothingIsLeft) {
  if (TargetIsWindows()) {
    GTEST_SKIP() << "TMPDIR and FIFOs are POSIX's; under Wine the Windows program's temporary "
                    "folder is the one its prefix's registry sets";
  }
  const std::string carved =
      Lines({kBanner, "Processed file [in.bin]"}) + Report("EInOutError : Disk Full");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    Program program;
    bool fifo;   // in.bin is a FIFO that carries 200 KB
    bool named;  // patchsieve-check's line on standard error, naming the folder
  } cases[] = {
      {"positions of markers", {"in.bin"}, carved, Program::kPatchsieve, false, false},
      {"a FIFO carved", {"in.bin"}, carved, Program::kPatchsieve, true, false},
      {"a FIFO searched", {"--find", "--write", "in.bin"}, "", Program::kCheck, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.MakeDirectory("tmp");
    const SmallFileSystem tmp(dir.PathOf("tmp"));
    if (!tmp.why_not().empty()) GTEST_SKIP() << tmp.why_not();
    if (c.fifo) {
      dir.MakeFifo("in.bin");
    } else {
      std::string headers;
      for (int i = 0; i < 70000; ++i) headers += "PATCH";
      dir.Write("in.bin", headers);
    }
    const Files before = dir.Snapshot();
    RunOptions options{c.args};
    options.program = c.program;
    options.environment = {"TMPDIR=" + dir.PathOf("tmp")};
    RunResult result;
    {
      const std::optional<FifoWriter> writer =
          c.fifo ? std::make_optional<FifoWriter>(dir.path() / "in.bin", std::string(200000, 'x'))
                 : std::nullopt;
      result = RunPatchsieve(dir, options);
    }
    EXPECT_EQ(MaskedReport(result.out), c.out);
    EXPECT_EQ(result.err,
              c.named ? CheckProblem(dir.PathOf("tmp"), "No space left on device") : "");
    EXPECT_EQ(result.exit_status, c.named ? 2 : 217);
    EXPECT_EQ(dir.Snapshot(), before);
  }
}

}  // namespace
