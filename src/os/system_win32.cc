// SPDX-License-Identifier: MIT
// The OS layer on Windows.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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
[[noreturn]] void RaiseLastError(FailedOperation operation, const std::string& path,
                                 bool on_console = false) {
  DWORD error = ::GetLastError();
  if (IsOutOfMemory(error)) RaiseOutOfMemory();
  auto code = static_cast<std::uint32_t>(error);
  RaiseIoFailure(operation, {code, true, code}, path, on_console);
}

// Closes a handle that a failure leaves open; the normal path closes it itself, checked.
struct HandleGuard {
  HANDLE handle;
  ~HandleGuard() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) (void)::CloseHandle(handle);
  }
  HANDLE Release() { return std::exchange(handle, nullptr); }
};

void CloseChecked(HandleGuard& guard, const std::string& path) {
  if (!::CloseHandle(guard.Release())) RaiseLastError(FailedOperation::kClose, path);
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

// A candidate's name that is not a regular file of its own is refused.
[[noreturn]] void RaiseRefused(const std::string& path) {
  RaiseIoFailure(FailedOperation::kOpen, {ERROR_ACCESS_DENIED, true, 0}, path);
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

// What standard output or standard error writes to, when that is a disk file. Where the
// system does not tell its volume (Wine, for a handle it was handed), the file index alone
// stands for it.
struct StreamFile {
  bool disk = false;
  bool volume_known = false;
  FileIdentity identity;
};

StreamFile StreamFileOf(DWORD stream) {
  HANDLE handle = ::GetStdHandle(stream);
  StreamFile file;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      ::GetFileType(handle) != FILE_TYPE_DISK) {
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info;
  FILE_ID_INFO id;
  if (::GetFileInformationByHandle(handle, &info)) {
    file = {true, true, IdentityOf(info)};
  } else if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    file = {true, false, {}};
    std::memcpy(&file.identity.index, id.FileId.Identifier, sizeof file.identity.index);
    file.identity.known = true;
  }
  return file;
}

// True when standard output or standard error writes to file; without a volume to tell, the
// file index decides, which errs on the side of refusing. They are looked at once: the run
// never points them elsewhere.
bool IsStandardStream(const FileIdentity& file) {
  static const StreamFile streams[] = {StreamFileOf(STD_OUTPUT_HANDLE),
                                       StreamFileOf(STD_ERROR_HANDLE)};
  for (const StreamFile& stream : streams) {
    if (!stream.disk) continue;
    if (stream.volume_known ? stream.identity.IsSameFileAs(file)
                            : file.known && stream.identity.index == file.index) {
      return true;
    }
  }
  return false;
}

// Ctrl-C, Ctrl-Break or the console closing: the candidate being written is removed, once
// its handle (opened to allow this) is closed as the process ends.
BOOL WINAPI OnConsoleControl(DWORD) {
  if (const ClaimedCandidate claimed = ClaimInterruptedCandidate(); claimed.name != nullptr) {
    RemoveFileUnchecked(claimed.folder, claimed.name);
  }
  return FALSE;  // the system's own handler ends the process as usual
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
  // A mapped input whose bytes can no longer be read (a network share gone, a medium
  // removed).
  if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_IN_PAGE_ERROR) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  HandOverReadFault();
  ::ExitProcess(kExitFailure);
}

// A temporary file in the system's folder for them (TMP, TEMP, else the profile's), open for
// reading and writing, and deleted once the last handle to it and the last view of it are gone.
HANDLE CreateTemporaryFile(std::string& folder_name) {
  char folder[MAX_PATH + 1];
  DWORD length = ::GetTempPathA(sizeof folder, folder);
  if (length > MAX_PATH) ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
  if (length > 0 && length <= MAX_PATH) folder_name = folder;
  char name[MAX_PATH + 1];
  if (length == 0 || length > MAX_PATH || ::GetTempFileNameA(folder, "ps", 0, name) == 0) {
    RaiseLastError(FailedOperation::kOpen, folder_name);
  }
  HANDLE file = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    (void)::DeleteFileA(name);
    ::SetLastError(error);
    RaiseLastError(FailedOperation::kOpen, folder_name);
  }
  return file;
}

