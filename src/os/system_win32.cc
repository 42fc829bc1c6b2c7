// The OS layer on Windows.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "os/exit_status.h"
#include "os/io_failure.h"
#include "os/platform.h"
#include "os/system.h"

namespace {

// The most one ReadFile or WriteFile call is asked to move; the count is a DWORD.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

bool IsOutOfMemory(DWORD error) {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
}

// Windows error codes are the numbering of the failure causes, so they pass through as they are.
[[noreturn]] void RaiseLastError(FailedOperation operation, bool on_console = false) {
  DWORD error = ::GetLastError();
  if (IsOutOfMemory(error)) RaiseOutOfMemory();
  auto code = static_cast<std::uint32_t>(error);
  RaiseIoFailure(operation, {code, true, code}, on_console);
}

// Closes a handle that a failure leaves open; the normal path closes it itself, checked.
struct HandleGuard {
  HANDLE handle;
  ~HandleGuard() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) (void)::CloseHandle(handle);
  }
  HANDLE Release() { return std::exchange(handle, nullptr); }
};

void CloseChecked(HandleGuard& guard) {
  if (!::CloseHandle(guard.Release())) RaiseLastError(FailedOperation::kClose);
}

// Writes all of bytes. False when a write fails or stores nothing; the error is left
// for GetLastError.
bool WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_HANDLE_DISK_FULL);
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

HANDLE Handle(const InputFile& file) { return reinterpret_cast<HANDLE>(file.Native()); }

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
  // A mapped input whose bytes can no longer be read (a network share gone, a medium
  // removed).
  if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_IN_PAGE_ERROR) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  HandOverReadFault();
  ::ExitProcess(kExitFailure);
}

bool IsOwnCode(std::uintptr_t address) {
  static const auto* image = reinterpret_cast<const unsigned char*>(::GetModuleHandleA(nullptr));
  static const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(image);
  static const std::uintptr_t size = [] {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    return static_cast<std::uintptr_t>(nt->OptionalHeader.SizeOfImage);
  }();
  return address - base < size;
}

}  // namespace

InputFile::~InputFile() {
  if (open_) (void)::CloseHandle(Handle(*this));
}

void InputFile::Close(const std::string&) {
  open_ = false;
  if (!::CloseHandle(Handle(*this))) RaiseLastError(FailedOperation::kClose);
}

InputFile OpenInputFile(const std::string& path) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) RaiseLastError(FailedOperation::kOpen);
  return InputFile(reinterpret_cast<std::intptr_t>(file));
}

// Only disk files report a size; consoles, pipes and devices read as empty.
std::uint64_t ReportedSize(const InputFile& file, const std::string&) {
  ::SetLastError(NO_ERROR);  // an unknown type is a failure only when an error is set
  DWORD type = ::GetFileType(Handle(file));
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    RaiseLastError(FailedOperation::kQuery);
  }
  if (type != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(Handle(file), &size)) RaiseLastError(FailedOperation::kQuery);
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Positions are 64 bits wide, but no object in a 32-bit process may reach 2 GiB.
extern const std::uint64_t kMaxInputSize =
    static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());

// Running out of address space is not a case for reading instead: the input does not fit
// this process.
void* MapInputFile(const InputFile& file, std::size_t size) {
  HANDLE section = ::CreateFileMappingA(Handle(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) {
    if (IsOutOfMemory(::GetLastError())) RaiseOutOfMemory();
    return nullptr;
  }
  HandleGuard section_guard{section};
  void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, size);
  if (view == nullptr) {
    if (IsOutOfMemory(::GetLastError())) RaiseOutOfMemory();
    return nullptr;
  }
  // The view keeps the section alive on its own.
  if (!::CloseHandle(section_guard.Release())) {
    (void)::UnmapViewOfFile(view);
    RaiseLastError(FailedOperation::kClose);
  }
  return view;
}

void UnmapInputFile(void* mapping, std::size_t) noexcept {
  // Unmapping a valid view cannot fail; there is nothing to report at this point anyway.
  (void)::UnmapViewOfFile(mapping);
}

void ReadInputFile(const InputFile& file, const std::string&, char* data, std::size_t size) {
  while (size > 0) {
    DWORD got = 0;
    DWORD chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
    if (!::ReadFile(Handle(file), data, chunk, &got, nullptr)) {
      RaiseLastError(FailedOperation::kRead);
    }
    if (got == 0) RaiseIoFailure(FailedOperation::kRead, {});
    data += got;
    size -= got;
  }
}

extern const std::string_view kLineEnd = "\r\n";

// Only a console has a mode; a file or pipe fails the query.
bool ErrorStreamIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool WriteAllTo(StandardStream stream, std::string_view bytes) {
  return WriteAll(
      ::GetStdHandle(stream == StandardStream::kError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE),
      bytes);
}

void RaiseFailedWrite(bool on_console) { RaiseLastError(FailedOperation::kWrite, on_console); }

void PreparePlatform() {
  // A drive with no medium is a failed open, not a dialog box waiting for someone to click.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  ::AddVectoredExceptionHandler(1, OnException);
}

bool IsExistingFile(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void MakeDirectory(const std::string& path) {
  if (::CreateDirectoryA(path.c_str(), nullptr)) return;
  if (::GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(path)) return;
  RaiseLastError(FailedOperation::kOpen);
}

std::vector<std::string> ExpandWildcards(const std::string& argument) {
  if (argument.find_first_of("*?") == std::string::npos) return {argument};
  WIN32_FIND_DATAA entry;
  HANDLE search = ::FindFirstFileA(argument.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {argument};
    RaiseLastError(FailedOperation::kQuery);
  }
  // The entries are named without their folder, which the argument's last separator ends.
  const std::string folder = argument.substr(0, argument.find_last_of("\\/:") + 1);
  std::vector<std::string> names;
  do {
    const std::string_view name = entry.cFileName;
    if (name != "." && name != "..") names.push_back(folder + entry.cFileName);
  } while (::FindNextFileA(search, &entry));
  if (::GetLastError() != ERROR_NO_MORE_FILES) {
    DWORD error = ::GetLastError();
    (void)::FindClose(search);
    ::SetLastError(error);
    RaiseLastError(FailedOperation::kQuery);
  }
  if (!::FindClose(search)) RaiseLastError(FailedOperation::kClose);
  std::sort(names.begin(), names.end());
  if (names.empty()) return {argument};
  return names;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  HandleGuard file{::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) RaiseLastError(FailedOperation::kOpen);
  if (!WriteAll(file.handle, bytes)) RaiseFailedWrite(false);
  CloseChecked(file);
}

__attribute__((noinline)) int CaptureStackFrames(void** frames, int capacity, int skip) {
  void* all[62];
  // Frame 0 is the return address into this routine itself; skipped, as with backtrace().
  USHORT count = ::RtlCaptureStackBackTrace(
      static_cast<DWORD>(1 + skip), static_cast<DWORD>(std::min(capacity, 62)), all, nullptr);
  int stored = 0;
  for (USHORT i = 0; i < count; ++i) frames[stored++] = all[i];
  return stored;
}

bool OwnCodeAddress(void* frame, std::uintptr_t& address) {
  address = reinterpret_cast<std::uintptr_t>(frame);
  return IsOwnCode(address);
}
