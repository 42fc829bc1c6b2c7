// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/io_failure.h"
#include "os/system.h"
#include "os_files.h"
#include "run/file_input.h"
#include "scratch_dir.h"

namespace {

const std::string kDirEntry = "<dir>";

class SystemTest : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return dir_.PathOf(name); }
  std::string Make(const std::string& name, const std::string& bytes) const {
    return dir_.Write(name, bytes);
  }

  ScratchDir dir_;
};

TEST_F(SystemTest, LoadsRegularFilesWhole) {
  EXPECT_EQ(Loaded(Make("a", std::string("PATCH\0\x1a"
                                         "EOF",
                                         10))),
            std::string("PATCH\0\x1a"
                        "EOF",
                        10));
  EXPECT_EQ(Loaded(Make("empty", "")), "");
}

// One view moved over a file back and forth, its windows at any offset: within its mapping
// it lets go of the pages behind the window, which read again as they were.
TEST_F(SystemTest, ViewHoldsTheBytesOfEveryWindow) {
  std::string bytes(std::size_t{3} << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  ViewedInput input(Make("pattern", bytes));
  ASSERT_EQ(input.Size(), bytes.size());
  const struct {
    std::size_t offset;
    std::size_t length;
  } windows[] = {
      {0, 10},   {4095, 5000},          {(1 << 20) + 3, 1 << 20}, {(2 << 20) + 1, 4096},
      {100, 50}, {bytes.size() - 1, 1}, {0, bytes.size()},        {bytes.size() - 70000, 70000},
  };
  InputView kept;
  {
    InputView view;
    for (const auto& window : windows) {
      input.Load(window.offset, window.length, view);
      ASSERT_EQ(view.Bytes(), std::string_view(bytes).substr(window.offset, window.length))
          << window.offset << " " << window.length;
    }
    kept = std::move(view);
  }  // the view moved from unmaps nothing
  input.Close();
  EXPECT_EQ(kept.Bytes(), std::string_view(bytes).substr(bytes.size() - 70000));
}

// Devices that report no size give an empty image, without blocking: /dev/zero never ends.
TEST_F(SystemTest, DevicesWithoutSizeAreEmpty) {
  EXPECT_EQ(Loaded("/dev/null"), "");
  EXPECT_EQ(Loaded("/dev/zero"), "");
}

// A FIFO is read to its end, through more than one buffer's worth, however late its writer
// comes; the bytes are then viewed in a file of their own, not the FIFO.
TEST_F(SystemTest, FifoIsReadToItsEnd) {
  const std::string fifo = PathOf("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string bytes;
  for (int i = 0; bytes.size() < (std::size_t{3} << 20) + 5; ++i) bytes += std::to_string(i) + '\0';
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ofstream(fifo, std::ios::binary) << bytes;
  });
  ViewedInput input(fifo);
  InputView view;
  input.Load(0, static_cast<std::size_t>(input.Size()), view);
  writer.join();
  EXPECT_EQ(view.Bytes(), bytes);
  struct stat info;
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_FALSE(input.Identity().IsSameFileAs(
      {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true}));
  input.Close();
}

TEST_F(SystemTest, ExistenceTestAcceptsFilesOnly) {
  EXPECT_TRUE(IsExistingFile(Make("f", "x")));
  EXPECT_TRUE(IsExistingFile("/dev/null"));
  EXPECT_FALSE(IsExistingFile(dir_.path().string()));
  EXPECT_FALSE(IsExistingFile(PathOf("missing")));
  EXPECT_FALSE(IsExistingFile(""));
}

// In place or beside it and renamed over it, a file written whole replaces what the name held;
// a replacement keeps the mode of the file it replaces and leaves nothing else behind.
TEST_F(SystemTest, WriteReplacesAnExistingFile) {
  std::string path = Make("out", "a much longer old content");
  WriteThrough(path, "new", {});
  EXPECT_EQ(Loaded(path), "new");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  WriteThrough(path, "newer", {}, OutputMode::kReplace);
  EXPECT_EQ(Loaded(path), "newer");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(dir_.Snapshot(), (std::map<std::string, std::string>{{"out", "newer"}}));
}