// The bytes of a pipe, read to their end into a temporary file, which is returned open, to be
// mapped as any disk file is.
HANDLE SpooledPipe(HANDLE pipe, const std::string& path) {
  std::string folder;
  HandleGuard spool{CreateTemporaryFile(folder)};
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer is done
      RaiseLastError(FailedOperation::kRead, path);
    }
    if (got == 0) break;
    if (!WriteAll(spool.handle, {buffer.data(), got})) RaiseFailedWrite(folder, false);
  }
  return spool.Release();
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

void InputFile::Close(const std::string& path) {
  open_ = false;
  if (!::CloseHandle(Handle(*this))) RaiseLastError(FailedOperation::kClose, path);
}

namespace {

// The handle of the input at path (see OpenInputFile).
HANDLE OpenInputHandle(const std::string& path) {
  HandleGuard file{::CreateFileA(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) RaiseLastError(FailedOperation::kOpen, path);
  if (::GetFileType(file.handle) != FILE_TYPE_PIPE) return file.Release();
  HANDLE spool = SpooledPipe(file.handle, path);
  HandleGuard spool_guard{spool};
  CloseChecked(file, path);
  return spool_guard.Release();
}

// The path the system tells for the open file, without links; false where it tells none.
bool FinalPathOf(HANDLE file, std::string& path) {
  char final_path[4 * MAX_PATH];
  const DWORD length = ::GetFinalPathNameByHandleA(file, final_path, sizeof final_path,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof final_path) return false;
  path.assign(final_path, length);
  return true;
}

// True when path, links followed, is the open file.
bool IsOpenedAs(const std::string& path, HANDLE file) {
  HandleGuard named{::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  BY_HANDLE_FILE_INFORMATION named_info;
  BY_HANDLE_FILE_INFORMATION file_info;
  return named.handle != INVALID_HANDLE_VALUE &&
         ::GetFileInformationByHandle(named.handle, &named_info) &&
         ::GetFileInformationByHandle(file, &file_info) &&
         IdentityOf(named_info).IsSameFileAs(IdentityOf(file_info));
}

// Refuses the input at path, open as input, unless it lies in the folder held: a folder on its
// path swapped for a link or a junction between the open of the folder and its own would put
// the run's files elsewhere than beside it. The system tells the path of the input as opened,
// whose folder must be the one held; an input that is itself a link lies elsewhere, and the
// name in the folder held must then lead to it. Where the system tells no path or no file index
// (some network shares), or there is no folder held or no disk file, the input is taken as it
// is.
void CheckFoundIn(const OutputFolder& folder, HANDLE input, const std::string& path) {
  const auto held = reinterpret_cast<HANDLE>(folder.Native());
  BY_HANDLE_FILE_INFORMATION held_info;
  std::string input_path;
  if (held == INVALID_HANDLE_VALUE || ::GetFileType(input) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(held, &held_info) ||
      (held_info.nFileIndexHigh == 0 && held_info.nFileIndexLow == 0) ||
      !FinalPathOf(input, input_path)) {
    return;
  }
  std::string input_folder(input_path, 0, input_path.size() - NamePart(input_path, "\\").size());
  // A root keeps its separator; any other folder is named without it.
  if (input_folder.size() > 1 && input_folder[input_folder.size() - 2] != ':') {
    input_folder.pop_back();
  }
  if (IsOpenedAs(input_folder, held)) return;
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  std::string held_path;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      FinalPathOf(held, held_path)) {
    if (held_path.back() != '\\') held_path += '\\';
    if (IsOpenedAs(held_path.append(NamePart(path, kFolderSeparators)), input)) return;
  }
  RaiseRefused(path);
}

}  // namespace

InputFile OpenInputFile(const std::string& path) {
  return InputFile(reinterpret_cast<std::intptr_t>(OpenInputHandle(path)));
}

InputFile OpenInputFileIn(const OutputFolder& folder, const std::string& path) {
  HandleGuard file{OpenInputHandle(path)};
  CheckFoundIn(folder, file.handle, path);
  return InputFile(reinterpret_cast<std::intptr_t>(file.Release()));
}

InputFile OpenStandardInput(const std::string& name) {
  // A handle of its own, so that closing the input leaves the process's standard input as it
  // was.
  const HANDLE standard = ::GetStdHandle(STD_INPUT_HANDLE);
  if (standard == INVALID_HANDLE_VALUE) RaiseLastError(FailedOperation::kOpen, name);
  if (standard == nullptr) {  // a process started without one
    ::SetLastError(ERROR_INVALID_HANDLE);
    RaiseLastError(FailedOperation::kOpen, name);
  }
  HANDLE own = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), standard, ::GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    RaiseLastError(FailedOperation::kOpen, name);
  }
  HandleGuard file{own};
  if (::GetFileType(file.handle) == FILE_TYPE_DISK) {
    return InputFile(reinterpret_cast<std::intptr_t>(file.Release()));
  }
  HANDLE spool = SpooledPipe(file.handle, name);
  HandleGuard spool_guard{spool};
  CloseChecked(file, name);
  return InputFile(reinterpret_cast<std::intptr_t>(spool_guard.Release()));
}

