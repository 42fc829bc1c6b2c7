// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cli/failure_report.h"
#include "os/io_failure.h"
#include "os/system.h"
#include "run/file_source.h"

namespace {

std::string Loaded(const std::string& path) { return std::string(LoadWholeFile(path).Bytes()); }

class SystemTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "patchsieve-os-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  std::string Make(const std::string& name, const std::string& bytes) const {
    std::ofstream(PathOf(name), std::ios::binary) << bytes;
    return PathOf(name);
  }

  std::filesystem::path dir_;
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
  EXPECT_TRUE(input.IsMapped());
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
// comes; the bytes are then mapped from a file of their own.
TEST_F(SystemTest, FifoIsReadToItsEnd) {
  const std::string fifo = PathOf("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string bytes;
  for (int i = 0; bytes.size() < (std::size_t{3} << 20) + 5; ++i) bytes += std::to_string(i) + '\0';
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ofstream(fifo, std::ios::binary) << bytes;
  });
  LoadedFile loaded = LoadWholeFile(fifo);
  writer.join();
  EXPECT_EQ(loaded.Bytes(), bytes);
  EXPECT_TRUE(loaded.IsMapped());
}

TEST_F(SystemTest, ExistenceTestAcceptsFilesOnly) {
  EXPECT_TRUE(IsExistingFile(Make("f", "x")));
  EXPECT_TRUE(IsExistingFile("/dev/null"));
  EXPECT_FALSE(IsExistingFile(dir_.string()));
  EXPECT_FALSE(IsExistingFile(PathOf("missing")));
  EXPECT_FALSE(IsExistingFile(""));
}

TEST_F(SystemTest, WriteReplacesAnExistingFile) {
  std::string path = Make("out", "a much longer old content");
  WriteWholeFile(path, "new", {});
  EXPECT_EQ(Loaded(path), "new");
}

std::string WordsOf(const IoFailure& failure) {
  FailureWords words = DescribeFailure(failure.operation, failure.cause);
  return words.class_name + " : " + words.message;
}

std::string FailureOf(void (*operation)(const std::string&), const std::string& path) {
  try {
    operation(path);
  } catch (const IoFailure& failure) {
    return WordsOf(failure);
  }
  return "no failure";
}

void Load(const std::string& path) { LoadWholeFile(path); }
void Create(const std::string& path) { WriteWholeFile(path, "x", {}); }

TEST_F(SystemTest, FailuresCarryTheWordsOfTheirCause) {
  Make("file", "x");
  std::filesystem::create_symlink("loop", dir_ / "loop");  // ELOOP for whatever lies below it
  const struct {
    void (*operation)(const std::string&);
    std::string path;
    std::string words;
  } cases[] = {
      {Load, PathOf("missing"), "EInOutError : File not found"},
      {Load, PathOf("no-dir/missing"), "EInOutError : Invalid filename"},
      {Load, PathOf("file/below-a-file"), "EInOutError : Invalid filename"},
      {Create, PathOf("no-dir/new"), "EInOutError : Invalid filename"},
      {Create, dir_.string(), "EInOutError : Access denied"},
      {Create, PathOf(std::string(300, 'x')), "Exception : Unknown Run-Time error : 206"},
      // A folder on the path that cannot be resolved is the system's own error, not a name
      // refused: the candidate's name was never looked at.
      {Load, PathOf("loop/x"), "Exception : Unknown Run-Time error : 040"},
      {Create, PathOf("loop/new"), "Exception : Unknown Run-Time error : 040"},
  };
  for (const auto& c : cases) EXPECT_EQ(FailureOf(c.operation, c.path), c.words) << c.path;
}

// Beside the cause in the numbering the report words, the failure keeps the system's errno.
TEST_F(SystemTest, FailuresKeepTheSystemsOwnError) {
  const struct {
    void (*operation)(const std::string&);
    std::string path;
    FailedOperation failed;
    int error;
  } cases[] = {
      {Load, PathOf("missing"), FailedOperation::kOpen, ENOENT},
      {Create, dir_.string(), FailedOperation::kOpen, EISDIR},
      {Create, PathOf(std::string(300, 'x')), FailedOperation::kOpen, ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    try {
      c.operation(c.path);
      ADD_FAILURE() << "nothing was raised for " << c.path;
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.operation, c.failed) << c.path;
      EXPECT_EQ(failure.cause.system_error, static_cast<std::uint32_t>(c.error)) << c.path;
    }
  }
}

// Reports the fault and leaves ending the process to the OS layer.
void PrintFault(const IoFailure& failure) {
  std::fprintf(stderr, "%s\n", WordsOf(failure).c_str());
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
      testing::ExitedWithCode(217), "EInOutError : Read past end of file");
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
        ViewedInput input(path);
        if (::truncate(path.c_str(), 0) != 0) std::_Exit(1);
        FileSource source(input, 8);
        ScanProgress progress(source.Size());
        (void)source.ScanMarkers(progress);
        std::_Exit(0);
      },
      testing::ExitedWithCode(217), "^EInOutError : Read past end of file\n$");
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
      LoadedFile file = LoadWholeFile(path);
      ASSERT_TRUE(file.IsMapped());
      ASSERT_EQ(::truncate(path.c_str(), left), 0);
      try {
        WriteWholeFile(candidate, file.Bytes(), file.Identity());
        ADD_FAILURE() << "nothing was raised";
      } catch (const IoFailure& failure) {
        EXPECT_EQ(WordsOf(failure), "EInOutError : Read past end of file");
        EXPECT_EQ(failure.cause.system_error, static_cast<std::uint32_t>(EFAULT));
      }
      EXPECT_EQ(Loaded(candidate), std::string(static_cast<std::size_t>(left), 'x'));
      std::filesystem::remove(candidate);
    }
  }
}

}  // namespace