// A replacement has no name in the folder until it is whole, where the system makes files with
// no name: a run killed while it writes one leaves nothing. Over a file or where nothing is.
TEST_F(SystemTest, AReplacementHasNoNameUntilWhole) {
  const int probe = ::open(dir_.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "the scratch folder's file system makes no files with no name";
  ::close(probe);
  using Entries = std::map<std::string, std::string>;
  const struct {
    const char* name;
    Entries before;
  } cases[] = {{"over a file", {{"out", "old"}}}, {"where nothing is", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, bytes] : c.before) Make(name, bytes);
    const std::string path = PathOf("out");
    {
      const OutputFolder folder(path);
      OutputFile file(folder, path, {}, OutputMode::kReplace);
      file.Write("new");
      EXPECT_EQ(dir_.Snapshot(), c.before);
      file.Close();
    }
    EXPECT_EQ(dir_.Snapshot(), (Entries{{"out", "new"}}));
    std::filesystem::remove(path);
  }
}

// A replacement destroyed before it is closed (a failure left it) is removed, and the name
// keeps what it held.
TEST_F(SystemTest, AReplacementLeftUnfinishedIsRemoved) {
  const std::string path = Make("out", "old");
  {
    const OutputFolder folder(path);
    OutputFile file(folder, path, {}, OutputMode::kReplace);
    file.Write("half of the new");
  }
  EXPECT_EQ(dir_.Snapshot(), (std::map<std::string, std::string>{{"out", "old"}}));
}

// Files go into the folder as it was when it was opened: one put in its place afterwards, or a
// link to another folder, gets nothing, in place or as a replacement, and a file there is
// removed from the folder opened.
TEST_F(SystemTest, TheFolderOpenedIsTheOneWrittenInto) {
  dir_.MakeDirectory("sub");
  dir_.MakeDirectory("elsewhere");
  const OutputFolder folder(PathOf("sub/in.bin"));
  std::filesystem::rename(PathOf("sub"), PathOf("moved"));
  dir_.MakeLink("sub", "elsewhere");
  for (OutputMode mode : {OutputMode::kInPlace, OutputMode::kReplace}) {
    const std::string name = mode == OutputMode::kInPlace ? "sub/a.ips" : "sub/b.ips";
    OutputFile file(folder, PathOf(name), {}, mode);
    file.Write("PATCHEOF");
    file.Close();
  }
  {
    OutputFile left(folder, PathOf("sub/c.ips"), {}, OutputMode::kReplace);
    left.Write("half");
  }
  EXPECT_EQ(dir_.Snapshot(), (std::map<std::string, std::string>{{"elsewhere", "<dir>"},
                                                                 {"moved", "<dir>"},
                                                                 {"moved/a.ips", "PATCHEOF"},
                                                                 {"moved/b.ips", "PATCHEOF"},
                                                                 {"sub", "<link to elsewhere>"}}));
}

// The input's folder opened first and then swapped for a link to another folder that holds a
// file of the same name: the input opened in the folder is still the folder's own, and a file
// written into the folder lands beside it.
TEST_F(SystemTest, TheInputOpenedInItsFolderIsTheFoldersOwn) {
  dir_.MakeDirectory("sub");
  dir_.MakeDirectory("elsewhere");
  Make("sub/in.bin", "read");
  Make("elsewhere/in.bin", "other");
  const OutputFolder folder(PathOf("sub/in.bin"), FolderOf::kInput);
  std::filesystem::rename(PathOf("sub"), PathOf("moved"));
  dir_.MakeLink("sub", "elsewhere");
  ViewedInput input(folder, PathOf("sub/in.bin"));
  InputView view;
  input.Load(0, static_cast<std::size_t>(input.Size()), view);
  EXPECT_EQ(view.Bytes(), "read");
  OutputFile file(folder, PathOf("sub/in.bin.ips"), input.Identity());
  file.Write("PATCHEOF");
  file.Close();
  input.Close();
  EXPECT_EQ(dir_.Snapshot(), (std::map<std::string, std::string>{{"elsewhere", "<dir>"},
                                                                 {"elsewhere/in.bin", "other"},
                                                                 {"moved", "<dir>"},
                                                                 {"moved/in.bin", "read"},
                                                                 {"moved/in.bin.ips", "PATCHEOF"},
                                                                 {"sub", "<link to elsewhere>"}}));
}