InputFile OpenScratchFile(std::string& folder) {
  return InputFile(reinterpret_cast<std::intptr_t>(CreateTemporaryFile(folder)));
}

void WriteScratchAt(const InputFile& file, const std::string& folder, std::uint64_t offset,
                    std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    if (!::WriteFile(Handle(file), bytes.data(), chunk, &written, &at)) {
      RaiseFailedWrite(folder, false);
    }
    if (written == 0) {
      ::SetLastError(ERROR_HANDLE_DISK_FULL);
      RaiseFailedWrite(folder, false);
    }
    bytes.remove_prefix(written);
    offset += written;
  }
}

FileIdentity IdentityOf(const InputFile& file, const std::string& path) {
  if (::GetFileType(Handle(file)) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(Handle(file), &info)) {
    RaiseLastError(FailedOperation::kQuery, path);
  }
  return IdentityOf(info);
}

// Only disk files report a size; consoles, pipes and devices read as empty.
std::uint64_t ReportedSize(const InputFile& file, const std::string& path) {
  ::SetLastError(NO_ERROR);  // an unknown type is a failure only when an error is set
  DWORD type = ::GetFileType(Handle(file));
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    RaiseLastError(FailedOperation::kQuery, path);
  }
  if (type != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(Handle(file), &size)) RaiseLastError(FailedOperation::kQuery, path);
  return static_cast<std::uint64_t>(size.QuadPart);
}

// The section takes the file's place: it keeps the file open on its own, so the run holds
// one handle.
bool PrepareMappedViews(InputFile& file, std::uint64_t, const std::string& path) {
  HANDLE section = ::CreateFileMappingA(Handle(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) {
    if (IsOutOfMemory(::GetLastError())) RaiseOutOfMemory();
    return false;
  }
  HandleGuard section_guard{section};
  file.Close(path);
  file.Adopt(reinterpret_cast<std::intptr_t>(section_guard.Release()));
  return true;
}

std::size_t ViewAlignment() {
  static const std::size_t granularity = [] {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwAllocationGranularity);
  }();
  return granularity;
}

// The pages come as they are read: nothing here maps them ahead.
void* MapInputView(const InputFile& file, const std::string& path, std::uint64_t offset,
                   std::size_t size) {
  void* view = ::MapViewOfFile(Handle(file), FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                               static_cast<DWORD>(offset), size);
  if (view == nullptr && !IsOutOfMemory(::GetLastError())) {
    RaiseLastError(FailedOperation::kRead, path);
  }
  return view;
}

void UnmapInputView(void* mapping, std::size_t) noexcept {
  // Unmapping a valid view cannot fail; there is nothing to report at this point anyway.
  (void)::UnmapViewOfFile(mapping);
}

// Address space is scarce in a 32-bit process: a view maps what it holds and no more.
std::size_t MaxViewReach() { return 0; }

void ReleaseViewPages(void*, std::size_t) noexcept {}

void ReadInputAt(const InputFile& file, const std::string& path, std::uint64_t offset, char* data,
                 std::size_t size) {
  while (size > 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    DWORD chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
    if (!::ReadFile(Handle(file), data, chunk, &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) RaiseIoFailure(FailedOperation::kRead, {}, path);
      RaiseLastError(FailedOperation::kRead, path);
    }
    if (got == 0) RaiseIoFailure(FailedOperation::kRead, {}, path);
    data += got;
    offset += got;
    size -= got;
  }
}

// The ANSI file functions create a file by its path alone: every file is named by its whole
// path. The folder is held open, shared for reading and writing but not for deletion, so that it
// can be neither renamed nor removed while the run goes on; one that cannot be opened is not
// held, and the files' own opens tell what is wrong.
std::intptr_t OpenOutputFolder(const std::string& name_base, FolderOf, std::size_t& prefix) {
  prefix = 0;
  std::string folder(
      name_base.substr(0, name_base.size() - NamePart(name_base, kFolderSeparators).size()));
  // The current folder, of the process or of a drive ("C:").
  if (folder.empty() || folder.back() == ':') folder += '.';
  const HANDLE held =
      ::CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return reinterpret_cast<std::intptr_t>(held);
}

