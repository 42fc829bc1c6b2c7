// SPDX-License-Identifier: MIT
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
#include <utility>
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
  WriteWholeFile(folder / "in.bin", bytes, {});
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
  WriteWholeFile(folder / "pattern.bin", bytes, {});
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
  WriteWholeFile(folder / "empty.bin", "", {});
  ViewedInput input(folder / "empty.bin");
  EXPECT_EQ(input.Size(), 0u);
  EXPECT_FALSE(input.IsMapped());
  input.Close();
}

// Writes the bytes of a (pipe, bytes) job into the pipe once a reader connects, then closes
// it; 0 when all went.
DWORD WINAPI FeedPipe(void* parameter) {
  auto* job = static_cast<std::pair<HANDLE, const std::string*>*>(parameter);
  if (!::ConnectNamedPipe(job->first, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
    return 1;
  }
  DWORD written = 0;
  BOOL ok = ::WriteFile(job->first, job->second->data(), static_cast<DWORD>(job->second->size()),
                        &written, nullptr);
  ::FlushFileBuffers(job->first);
  ::CloseHandle(job->first);  // the reader's end of the bytes
  return ok && written == job->second->size() ? 0 : 1;
}

// A pipe is read to its end, through more than one buffer's worth, into a file of its own
// that is then mapped.
TEST(LoadWholeFile, ReadsANamedPipeToItsEnd) {
  const std::string name = "\\\\.\\pipe\\patchsieve-" + std::to_string(::GetCurrentProcessId());
  HANDLE server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 1 << 16, 1 << 16, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::string bytes;
  for (int i = 0; bytes.size() < (std::size_t{3} << 20) + 5; ++i) bytes += std::to_string(i) + '\0';
  std::pair<HANDLE, const std::string*> job{server, &bytes};
  HANDLE writer = ::CreateThread(nullptr, 0, FeedPipe, &job, 0, nullptr);
  ASSERT_NE(writer, nullptr);
  LoadedFile loaded = LoadWholeFile(name);
  ::WaitForSingleObject(writer, INFINITE);
  DWORD writer_status = 1;
  ::GetExitCodeThread(writer, &writer_status);
  ::CloseHandle(writer);
  EXPECT_EQ(writer_status, 0u);
  EXPECT_EQ(loaded.Bytes(), bytes);
  EXPECT_TRUE(loaded.IsMapped());
}

TEST(WriteWholeFile, ReplacesALongerFileWhole) {
  TempFolder folder;
  WriteWholeFile(folder / "out.ips", "a longer content", {});
  WriteWholeFile(folder / "out.ips", "PATCHEOF", {});
  EXPECT_EQ(Loaded(folder / "out.ips"), "PATCHEOF");
}

// The input itself, under its own name or a hard link's, is refused as access denied and
// left as it was.
TEST(WriteWholeFile, RefusesTheInputAndAHardLinkToIt) {
  TempFolder folder;
  WriteWholeFile(folder / "in.bin", "PATCHEOF", {});
  LoadedFile input = LoadWholeFile(folder / "in.bin");
  ASSERT_TRUE(
      ::CreateHardLinkA((folder / "link.ips").c_str(), (folder / "in.bin").c_str(), nullptr));
  for (const char* name : {"in.bin", "link.ips"}) {
    EXPECT_EQ(WordsOf([&] { WriteWholeFile(folder / name, "x", input.Identity()); }),
              "EInOutError : Access denied")
        << name;
  }
  EXPECT_EQ(input.Bytes(), "PATCHEOF");
  EXPECT_EQ(LoadWholeFile(folder / "link.ips").Bytes(), "PATCHEOF");
}

// A symbolic link at the name is a reparse point, refused unfollowed.
TEST(WriteWholeFile, RefusesASymbolicLink) {
  TempFolder folder;
  WriteWholeFile(folder / "target.txt", "keep", {});
  const std::string link = folder / "link.ips";
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (::CreateSymbolicLinkA(link.c_str(), (folder / "target.txt").c_str(), 0)) {
    attributes = ::GetFileAttributesA(link.c_str());
  }
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no symbolic link can be made here (Wine 8 makes none; Windows needs the "
                    "privilege or developer mode)";
  }
  EXPECT_EQ(WordsOf([&] { WriteWholeFile(link, "x", {}); }), "EInOutError : Access denied");
  EXPECT_EQ(LoadWholeFile(folder / "target.txt").Bytes(), "keep");
}

TEST(IsExistingFile, HoldsForFilesOnly) {
  TempFolder folder;
  WriteWholeFile(folder / "file.bin", "x", {});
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
      {"loading a folder", [&] { LoadWholeFile(folder / "dir"); }, "EInOutError : Access denied"},
      {"writing a folder", [&] { WriteWholeFile(folder / "dir", "x", {}); },
       "EInOutError : Access denied"},
      {"writing into a missing folder", [&] { WriteWholeFile(folder / "none/x.ips", "x", {}); },
       "EInOutError : Invalid filename"},
      {"a name Windows refuses", [&] { WriteWholeFile(folder / "a?b.ips", "x", {}); },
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