// The cause a failed operation raised, or none.
std::optional<IoFailure> FailureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const IoFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

void Load(const std::string& path) { Loaded(path); }
void Create(const std::string& path) { WriteThrough(path, "x", {}); }
// The input opened in its folder, opened first.
void LoadInFolder(const std::string& path) {
  const OutputFolder folder(path, FolderOf::kInput);
  ViewedInput(folder, path).Close();
}

// Each failure carries its cause in the Windows numbering that both programs word, the
// system's own errno, and the path it concerned.
TEST_F(SystemTest, FailuresCarryTheirCauseAndPath) {
  Make("file", "x");
  std::filesystem::create_symlink("loop", dir_.path() / "loop");  // ELOOP for what lies below it
  const struct {
    void (*operation)(const std::string&);
    std::string path;
    FailedOperation failed;
    std::uint32_t code;
    int error;
    std::string named = {};  // the path the failure names, when not the one given
  } cases[] = {
      {Load, PathOf("missing"), FailedOperation::kOpen, 2, ENOENT},
      {Load, PathOf("no-dir/missing"), FailedOperation::kOpen, 3, ENOENT},
      {Load, PathOf("file/below-a-file"), FailedOperation::kOpen, 3, ENOTDIR},
      // Opened in its folder, opened first, an input fails as opened by its path, naming it.
      {LoadInFolder, PathOf("missing"), FailedOperation::kOpen, 2, ENOENT},
      {LoadInFolder, PathOf("no-dir/missing"), FailedOperation::kOpen, 3, ENOENT},
      {LoadInFolder, PathOf("file/below-a-file"), FailedOperation::kOpen, 3, ENOTDIR},
      {LoadInFolder, PathOf("loop/x"), FailedOperation::kOpen, ELOOP, ELOOP},
      // A file's folder is opened first, and its failure names the folder.
      {Create, PathOf("no-dir/new"), FailedOperation::kOpen, 3, ENOENT, PathOf("no-dir")},
      {Create, dir_.path().string(), FailedOperation::kOpen, 5, EISDIR},
      {Create, PathOf(std::string(300, 'x')), FailedOperation::kOpen, 206, ENAMETOOLONG},
      {MakeDirectories, PathOf("file"), FailedOperation::kOpen, 267, ENOTDIR},
      // A folder on the path that cannot be resolved is the system's own error, not a name
      // refused: the candidate's name was never looked at.
      {Load, PathOf("loop/x"), FailedOperation::kOpen, ELOOP, ELOOP},
      {Create, PathOf("loop/new"), FailedOperation::kOpen, ELOOP, ELOOP, PathOf("loop")},
  };
  for (const auto& c : cases) {
    const std::optional<IoFailure> failure = FailureOf([&] { c.operation(c.path); });
    ASSERT_TRUE(failure) << "nothing was raised for " << c.path;
    EXPECT_EQ(failure->operation, c.failed) << c.path;
    EXPECT_EQ(failure->cause.code, c.code) << c.path;
    // ELOOP has no counterpart in the numbering: it keeps its own number, as an unknown cause.
    EXPECT_EQ(failure->cause.known, c.error != ELOOP) << c.path;
    EXPECT_EQ(failure->cause.system_error, static_cast<std::uint32_t>(c.error)) << c.path;
    EXPECT_EQ(failure->path, c.named.empty() ? c.path : c.named);
  }
}

