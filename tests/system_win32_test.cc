// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "os/io_failure.h"
#include "os/system.h"
#include "os_files.h"
#include "scratch_dir.h"

namespace {

// The failure an operation raised, or none.
std::optional<IoFailure> FailureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const IoFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

TEST(ViewedInput, ViewsWhatWasWrittenAndMovesItsViews) {
  ScratchDir folder;
  const std::string bytes(
      "PATCH\0\r\n\x1a"
      "EOF",
      12);
  WriteThrough(folder.PathOf("in.bin"), bytes, {});
  for (InputAccess access : {InputAccess::kMapped, InputAccess::kRead}) {
    ViewedInput input(folder.PathOf("in.bin"), access);
    InputView view;
    input.Load(0, bytes.size(), view);
    EXPECT_EQ(view.Bytes(), bytes);
    InputView moved = std::move(view);
    input.Close();
    EXPECT_EQ(moved.Bytes(), bytes);
    EXPECT_TRUE(view.Bytes().empty());
  }
}

// Views at offsets that are no multiple of the allocation granularity, past 64 KiB and back.
TEST(ViewedInput, ViewsHoldTheBytesAtAnyOffset) {
  ScratchDir folder;
  std::string bytes(std::size_t{1} << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  ViewedInput input(folder.Write("pattern.bin", bytes));
  InputView view;
  for (std::size_t offset : {std::size_t{0}, std::size_t{65535}, std::size_t{65536 * 3 + 17},
                             std::size_t{5}, bytes.size() - 1}) {
    const std::size_t length = std::min<std::size_t>(70000, bytes.size() - offset);
    input.Load(offset, length, view);
    EXPECT_EQ(view.Bytes(), std::string_view(bytes).substr(offset, length)) << offset;
  }
  input.Close();
}

TEST(ViewedInput, EmptyFileHasNoBytes) {
  ScratchDir folder;
  ViewedInput input(folder.Write("empty.bin", ""));
  EXPECT_EQ(input.Size(), 0u);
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
// that is then viewed.
TEST(ViewedInput, ReadsANamedPipeToItsEnd) {
  const std::string name = "\\\\.\\pipe\\patchsieve-" + std::to_string(::GetCurrentProcessId());
  HANDLE server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 1 << 16, 1 << 16, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::string bytes;
  for (int i = 0; bytes.size() < (std::size_t{3} << 20) + 5; ++i) bytes += std::to_string(i) + '\0';
  std::pair<HANDLE, const std::string*> job{server, &bytes};
  HANDLE writer = ::CreateThread(nullptr, 0, FeedPipe, &job, 0, nullptr);
  ASSERT_NE(writer, nullptr);
  const std::string loaded = Loaded(name);
  ::WaitForSingleObject(writer, INFINITE);
  DWORD writer_status = 1;
  ::GetExitCodeThread(writer, &writer_status);
  ::CloseHandle(writer);
  EXPECT_EQ(writer_status, 0u);
  EXPECT_EQ(loaded, bytes);
}

// In place, or beside the name and moved over it, what is written replaces what the name held
// whole; a replacement left unfinished is removed, the name keeping what it held.
TEST(OutputFile, ReplacesALongerFileWhole) {
  ScratchDir folder;
  const std::string path = folder.Write("out.ips", "a longer content");
  WriteThrough(path, "PATCHEOF", {});
  EXPECT_EQ(Loaded(path), "PATCHEOF");
  WriteThrough(path, "PATCHxEOF", {}, OutputMode::kReplace);
  EXPECT_EQ(Loaded(path), "PATCHxEOF");
  {
    const OutputFolder output_folder(path);
    OutputFile left(output_folder, path, {}, OutputMode::kReplace);
    left.Write("half");
  }
  EXPECT_EQ(folder.Snapshot(), (std::map<std::string, std::string>{{"out.ips", "PATCHxEOF"}}));
}

// The input itself, under its own name or a hard link's, is refused as access denied and
// left as it was.
TEST(OutputFile, RefusesTheInputAndAHardLinkToIt) {
  ScratchDir folder;
  ViewedInput input(folder.Write("in.bin", "PATCHEOF"));
  ASSERT_TRUE(::CreateHardLinkA(folder.PathOf("link.ips").c_str(), folder.PathOf("in.bin").c_str(),
                                nullptr));
  for (const char* name : {"in.bin", "link.ips"}) {
    for (OutputMode mode : {OutputMode::kInPlace, OutputMode::kReplace}) {
      const std::optional<IoFailure> failure =
          FailureOf([&] { WriteThrough(folder.PathOf(name), "x", input.Identity(), mode); });
      ASSERT_TRUE(failure) << name;
      EXPECT_EQ(failure->cause.code, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED)) << name;
    }
  }
  input.Close();
  EXPECT_EQ(Loaded(folder.PathOf("in.bin")), "PATCHEOF");
  EXPECT_EQ(Loaded(folder.PathOf("link.ips")), "PATCHEOF");
}

// A symbolic link at the name is a reparse point, refused unfollowed.
TEST(OutputFile, RefusesASymbolicLink) {
  ScratchDir folder;
  const std::string target = folder.Write("target.txt", "keep");
  const std::string link = folder.PathOf("link.ips");
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (::CreateSymbolicLinkA(link.c_str(), target.c_str(), 0)) {
    attributes = ::GetFileAttributesA(link.c_str());
  }
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no symbolic link can be made here (Wine 8 makes none; Windows needs the "
                    "privilege or developer mode)";
  }
  const std::optional<IoFailure> failure = FailureOf([&] { WriteThrough(link, "x", {}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->cause.code, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Loaded(target), "keep");
}

// The input's folder is held from before the input is opened, not shared for deletion, so that
// it cannot be renamed; were it renamed all the same and another folder put in its place with a
// file of the input's name, that file is refused as access denied, for the run's files to go
// beside the input read. The input of the folder held opens as it is.
TEST(ViewedInput, MustLieInTheFolderHeld) {
  ScratchDir dir;
  dir.MakeDirectory("sub");
  const std::string path = dir.Write("sub/in.bin", "read");
  const OutputFolder folder(path, FolderOf::kInput);
  EXPECT_EQ(Loaded(path), "read");
  {
    ViewedInput input(folder, path);
    EXPECT_EQ(input.Size(), 4u);
    input.Close();
  }
  if (!::MoveFileA(dir.PathOf("sub").c_str(), dir.PathOf("moved").c_str())) {
    const DWORD error = ::GetLastError();
    EXPECT_TRUE(error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) << error;
    return;
  }
  dir.MakeDirectory("sub");
  dir.Write("sub/in.bin", "other");
  const std::optional<IoFailure> failure = FailureOf([&] { ViewedInput(folder, path).Close(); });
  ASSERT_TRUE(failure) << "the file put in the input's place was taken";
  EXPECT_EQ(failure->cause.code, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(failure->path, path);
}

TEST(IsExistingFile, HoldsForFilesOnly) {
  ScratchDir folder;
  folder.Write("file.bin", "x");
  folder.MakeDirectory("dir");
  EXPECT_TRUE(IsExistingFile(folder.PathOf("file.bin")));
  EXPECT_FALSE(IsExistingFile(folder.PathOf("dir")));
  EXPECT_FALSE(IsExistingFile(folder.PathOf("missing.bin")));
  EXPECT_FALSE(IsExistingFile(""));
}

// The system's error codes reach the failure unchanged, with the path they concern.
TEST(SystemFailures, CarryTheSystemsErrorAndPath) {
  ScratchDir folder;
  folder.MakeDirectory("dir");
  folder.Write("file", "x");
  const struct {
    const char* what;
    std::string path;
    std::function<void(const std::string&)> operation;
    DWORD code;
  } cases[] = {
      {"missing file", folder.PathOf("missing.bin"), Loaded, ERROR_FILE_NOT_FOUND},
      {"missing folder", folder.PathOf("none\\x.bin"), Loaded, ERROR_PATH_NOT_FOUND},
      {"loading a folder", folder.PathOf("dir"), Loaded, ERROR_ACCESS_DENIED},
      {"writing a folder", folder.PathOf("dir"),
       [](const std::string& path) { WriteThrough(path, "x", {}); }, ERROR_ACCESS_DENIED},
      {"writing into a missing folder", folder.PathOf("none\\x.ips"),
       [](const std::string& path) { WriteThrough(path, "x", {}); }, ERROR_PATH_NOT_FOUND},
      {"a name Windows refuses", folder.PathOf("a?b.ips"),
       [](const std::string& path) { WriteThrough(path, "x", {}); }, ERROR_INVALID_NAME},
      {"a folder where a file is", folder.PathOf("file"), MakeDirectories, ERROR_DIRECTORY},
  };
  for (const auto& c : cases) {
    const std::optional<IoFailure> failure = FailureOf([&] { c.operation(c.path); });
    ASSERT_TRUE(failure) << c.what;
    EXPECT_EQ(failure->cause.code, static_cast<std::uint32_t>(c.code)) << c.what;
    EXPECT_EQ(failure->path, c.path) << c.what;
  }
  MakeDirectories(folder.PathOf("a\\b/c"));
  EXPECT_TRUE(IsDirectory(folder.PathOf("a\\b\\c")));
}

// Reports the fault and leaves ending the process to the OS layer.
void PrintWords(const IoFailure& failure) {
  std::fprintf(stderr, "%s\n",
               failure.operation == FailedOperation::kRead ? "read failed" : "other failure");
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
      testing::ExitedWithCode(217), "read failed");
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
      testing::ExitedWithCode(217), "^read failed\r?\n$");
}

}  // namespace