void CloseOutputFolder(std::intptr_t native) noexcept {
  if (const auto held = reinterpret_cast<HANDLE>(native); held != INVALID_HANDLE_VALUE) {
    (void)::CloseHandle(held);
  }
}

std::intptr_t OpenOutputFile(const OutputFolder&, const std::string& path,
                             const FileIdentity& refused, std::uint64_t& held_bytes) {
  // A name nothing holds yet becomes a file of this run's own, empty, in one call: it cannot be
  // a reparse point, a device, the input or a standard stream. Anything the name holds fails
  // this open as existing, and goes through the checks below; any other failure is the open's.
  held_bytes = 0;
  HANDLE created =
      ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (created != INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(created);
  if (const DWORD error = ::GetLastError();
      error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
    RaiseLastError(FailedOperation::kOpen, path);
  }
  // A reparse point (a symbolic link, a junction) at the name is refused unopened.
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    RaiseRefused(path);
  }
  // Not through a reparse point should one have taken the name since.
  // Others may delete it, so that an interruption can.
  HandleGuard file{::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) RaiseLastError(FailedOperation::kOpen, path);
  if (::GetFileType(file.handle) != FILE_TYPE_DISK) RaiseRefused(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.handle, &info)) {
    RaiseLastError(FailedOperation::kQuery, path);
  }
  const FileIdentity identity = IdentityOf(info);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      identity.IsSameFileAs(refused) || IsStandardStream(identity)) {
    RaiseRefused(path);
  }
  held_bytes = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return reinterpret_cast<std::intptr_t>(file.Release());
}

std::intptr_t OpenReplacement(const OutputFolder&, const std::string& path,
                              const FileIdentity& refused, std::string& temporary) {
  // The name is checked as for writing in place: what it holds must be a file of its own,
  // which the new one will replace, or nothing.
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      RaiseRefused(path);
    }
    // A read-only file is not replaced either.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) RaiseRefused(path);
    HandleGuard existing{::CreateFileA(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (existing.handle == INVALID_HANDLE_VALUE) RaiseLastError(FailedOperation::kOpen, path);
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(existing.handle) != FILE_TYPE_DISK) RaiseRefused(path);
    if (!::GetFileInformationByHandle(existing.handle, &info)) {
      RaiseLastError(FailedOperation::kQuery, path);
    }
    if (IdentityOf(info).IsSameFileAs(refused) || IsStandardStream(IdentityOf(info))) {
      RaiseRefused(path);
    }
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
    RaiseLastError(FailedOperation::kOpen, path);
  }
  const std::string folder(path.substr(0, path.size() - NamePart(path, kFolderSeparators).size()));
  static unsigned made = 0;
  for (unsigned attempt = 0;; ++attempt) {
    temporary = folder + ".patchsieve-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(made++) + ".part";
    HANDLE file =
        ::CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(file);
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
      RaiseLastError(FailedOperation::kOpen, path);
    }
  }
}

void NameReplacement(const OutputFolder&, std::intptr_t native, std::string& temporary,
                     const std::string& path) {
  CloseOutputFile(native, path);
  // A read-only file at the name is not replaced: the move is refused.
  if (!::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    RaiseLastError(FailedOperation::kWrite, path);
  }
}