// Missing parents are made as mkdir -p makes them; a folder that is there already is fine.
TEST_F(SystemTest, MakeDirectoriesMakesMissingParents) {
  MakeDirectories(PathOf("a/b/c"));
  MakeDirectories(PathOf("a/b/c"));
  MakeDirectories(PathOf("a//d/"));
  EXPECT_EQ(dir_.Snapshot(),
            (std::map<std::string, std::string>{
                {"a", kDirEntry}, {"a/b", kDirEntry}, {"a/b/c", kDirEntry}, {"a/d", kDirEntry}}));
}

// The causes this platform raises are all in the numbering both programs word.
TEST(KnownCauseCodes, HoldsTheCausesOfMissingFilesAndFolders) {
  const std::vector<std::uint32_t> codes = KnownCauseCodes();
  for (std::uint32_t code : {2u, 3u, 5u, 112u, 183u, 267u}) {
    EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
  }
}

// Reports the fault's operation and path, and leaves ending the process to the OS layer.
void PrintFault(const IoFailure& failure) {
  std::fprintf(stderr, "%s %s\n",
               failure.operation == FailedOperation::kRead ? "read failed:" : "other:",
               failure.path.c_str());
}

// A mapped input that shrinks under the run is a failed read, not a crash.
TEST_F(SystemTest, MappedInputThatShrinksIsAFailedRead) {
  std::string path = Make("shrinks", std::string(1 << 20, 'x'));
  EXPECT_EXIT(
      {
        PrepareProcess(PrintFault);
        ViewedInput input(path);
        InputView view;
        input.Load(0, 1 << 20, view);
        if (::truncate(path.c_str(), 0) != 0) std::_Exit(1);
        volatile char last = view.Bytes().back();
        (void)last;
        std::_Exit(0);
      },
      testing::ExitedWithCode(217), "read failed: .*shrinks");
}

// The scan's threads all fault at once on an input emptied after it was opened: one of them
// reports, once, and the process ends with the failure's status.
TEST_F(SystemTest, ThreadsFaultingTogetherReportOnce) {
  std::string path = PathOf("emptied");
  {
    std::ofstream file(path, std::ios::binary);
    file.seekp(std::streamoff{256} << 20);
    file << "PATCHEOF";
  }
  EXPECT_EXIT(
      {
        PrepareProcess(PrintFault);
        FileInput input(path, InputAccess::kMapped, 8);
        if (::truncate(path.c_str(), 0) != 0) std::_Exit(1);
        ScanProgress progress(input.Size());
        input.ScanMarkers(progress, [](MarkerIndex&&) {});
        std::_Exit(0);
      },
      testing::ExitedWithCode(217), "^read failed: [^\n]*emptied\n$");
}

// A candidate written from a mapped input that has shrunk since: the bytes the write cannot
// read are a failed read, not a full disk, whether the write stops at once or part way. The
// candidate is left as far as it was written, also over a longer one of an earlier run.
TEST_F(SystemTest, WriteFromAShrunkInputIsAFailedRead) {
  for (const std::string& earlier : {std::string(), std::string(2 << 20, 'o')}) {
    for (off_t left : {off_t{0}, off_t{1} << 16}) {
      SCOPED_TRACE(std::to_string(left) + " bytes left, over " + std::to_string(earlier.size()));
      std::string path = Make("shrinks", std::string(1 << 20, 'x'));
      const std::string candidate = earlier.empty() ? PathOf("new") : Make("earlier", earlier);
      ViewedInput input(path);
      InputView view;
      input.Load(0, 1 << 20, view);
      ASSERT_EQ(::truncate(path.c_str(), left), 0);
      const std::optional<IoFailure> failure =
          FailureOf([&] { WriteThrough(candidate, view.Bytes(), input.Identity()); });
      ASSERT_TRUE(failure) << "nothing was raised";
      EXPECT_EQ(failure->operation, FailedOperation::kRead);
      EXPECT_EQ(failure->cause.system_error, static_cast<std::uint32_t>(EFAULT));
      EXPECT_EQ(failure->path, path);
      input.Close();
      // Written over an earlier file, the candidate is cut where its writing stopped.
      EXPECT_EQ(Loaded(candidate), std::string(static_cast<std::size_t>(left), 'x'));
      std::filesystem::remove(candidate);
    }
  }
}

}  // namespace
