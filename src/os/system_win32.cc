#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "os/io_failure.h"
#include "os/system.h"

namespace {

constexpr int kMaxReturnAddresses = 16;

// The most one ReadFile or WriteFile call is asked to move; the count is a DWORD.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

bool IsOutOfMemory(DWORD error) {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
}

// Windows error codes are the numbering of the failure causes, so they pass through as they are.
[[noreturn]] void RaiseLastError(FailedOperation operation, bool on_console = false) {
  DWORD error = ::GetLastError();
  if (IsOutOfMemory(error)) RaiseOutOfMemory();
  RaiseIoFailure(operation, {static_cast<std::uint32_t>(error), true}, on_console);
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

// Only disk files report a size; consoles, pipes and devices read as empty.
std::uint64_t ReportedSize(HANDLE file) {
  ::SetLastError(NO_ERROR);  // an unknown type is a failure only when an error is set
  DWORD type = ::GetFileType(file);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    RaiseLastError(FailedOperation::kQuery);
  }
  if (type != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file, &size)) RaiseLastError(FailedOperation::kQuery);
  return static_cast<std::uint64_t>(size.QuadPart);
}

// A read-only view of the whole file, or nullptr when the file cannot be mapped.
// Running out of address space is not such a case: the input does not fit this process.
const void* MapWholeFile(HANDLE file, std::size_t size) {
  HANDLE section = ::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) {
    if (IsOutOfMemory(::GetLastError())) RaiseOutOfMemory();
    return nullptr;
  }
  HandleGuard section_guard{section};
  const void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, size);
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

void ReadInto(HANDLE file, char* data, std::size_t size) {
  while (size > 0) {
    DWORD got = 0;
    DWORD chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
    if (!::ReadFile(file, data, chunk, &got, nullptr)) RaiseLastError(FailedOperation::kRead);
    if (got == 0) RaiseIoFailure(FailedOperation::kRead, {});
    data += got;
    size -= got;
  }
}

void (*fault_handler)(const IoFailure&) = nullptr;

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
  // A mapped input whose bytes can no longer be read (a network share gone, a medium
  // removed): its missing bytes are a failed read.
  if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_IN_PAGE_ERROR) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  fault_handler(MakeIoFailure(FailedOperation::kRead, {}, false, 1));
  ::ExitProcess(217);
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

void LoadedFile::Release() noexcept {
  // Unmapping a valid view cannot fail; there is nothing to report at this point anyway.
  if (mapping != nullptr) (void)::UnmapViewOfFile(mapping);
  mapping = nullptr;
}

void PrepareProcess(void (*on_fault)(const IoFailure& failure)) {
  // A drive with no medium is a failed open, not a dialog box waiting for someone to click.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  fault_handler = on_fault;
  ::AddVectoredExceptionHandler(1, OnException);
}

bool IsExistingFile(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

LoadedFile LoadWholeFile(const std::string& path) {
  HandleGuard file{::CreateFileA(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) RaiseLastError(FailedOperation::kOpen);
  std::uint64_t size = ReportedSize(file.handle);
  // Positions are 64 bits wide, but no object in a 32-bit process may reach 2 GiB.
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    RaiseOutOfMemory();
  }

  LoadedFile loaded;
  loaded.size = static_cast<std::size_t>(size);
  if (loaded.size > 0) {
    if (const void* view = MapWholeFile(file.handle, loaded.size)) {
      loaded.mapping = const_cast<void*>(view);
      loaded.data = static_cast<const char*>(view);
    } else {
      loaded.buffer.resize(loaded.size);
      ReadInto(file.handle, loaded.buffer.data(), loaded.size);
      loaded.data = loaded.buffer.data();
    }
  }
  CloseChecked(file);
  return loaded;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  HandleGuard file{::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) RaiseLastError(FailedOperation::kOpen);
  if (!WriteAll(file.handle, bytes)) RaiseLastError(FailedOperation::kWrite);
  CloseChecked(file);
}

void WriteConsoleLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  if (!WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), line)) {
    RaiseLastError(FailedOperation::kWrite, true);
  }
}

bool TryWriteReportLine(std::string_view text, bool to_error_stream) {
  std::string line(text);
  line.append("\r\n");
  return WriteAll(::GetStdHandle(to_error_stream ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), line);
}

__attribute__((noinline)) std::vector<std::uintptr_t> CaptureCodeAddresses(int skip) {
  void* frames[62];
  // Frame 0 is the return address into this routine itself; skipped, as with backtrace().
  USHORT count = ::RtlCaptureStackBackTrace(static_cast<DWORD>(1 + skip), 62, frames, nullptr);
  std::vector<std::uintptr_t> addresses;
  for (USHORT i = 0; i < count; ++i) {
    auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    if (!IsOwnCode(address)) continue;  // only the program's own routines
    addresses.push_back(address);
    if (addresses.size() == 1 + kMaxReturnAddresses) break;
  }
  return addresses;
}