namespace {

// True when the process of that id may still be running: it is, or it cannot be asked.
bool MayStillRun(std::uint64_t process) {
  if (process > MAXDWORD) return false;
  HANDLE running = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
  if (running == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  const bool ended = ::WaitForSingleObject(running, 0) == WAIT_OBJECT_0;
  (void)::CloseHandle(running);
  return !ended;
}

// Removes the part at path when it is stale: a file, not a reparse point, of a process that no
// longer runs, that no run holds open for writing (it is opened sharing no writes). This
// process's own id, which Windows soon gives again, is of a run before it: its own replacements
// are yet to come.
void RemoveIfStale(const std::string& path, std::uint64_t process) {
  if (process != ::GetCurrentProcessId() && MayStillRun(process)) return;
  HandleGuard part{::CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  BY_HANDLE_FILE_INFORMATION info;
  if (part.handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(part.handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return;
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  // Removed as the handle closes, or left.
  (void)::SetFileInformationByHandle(part.handle, FileDispositionInfo, &disposition,
                                     sizeof disposition);
}

}  // namespace

void RemoveStalePartsIn(const OutputFolder&, const std::string& path) {
  const std::string folder(path.substr(0, path.size() - NamePart(path, kFolderSeparators).size()));
  WIN32_FIND_DATAA entry;
  HANDLE search = ::FindFirstFileA((folder + ".patchsieve-*.part").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;  // none, or the folder cannot be listed
  // Gathered first, so that removing them changes nothing in the listing.
  std::vector<std::string> parts;
  do {
    if (PartProcess(entry.cFileName) != 0 &&
        (entry.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0) {
      parts.emplace_back(entry.cFileName);
    }
  } while (::FindNextFileA(search, &entry));
  (void)::FindClose(search);  // only read
  for (const std::string& part : parts) RemoveIfStale(folder + part, PartProcess(part));
}

void RemoveFileUnchecked(std::intptr_t, const char* name) noexcept { (void)::DeleteFileA(name); }

// A console control handler runs on a thread of its own, which waits for a candidate being
// created to be marked.
void HoldInterruptions() noexcept {}
void ReleaseInterruptions() noexcept {}

void PauseBriefly() noexcept { ::Sleep(1); }

// The end is set where the file pointer stands: after the bytes written.
void CutOutputFile(std::intptr_t native, const std::string& path) {
  if (!::SetEndOfFile(reinterpret_cast<HANDLE>(native)))
    RaiseLastError(FailedOperation::kOpen, path);
}

void CutOutputFileUnchecked(std::intptr_t native) noexcept {
  (void)::SetEndOfFile(reinterpret_cast<HANDLE>(native));
}

bool WriteAllToFile(std::intptr_t native, std::string_view bytes) {
  return WriteAll(reinterpret_cast<HANDLE>(native), bytes);
}

void RaiseFailedFileWrite(const std::string& path) {
  // Source bytes that cannot be read are a mapped input whose medium has gone.
  DWORD error = ::GetLastError();
  if (error == ERROR_NOACCESS || error == ERROR_SWAPERROR) {
    RaiseIoFailure(FailedOperation::kRead, {error, true, error}, MappedInputName());
  }
  RaiseFailedWrite(path, false);
}

void CloseOutputFile(std::intptr_t native, const std::string& path) {
  if (!::CloseHandle(reinterpret_cast<HANDLE>(native))) {
    RaiseLastError(FailedOperation::kClose, path);
  }
}

void CloseOutputFileUnchecked(std::intptr_t native) noexcept {
  (void)::CloseHandle(reinterpret_cast<HANDLE>(native));
}

// Windows sets no limit of its own beyond the process's address space, which the views are
// made for already.
std::uint64_t AddressSpaceLimit() { return std::numeric_limits<std::uint64_t>::max(); }

std::chrono::nanoseconds ProcessAge() noexcept {
  FILETIME created, exited, kernel, user, now;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
  ::GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  // FILETIMEs count 100 nanoseconds.
  if (ticks(now) <= ticks(created)) return {};
  return std::chrono::nanoseconds((ticks(now) - ticks(created)) * 100);
}

unsigned UsableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) {
    return 1;
  }
  return static_cast<unsigned>(__builtin_popcountll(process));
}

extern const std::string_view kLineEnd = "\r\n";
extern const std::string_view kFolderSeparators = "\\/:";

// Only a console has a mode; a file or pipe fails the query.
bool ErrorStreamIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// The console's buffer is what a line wraps in, not its window.
std::size_t ErrorStreamColumns() noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) ||
      info.dwSize.X <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(info.dwSize.X);
}

bool WriteAllTo(StandardStream stream, std::string_view bytes) {
  return WriteAll(
      ::GetStdHandle(stream == StandardStream::kError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE),
      bytes);
}

void RaiseFailedWrite(const std::string& path, bool on_console) {
  RaiseLastError(FailedOperation::kWrite, path, on_console);
}

void PreparePlatform() {
  // A drive with no medium is a failed open, not a dialog box waiting for someone to click.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  ::AddVectoredExceptionHandler(1, OnException);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool IsExistingFile(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void MakeDirectories(const std::string& path) {
  // The missing folders, innermost first, as mkdir -p makes them: each parent before its child.
  // A drive ("C:") is never made.
  std::vector<std::string> missing;
  for (std::string folder = path;;) {
    if (::CreateDirectoryA(folder.c_str(), nullptr)) break;
    const DWORD error = ::GetLastError();
    const std::string::size_type separator = folder.find_last_of("\\/");
    const std::string::size_type parent_end =
        separator == std::string::npos ? separator : folder.find_last_not_of("\\/", separator);
    if (error != ERROR_PATH_NOT_FOUND || parent_end == std::string::npos ||
        folder[parent_end] == ':') {
      if (error == ERROR_ALREADY_EXISTS && IsDirectory(folder)) break;
      // Something that is not a folder holds the name.
      ::SetLastError(error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
      RaiseLastError(FailedOperation::kOpen, folder);
    }
    missing.push_back(folder);
    folder.resize(parent_end + 1);
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (!::CreateDirectoryA(folder->c_str(), nullptr) &&
        !(::GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(*folder))) {
      RaiseLastError(FailedOperation::kOpen, *folder);
    }
  }
}

std::string SystemMessage(std::uint32_t system_error) {
  char words[512];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, system_error, 0, words, sizeof words, nullptr);
  // The system ends its words with a full stop and a line end.
  while (length > 0 && (words[length - 1] == '\n' || words[length - 1] == '\r' ||
                        words[length - 1] == '.' || words[length - 1] == ' ')) {
    --length;
  }
  return std::string(words, length);
}

std::vector<std::uint32_t> KnownCauseCodes() {
  // Windows' codes pass through as they are; these are the ones its files and consoles report.
  return {ERROR_FILE_NOT_FOUND,       ERROR_PATH_NOT_FOUND,    ERROR_TOO_MANY_OPEN_FILES,
          ERROR_ACCESS_DENIED,        ERROR_INVALID_HANDLE,    ERROR_WRITE_PROTECT,
          ERROR_GEN_FAILURE,          ERROR_SHARING_VIOLATION, ERROR_DISK_FULL,
          ERROR_INVALID_NAME,         ERROR_DIR_NOT_EMPTY,     ERROR_ALREADY_EXISTS,
          ERROR_FILENAME_EXCED_RANGE, ERROR_DIRECTORY,         ERROR_FILE_EXISTS};
}

std::string NameInUtf8(std::string_view name) {
  // Through UTF-16, which both conversions share; a name too long for an int is left as it is.
  if (name.empty() || name.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::string(name);
  }
  const int size = static_cast<int>(name.size());
  const int wide_size =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
  if (wide_size <= 0) return std::string(name);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(),
                            wide_size) != wide_size) {
    return std::string(name);
  }
  const int utf8_size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  if (utf8_size <= 0) return std::string(name);
  std::string utf8(static_cast<std::size_t>(utf8_size), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, utf8.data(), utf8_size, nullptr,
                            nullptr) != utf8_size) {
    return std::string(name);
  }
  return utf8;
}

