#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/failure_report.h"
#include "os/io_failure.h"
#include "os/system.h"

namespace {

// A fresh folder under the system's temporary folder, removed again with its contents.
class TempFolder {
 public:
  TempFolder() {
    char base[MAX_PATH + 1];
    DWORD length = ::GetTempPathA(sizeof base, base);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
    path_ = std::filesystem::path(base) / ("patchsieve-" + std::to_string(::GetCurrentProcessId()) +
                                           "-" + std::to_string(::GetTickCount()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string Loaded(const std::string& path) { return std::string(LoadWholeFile(path).Bytes()); }

std::string WordsOf(const IoFailure& failure) {
  FailureWords words = DescribeFailure(failure.operation, failure.cause);
  return words.class_name + " : " + words.message;
}

std::string WordsOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const IoFailure& failure) {
    return WordsOf(failure);
  }
  return "no failure";
}

TEST(ViewedInput, MapsWhatWriteWholeFileWrote) {
  TempFolder folder;
  const std::string bytes(
      "PATCH\0\r\n\x1a"
      "EOF",
      12);
  WriteWholeFile(folder / "in.bin", bytes);
  ViewedInput input(folder / "in.bin");
  EXPECT_TRUE(input.IsMapped());
  InputView view;
  input.Load(0, bytes.size(), view);
  EXPECT_EQ(view.Bytes(), bytes);
  EXPECT_TRUE(view.IsMapped());

  InputView moved = std::move(view);
  input.Close();
  EXPECT_EQ(moved.Bytes(), bytes);
  EXPECT_FALSE(view.IsMapped());
}

// Views at offsets that are no multiple of the allocation granularity, past 64 KiB and back.
TEST(ViewedInput, ViewsHoldTheBytesAtAnyOffset) {
  TempFolder folder;
  std::string bytes(std::size_t{1} << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  WriteWholeFile(folder / "pattern.bin", bytes);
  ViewedInput input(folder / "pattern.bin");
  InputView view;
  for (std::size_t offset : {std::size_t{0}, std::size_t{65535}, std::size_t{65536 * 3 + 17},
                             std::size_t{5}, bytes.size() - 1}) {
    const std::size_t length = std::min<std::size_t>(70000, bytes.size() - offset);
    input.Load(offset, length, view);
    EXPECT_EQ(view.Bytes(), std::string_view(bytes).substr(offset, length)) << offset;
  }
  input.Close();
}

TEST(ViewedInput, EmptyFileHasNoBytesAndNoMapping) {
  TempFolder folder;
  WriteWholeFile(folder / "empty.bin", "");
  ViewedInput input(folder / "empty.bin");
  EXPECT_EQ(input.Size(), 0u);
  EXPECT_FALSE(input.IsMapped());
  input.Close();
}

TEST(WriteWholeFile, ReplacesALongerFileWhole) {
  TempFolder folder;
  WriteWholeFile(folder / "out.ips", "a longer content");
  WriteWholeFile(folder / "out.ips", "PATCHEOF");
  EXPECT_EQ(Loaded(folder / "out.ips"), "PATCHEOF");
}

TEST(IsExistingFile, HoldsForFilesOnly) {
  TempFolder folder;
  WriteWholeFile(folder / "file.bin", "x");
  std::filesystem::create_directory(folder / "dir");
  EXPECT_TRUE(IsExistingFile(folder / "file.bin"));
  EXPECT_FALSE(IsExistingFile(folder / "dir"));
  EXPECT_FALSE(IsExistingFile(folder / "missing.bin"));
  EXPECT_FALSE(IsExistingFile(""));
}

// The system's error codes reach the failure's words unchanged.
TEST(SystemFailures, CarryTheWordsOfTheSystemsError) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "dir");
  const struct {
    const char* what;
    std::function<void()> operation;
    std::string words;
  } cases[] = {
      {"missing file", [&] { ViewedInput input(folder / "missing.bin"); },
       "EInOutError : File not found"},
      {"missing folder", [&] { ViewedInput input(folder / "none/x.bin"); },
       "EInOutError : Invalid filename"},
      {"loading a folder", [&] { ViewedInput input(folder / "dir"); },
       "EInOutError : Access denied"},
      {"writing a folder", [&] { WriteWholeFile(folder / "dir", "x"); },
       "EInOutError : Access denied"},
      {"writing into a missing folder", [&] { WriteWholeFile(folder / "none/x.ips", "x"); },
       "EInOutError : Invalid filename"},
      {"a name Windows refuses", [&] { WriteWholeFile(folder / "a?b.ips", "x"); },
       "Exception : Unknown Run-Time error : 123"},
  };
  for (const auto& c : cases) EXPECT_EQ(WordsOf(c.operation), c.words) << c.what;
}

// Reports the fault and leaves ending the process to the OS layer.
void PrintWords(const IoFailure& failure) {
  std::fprintf(stderr, "%s\n", WordsOf(failure).c_str());
  std::fflush(stderr);
}

// What a mapped input whose bytes cannot be read any more raises.
void RaiseInPageError() {
  static const char byte = 0;
  constexpr ULONG_PTR kDeviceDataError = 0xC000009C;  // STATUS_DEVICE_DATA_ERROR
  ULONG_PTR information[] = {0, reinterpret_cast<ULONG_PTR>(&byte), kDeviceDataError};
  ::RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, information);
}

TEST(PrepareProcessDeathTest, InPageErrorEndsWithTheReadFailure) {
  EXPECT_EXIT(
      {
        PrepareProcess(PrintWords);
        RaiseInPageError();
      },
      testing::ExitedWithCode(217), "EInOutError : Read past end of file");
}

// Threads scanning views side by side fault at once: one reports, once.
TEST(PrepareProcessDeathTest, ThreadsFaultingTogetherReportOnce) {
  EXPECT_EXIT(
      {
        PrepareProcess(PrintWords);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back(RaiseInPageError);
        for (std::thread& thread : threads) thread.join();
      },
      testing::ExitedWithCode(217), "^EInOutError : Read past end of file\r?\n$");
}

}  // namespace