std::vector<std::string> ExpandWildcards(const std::string& argument) {
  if (argument.find_first_of("*?") == std::string::npos) return {argument};
  // A search that fails (nothing matches, a wildcard in a folder part, a name Windows refuses)
  // leaves the argument as it is: opening it then fails with a reason that names it.
  WIN32_FIND_DATAA entry;
  HANDLE search = ::FindFirstFileA(argument.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return {argument};
  // The entries are named without their folder, which the argument's last separator ends.
  const std::string folder(
      argument.substr(0, argument.size() - NamePart(argument, kFolderSeparators).size()));
  std::vector<std::string> names;
  do {
    const std::string_view name = entry.cFileName;
    if (name != "." && name != "..") names.push_back(folder + entry.cFileName);
  } while (::FindNextFileA(search, &entry));
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  if (!::FindClose(search)) RaiseLastError(FailedOperation::kClose, argument);
  if (!complete || names.empty()) return {argument};
  std::sort(names.begin(), names.end());
  return names;
}

// A pipe whose reader has gone: Windows says ERROR_NO_DATA or ERROR_BROKEN_PIPE, Wine
// ERROR_PIPE_NOT_CONNECTED.
bool IsClosedOutput(const IoFailure& failure) {
  const std::uint32_t error = failure.cause.system_error;
  return failure.on_console && (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
                                error == ERROR_PIPE_NOT_CONNECTED);
}

// Windows has no such signal: the process ends quietly with the status of trouble.
void EndForClosedOutput() { ::ExitProcess(kExitTrouble); }

void AwaitTheEnd() {
  for (;;) ::Sleep(INFINITE);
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
