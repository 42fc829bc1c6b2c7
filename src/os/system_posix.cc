// SPDX-License-Identifier: MIT
// The OS layer on POSIX systems; Linux alone in telling a block device's size.

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>  // BLKGETSIZE64
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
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

struct ErrnoCause {
  int error;
  std::uint32_t code;
};

// POSIX errors by the Windows error code of the same cause.
constexpr ErrnoCause kErrnoCauses[] = {
    {ENOTDIR, 3},  {EMFILE, 4},  {ENFILE, 4},   {EACCES, 5},         {EPERM, 5}, {EISDIR, 5},
    {EBUSY, 5},    {ETXTBSY, 5}, {EEXIST, 183}, {ENOTEMPTY, 145},    {EBADF, 6}, {ENOSPC, 112},
    {EDQUOT, 112}, {EROFS, 19},  {EIO, 31},     {ENAMETOOLONG, 206},
};

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// A missing file is "not found" when its directory exists, and an invalid name otherwise.
std::uint32_t CauseOfMissingFile(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return 2;
  return IsDirectory(slash == 0 ? "/" : path.substr(0, slash)) ? 2 : 3;
}

FailureCause CauseOfErrno(int error, const std::string& path) {
  auto system_error = static_cast<std::uint32_t>(error);
  if (error == ENOENT) return {CauseOfMissingFile(path), true, system_error};
  for (const ErrnoCause& cause : kErrnoCauses) {
    if (cause.error == error) return {cause.code, true, system_error};
  }
  return {system_error, false, system_error};
}

[[noreturn]] void RaiseErrno(FailedOperation operation, int error, const std::string& path) {
  if (error == ENOMEM) RaiseOutOfMemory();
  RaiseIoFailure(operation, CauseOfErrno(error, path), path);
}

// Waits until fd can take more bytes, or has failed, which the next write tells. False when
// the wait itself fails, with errno telling why.
bool AwaitWritable(int fd) {
  struct pollfd wait = {fd, POLLOUT, 0};
  for (;;) {
    if (::poll(&wait, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// Writes all of bytes, resuming after short writes and interruptions. False when a write
// fails or stores nothing, with errno telling why.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking pipe or terminal, full for now: wait until it takes more.
      if (!AwaitWritable(fd)) return false;
      continue;
    }
    if (written == 0) errno = ENOSPC;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Linux reports EINTR from close after the descriptor is already released.
bool CloseSucceeded(int fd) { return ::close(fd) == 0 || errno == EINTR; }

// Closes a descriptor that a failure leaves open, keeping the failure's errno; the normal
// path closes it itself, checked.
struct DescriptorGuard {
  int fd;
  ~DescriptorGuard() {
    if (fd < 0) return;
    int error = errno;
    (void)::close(fd);
    errno = error;
  }
  int Release() { return std::exchange(fd, -1); }
};

// The Windows error code of a name that no candidate is written into.
constexpr std::uint32_t kAccessDenied = 5;
// Windows' code for a name that should be a folder and is not.
constexpr std::uint32_t kNotAFolder = 267;

// A candidate's name that is not a regular file of its own is refused; error is the errno
// that told, or 0 when the checks did.
[[noreturn]] void RaiseRefused(const std::string& path, int error) {
  RaiseIoFailure(FailedOperation::kOpen, {kAccessDenied, true, static_cast<std::uint32_t>(error)},
                 path);
}

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true};
}

// True when standard output or standard error writes to file. They are looked at once: the
// run never points them elsewhere.
bool IsStandardStream(const FileIdentity& file) {
  static const std::array<FileIdentity, 2> streams = [] {
    std::array<FileIdentity, 2> identities;
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat info;
      if (::fstat(stream, &info) == 0) identities[stream - STDOUT_FILENO] = IdentityOf(info);
    }
    return identities;
  }();
  return file.IsSameFileAs(streams[0]) || file.IsSameFileAs(streams[1]);
}

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

void OnInterruption(int signal) {
  if (const ClaimedCandidate claimed = ClaimInterruptedCandidate(); claimed.name != nullptr) {
    RemoveFileUnchecked(claimed.folder, claimed.name);
  }
  // End by the same signal, so that whoever started the run sees why it ended.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  (void)::raise(signal);  // delivered once the handler returns
}

// Runs OnInterruption for signal, unless the process was started with it ignored.
void CatchInterruption(int signal) {
  struct sigaction current = {};
  if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = OnInterruption;
  // One interruption at a time on a thread: the first one removes the candidate.
  ::sigemptyset(&action.sa_mask);
  for (int other : kInterruptions) ::sigaddset(&action.sa_mask, other);
  ::sigaction(signal, &action, nullptr);
}

int Descriptor(const InputFile& file) { return static_cast<int>(file.Native()); }

void OnBusError(int) {
  // The mapped input shrank under the run.
  HandOverReadFault();
  ::_exit(kExitFailure);
}

std::uintptr_t OwnLoadAddress() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&OwnLoadAddress), &info) == 0) return 0;
  return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

// The folder temporary files go to: TMPDIR, else /tmp.
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// True when an open with O_TMPFILE failed for want of files with no name: a file system that
// has none (EOPNOTSUPP), or a kernel that does not know the flag and opened the folder itself
// (EISDIR), or refused it (EINVAL).
bool RefusesUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The failure to make a file in the temporary folder, whose name the file was to have: the
// cause is the file's (a missing folder is a missing part of its path), but a folder that is
// not one is said to be so; the failure names the folder.
[[noreturn]] void RaiseTemporaryFolderFailure(int error, const std::string& name,
                                              const std::string& folder) {
  if (error == ENOMEM) RaiseOutOfMemory();
  const FailureCause cause =
      error == ENOTDIR ? FailureCause{kNotAFolder, true, static_cast<std::uint32_t>(error)}
                       : CauseOfErrno(error, name);
  RaiseIoFailure(FailedOperation::kOpen, cause, folder);
}

// A temporary file in folder, open for reading and writing, with no name left. A failure
// names the folder.
int CreateTemporaryFile(const std::string& folder) {
  std::string name = folder + "/patchsieve-XXXXXX";
#ifdef O_TMPFILE
  int fd = OpenRetrying(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Where the system has no such files, one is named, then unlinked.
  if (!RefusesUnnamedFiles(errno)) RaiseTemporaryFolderFailure(errno, name, folder);
#endif
  DescriptorGuard file{::mkostemp(name.data(), O_CLOEXEC)};
  if (file.fd < 0) RaiseTemporaryFolderFailure(errno, name, folder);
  if (::unlink(name.c_str()) != 0) RaiseTemporaryFolderFailure(errno, name, folder);
  return file.Release();
}

// Waits until the FIFO or pipe fd, open non-blocking, has bytes to read or has lost its writer.
// Linux reports neither for a FIFO whose reader opened it before any writer came, so the wait
// lasts until a writer comes, as a blocking open's would.
void AwaitReadable(int fd, const std::string& path) {
  struct pollfd wait = {fd, POLLIN, 0};
  while (::poll(&wait, 1, -1) < 0) {
    if (errno != EINTR) RaiseIoFailure(FailedOperation::kRead, CauseOfErrno(errno, path), path);
  }
}

// The bytes of the FIFO or pipe open as pipe (non-blocking, as OpenInputFile opened it), read
// to their end into a temporary file, which is returned open, to be mapped as any regular file
// is. The descriptor the FIFO was first opened with is the one read: a writer waiting for a
// reader may write and close the moment it is opened, and its bytes last only while a reader
// holds the FIFO open.
int SpooledPipe(int pipe, const std::string& path) {
  const std::string folder = TemporaryFolder();
  DescriptorGuard spool{CreateTemporaryFile(folder)};
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    AwaitReadable(pipe, path);
    ssize_t got = ::read(pipe, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0) RaiseIoFailure(FailedOperation::kRead, CauseOfErrno(errno, path), path);
    if (got == 0) break;
    if (!WriteAll(spool.fd, {buffer.data(), static_cast<std::size_t>(got)})) {
      RaiseFailedWrite(folder, false);
    }
  }
  return spool.Release();
}

}  // namespace

InputFile::~InputFile() {
  if (open_) (void)::close(Descriptor(*this));
}

void InputFile::Close(const std::string& path) {
  open_ = false;
  if (!CloseSucceeded(Descriptor(*this))) RaiseErrno(FailedOperation::kClose, errno, path);
}

InputFile OpenScratchFile(std::string& folder) {
  folder = TemporaryFolder();
  return InputFile(CreateTemporaryFile(folder));
}

void WriteScratchAt(const InputFile& file, const std::string& folder, std::uint64_t offset,
                    std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        ::pwrite(Descriptor(file), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = ENOSPC;
    if (written <= 0) RaiseFailedWrite(folder, false);
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
}

FileIdentity IdentityOf(const InputFile& file, const std::string& path) {
  struct stat info;
  if (::fstat(Descriptor(file), &info) != 0) RaiseErrno(FailedOperation::kQuery, errno, path);
  return IdentityOf(info);
}

namespace {

// The input of that name in folder (AT_FDCWD: the current one), which path names in failures.
InputFile OpenInputAt(int folder, const std::string& name, const std::string& path) {
  // Non-blocking, so that a device such as a serial line cannot hold the open.
  DescriptorGuard file{-1};
  do {
    file.fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) RaiseErrno(FailedOperation::kOpen, errno, path);
  struct stat info;
  if (::fstat(file.fd, &info) != 0) RaiseErrno(FailedOperation::kQuery, errno, path);
  if (!S_ISFIFO(info.st_mode)) return InputFile(file.Release());
  const int spool = SpooledPipe(file.fd, path);
  DescriptorGuard spool_guard{spool};
  if (!CloseSucceeded(file.Release())) RaiseErrno(FailedOperation::kClose, errno, path);
  return InputFile(spool_guard.Release());
}

}  // namespace

InputFile OpenInputFile(const std::string& path) { return OpenInputAt(AT_FDCWD, path, path); }

InputFile OpenInputFileIn(const OutputFolder& folder, const std::string& path) {
  return OpenInputAt(static_cast<int>(folder.Native()), folder.NameIn(path), path);
}

InputFile OpenStandardInput(const std::string& name) {
  // A descriptor of its own, so that closing the input leaves descriptor 0 as it was.
  DescriptorGuard file{::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)};
  if (file.fd < 0) RaiseErrno(FailedOperation::kOpen, errno, name);
  struct stat info;
  if (::fstat(file.fd, &info) != 0) RaiseErrno(FailedOperation::kQuery, errno, name);
  // A pipe, socket or terminal is read to its end; a file or device is used as its path would
  // be, so that a redirected /dev/zero reads as empty instead of filling the disk.
  const bool stream = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || ::isatty(file.fd) == 1;
  if (!stream) return InputFile(file.Release());
  const int spool = SpooledPipe(file.fd, name);
  DescriptorGuard spool_guard{spool};
  if (!CloseSucceeded(file.Release())) RaiseErrno(FailedOperation::kClose, errno, name);
  return InputFile(spool_guard.Release());
}

std::uint64_t ReportedSize(const InputFile& file, const std::string& path) {
  struct stat info;
  if (::fstat(Descriptor(file), &info) != 0) RaiseErrno(FailedOperation::kQuery, errno, path);
  if (S_ISREG(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
#ifdef __linux__
  if (S_ISBLK(info.st_mode)) {
    std::uint64_t size = 0;
    if (::ioctl(Descriptor(file), BLKGETSIZE64, &size) != 0) {
      RaiseErrno(FailedOperation::kQuery, errno, path);
    }
    return size;
  }
#endif
  return 0;
}

bool PrepareMappedViews(InputFile& file, std::uint64_t size, const std::string&) {
  // Whether the file maps at all: the first bytes tell.
  auto probe = static_cast<std::size_t>(std::min<std::uint64_t>(size, ViewAlignment()));
  void* mapping = ::mmap(nullptr, probe, PROT_READ, MAP_PRIVATE, Descriptor(file), 0);
  if (mapping == MAP_FAILED) {
    if (errno == ENOMEM) RaiseOutOfMemory();
    return false;
  }
  ::munmap(mapping, probe);
  return true;
}

std::size_t ViewAlignment() {
  static const auto page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page_size;
}

void* MapInputView(const InputFile& file, const std::string& path, std::uint64_t offset,
                   std::size_t size) {
  // The pages come as they are read: mapping them all at once costs more than the faults
  // of a walk that reads only some of them.
  void* mapping =
      ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, Descriptor(file), static_cast<off_t>(offset));
  if (mapping != MAP_FAILED) {
    // Only a hint for read-ahead; the scan is correct without it.
    (void)::madvise(mapping, size, MADV_SEQUENTIAL);
    return mapping;
  }
  if (errno == ENOMEM) return nullptr;
  RaiseErrno(FailedOperation::kRead, errno, path);
}

void UnmapInputView(void* mapping, std::size_t size) noexcept {
  // Unmapping a valid mapping cannot fail; there is nothing to report at this point anyway.
  ::munmap(mapping, size);
}

// Mapping and unmapping take the process's address-space lock and stop every processor that
// runs one of its threads; letting go of pages takes the lock for reading only, so threads do
// it side by side. So a thread scanning a stretch of the input maps it once and releases the
// pages behind its window as it goes.
std::size_t MaxViewReach() {
  // Under a limit of address space every thread's view maps its window alone.
  static const bool spare =
      sizeof(void*) >= 8 && AddressSpaceLimit() == std::numeric_limits<std::uint64_t>::max();
  return spare ? std::size_t{64} << 20 : 0;
}

void ReleaseViewPages(void* at, std::size_t size) noexcept {
  // Only lowers the resident count; the bytes stay readable whether it succeeds or not.
  (void)::madvise(at, size, MADV_DONTNEED);
}

void ReadInputAt(const InputFile& file, const std::string& path, std::uint64_t offset, char* data,
                 std::size_t size) {
  while (size > 0) {
    ssize_t got = ::pread(Descriptor(file), data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RaiseIoFailure(FailedOperation::kRead, CauseOfErrno(errno, path), path);
    if (got == 0) RaiseIoFailure(FailedOperation::kRead, {}, path);
    data += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
}

namespace {

// Whether the candidate before found its name taken. A run over earlier candidates finds every
// name taken and a run into an empty folder none, so the next name is tried the same way first:
// each costs then no more than the calls it needs. Only a guess, so no ordering is needed.
std::atomic<bool> names_taken{false};

int Descriptor(const OutputFolder& folder) { return static_cast<int>(folder.Native()); }

int OpenInFolder(const OutputFolder& folder, const std::string& name, int flags) {
  int fd;
  do {
    fd = ::openat(Descriptor(folder), name.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A regular file of this run's own, new and empty, under name in folder, in one call: it cannot
// be a link, a device, the input or a standard stream. -1 when the name holds something already;
// any other failure is the open's, naming path.
int CreateNewFile(const OutputFolder& folder, const std::string& name, const std::string& path) {
  int fd =
      OpenInFolder(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno != EEXIST) RaiseErrno(FailedOperation::kOpen, errno, path);
  return fd;
}

bool IsRefusedFile(const FileIdentity& file, const FileIdentity& refused) {
  return file.IsSameFileAs(refused) || IsStandardStream(file);
}

// The regular file of its own that path names, open for writing as it is. What is not one (a link,
// FIFO, device or socket, the input, a standard stream) is refused unopened; a directory is left
// for the open to refuse. When the name holds nothing, -1, unless create_if_missing: then the name
// was taken a moment ago, and the open creates it again.
int OpenTakenFile(const OutputFolder& folder, const std::string& path, const FileIdentity& refused,
                  bool create_if_missing, std::uint64_t& held_bytes) {
  const std::string name = folder.NameIn(path);
  struct stat named;
  if (::fstatat(Descriptor(folder), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(named.st_mode) ? IsRefusedFile(IdentityOf(named), refused)
                               : !S_ISDIR(named.st_mode)) {
      RaiseRefused(path, 0);
    }
  } else if (errno != ENOENT) {
    RaiseErrno(FailedOperation::kOpen, errno, path);
  } else if (!create_if_missing) {
    return -1;
  }
  // Not through a link, and never waiting, should something else have taken the name since;
  // nothing is written before what was opened is checked.
  DescriptorGuard file{OpenInFolder(
      folder, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    if (errno == ELOOP || errno == ENXIO) RaiseRefused(path, errno);  // a link, FIFO or socket
    RaiseErrno(FailedOperation::kOpen, errno, path);
  }
  struct stat opened;
  if (::fstat(file.fd, &opened) != 0) RaiseErrno(FailedOperation::kQuery, errno, path);
  if (!S_ISREG(opened.st_mode) || IsRefusedFile(IdentityOf(opened), refused)) RaiseRefused(path, 0);
  // O_NONBLOCK stays set: it changes nothing for a regular file.
  held_bytes = static_cast<std::uint64_t>(opened.st_size);
  return file.Release();
}

// The next temporary name of this process's replacements: its process id, for a later run to
// tell a part of a run that has gone, and a count of its own.
std::string NextPartName() {
  static std::atomic<unsigned> made{0};
  return ".patchsieve-" + std::to_string(::getpid()) + "-" + std::to_string(made++) + ".part";
}

// Locks the replacement open as fd for as long as it is open, so that a later run's sweep leaves
// it alone even where its process id means another process (another machine's, another
// namespace's). Where the file system lends no lock, the process id alone tells.
void LockPart(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

// True when a file with no name can be given one: through /proc, as anyone may.
bool UnnamedFilesCanBeLinked() {
  static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
  return linkable;
}

// Gives the open file with no name fd the name in folder; false when that fails, errno telling
// why (EEXIST: the name is taken).
bool LinkUnnamed(const OutputFolder& folder, int fd, const std::string& name) {
  const std::string open_file = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, open_file.c_str(), Descriptor(folder), name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

// Renames the written temporary file over path, in one step; a link put at the name meanwhile
// is replaced, never followed.
void RenameOver(const OutputFolder& folder, const std::string& temporary, const std::string& path) {
  if (::renameat(Descriptor(folder), temporary.c_str(), Descriptor(folder),
                 folder.NameIn(path).c_str()) != 0) {
    RaiseErrno(FailedOperation::kWrite, errno, path);
  }
}

// Removes the part of that name in folder when it is stale: a regular file, not a link, of a
// process that no longer runs, that no run holds locked (see LockPart).
void RemoveIfStale(const OutputFolder& folder, const std::string& name) {
  // One of a process that runs, or may (another user's), is left; an id past any process's is
  // of none. This process's own id is of a run before it: its own replacements are yet to come.
  const std::uint64_t process = PartProcess(name);
  if (process != static_cast<std::uint64_t>(::getpid()) &&
      process <= static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()) &&
      (::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH)) {
    return;
  }
  struct stat named;
  if (::fstatat(Descriptor(folder), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(named.st_mode)) {
    return;
  }
  DescriptorGuard part{
      OpenInFolder(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  struct stat opened;
  if (part.fd < 0 || ::fstat(part.fd, &opened) != 0 ||
      !IdentityOf(opened).IsSameFileAs(IdentityOf(named))) {
    return;
  }
  if (::flock(part.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return;  // being written
  (void)::unlinkat(Descriptor(folder), name.c_str(), 0);  // gone already, or left
}

}  // namespace

std::intptr_t OpenOutputFolder(const std::string& name_base, FolderOf of, std::size_t& prefix) {
  const std::string::size_type slash = name_base.find_last_of('/');
  prefix = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = prefix == 0 ? "." : name_base.substr(0, prefix);
  // Only a place to open files relative to: the folder itself is never read.
#ifdef O_PATH
  constexpr int kFolderAccess = O_PATH;
#else
  constexpr int kFolderAccess = O_RDONLY;
#endif
  const int fd = OpenRetrying(folder.c_str(), kFolderAccess | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOMEM) RaiseOutOfMemory();
    if (of == FolderOf::kInput) RaiseErrno(FailedOperation::kOpen, errno, name_base);
    // The cause is a file's in that folder, as before a file was opened there by its path; the
    // failure names the folder, without the separator that ends it unless it is the root.
    RaiseIoFailure(FailedOperation::kOpen, CauseOfErrno(errno, folder),
                   prefix > 1 ? folder.substr(0, prefix - 1) : folder);
  }
  return fd;
}

void CloseOutputFolder(std::intptr_t native) noexcept { (void)::close(static_cast<int>(native)); }

std::intptr_t OpenOutputFile(const OutputFolder& folder, const std::string& path,
                             const FileIdentity& refused, std::uint64_t& held_bytes) {
  held_bytes = 0;
  const std::string name = folder.NameIn(path);
  const bool taken_before = names_taken.load(std::memory_order_relaxed);
  if (!taken_before) {
    if (int created = CreateNewFile(folder, name, path); created >= 0) return created;
  }
  if (int taken = OpenTakenFile(folder, path, refused, !taken_before, held_bytes); taken >= 0) {
    names_taken.store(true, std::memory_order_relaxed);
    return taken;
  }
  names_taken.store(false, std::memory_order_relaxed);
  if (int created = CreateNewFile(folder, name, path); created >= 0) return created;
  return OpenTakenFile(folder, path, refused, true, held_bytes);
}

void CutOutputFile(std::intptr_t native, const std::string& path) {
  const int fd = static_cast<int>(native);
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0 || ::ftruncate(fd, end) != 0) RaiseErrno(FailedOperation::kOpen, errno, path);
}

void CutOutputFileUnchecked(std::intptr_t native) noexcept {
  const int fd = static_cast<int>(native);
  if (const off_t end = ::lseek(fd, 0, SEEK_CUR); end >= 0) {
    [[maybe_unused]] const int cut = ::ftruncate(fd, end);  // the failure's report goes first
  }
}

std::intptr_t OpenReplacement(const OutputFolder& folder, const std::string& path,
                              const FileIdentity& refused, std::string& temporary) {
  // The name is checked as for writing in place: what it holds must be a regular file of its
  // own, which the new file will replace, or nothing.
  const std::string name = folder.NameIn(path);
  mode_t mode = 0666;
  struct stat named;
  if (::fstatat(Descriptor(folder), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(named.st_mode) || IdentityOf(named).IsSameFileAs(refused) ||
        IsStandardStream(IdentityOf(named))) {
      RaiseRefused(path, 0);
    }
    mode = named.st_mode & 07777;
    // A file the user may not write is not replaced either.
    if (::faccessat(Descriptor(folder), name.c_str(), W_OK, 0) != 0) {
      RaiseErrno(FailedOperation::kOpen, errno, path);
    }
  } else if (errno != ENOENT) {
    RaiseErrno(FailedOperation::kOpen, errno, path);
  }
#ifdef O_TMPFILE
  // A file with no name, so that nothing of it is left should the run be killed outright; it is
  // given its name through /proc, without which one is named from the start.
  DescriptorGuard file{
      UnnamedFilesCanBeLinked() ? OpenInFolder(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC) : -1};
  if (file.fd < 0 && UnnamedFilesCanBeLinked() && !RefusesUnnamedFiles(errno)) {
    RaiseErrno(FailedOperation::kOpen, errno, path);
  }
  temporary.clear();
#else
  DescriptorGuard file{-1};
#endif
  for (unsigned attempt = 0; file.fd < 0; ++attempt) {
    temporary = NextPartName();
    file.fd = OpenInFolder(folder, temporary,
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0 && (errno != EEXIST || attempt == 100)) {
      temporary.clear();
      RaiseErrno(FailedOperation::kOpen, errno, path);
    }
  }
  LockPart(file.fd);
  // A file it replaces lends it its mode; a new one gets what the umask leaves.
  if (mode != 0666 && ::fchmod(file.fd, mode) != 0) {
    const int error = errno;
    (void)::close(file.Release());
    if (!temporary.empty()) RemoveFileUnchecked(folder.Native(), temporary.c_str());
    RaiseErrno(FailedOperation::kOpen, error, path);
  }
  return file.Release();
}

void NameReplacement(const OutputFolder& folder, std::intptr_t native, std::string& temporary,
                     const std::string& path) {
  if (!temporary.empty()) {
    CloseOutputFile(native, path);
    RenameOver(folder, temporary, path);
    return;
  }
  // The file with no name is linked through a second descriptor once the first is closed,
  // checked: a file system that writes back as it closes reports its failure before the file
  // has a name.
  DescriptorGuard linked{::fcntl(static_cast<int>(native), F_DUPFD_CLOEXEC, 0)};
  if (linked.fd < 0) {
    const int error = errno;
    CloseOutputFileUnchecked(native);
    RaiseErrno(FailedOperation::kWrite, error, path);
  }
  CloseOutputFile(native, path);
  // Straight under path's name when that holds nothing. A link never replaces a name, so one
  // taken goes through a temporary name, renamed over it as any replacement is.
  if (LinkUnnamed(folder, linked.fd, folder.NameIn(path))) return;
  for (unsigned attempt = 0; errno == EEXIST && attempt <= 100; ++attempt) {
    temporary = NextPartName();
    if (LinkUnnamed(folder, linked.fd, temporary)) {
      RenameOver(folder, temporary, path);
      return;
    }
  }
  const int error = errno;
  temporary.clear();
  RaiseErrno(FailedOperation::kWrite, error, path);
}

void RemoveStalePartsIn(const OutputFolder& folder, const std::string&) {
  // Listing takes a descriptor that reads the folder; without one, the parts are left.
  const int listing = OpenInFolder(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    (void)::close(listing);
    return;
  }
  // Gathered first, so that removing them changes nothing in the listing.
  std::vector<std::string> parts;
  while (const struct dirent* entry = ::readdir(entries)) {
    if (PartProcess(entry->d_name) != 0) parts.emplace_back(entry->d_name);
  }
  (void)::closedir(entries);  // only read
  for (const std::string& part : parts) RemoveIfStale(folder, part);
}

void RemoveFileUnchecked(std::intptr_t folder, const char* name) noexcept {
  (void)::unlinkat(static_cast<int>(folder), name, 0);
}

bool WriteAllToFile(std::intptr_t native, std::string_view bytes) {
  return WriteAll(static_cast<int>(native), bytes);
}

void RaiseFailedFileWrite(const std::string& path) {
  // Source bytes that cannot be read are a mapped input that shrank under the run.
  if (errno == EFAULT) {
    RaiseIoFailure(FailedOperation::kRead, CauseOfErrno(errno, {}), MappedInputName());
  }
  RaiseFailedWrite(path, false);
}

void CloseOutputFile(std::intptr_t native, const std::string& path) {
  if (!CloseSucceeded(static_cast<int>(native))) RaiseErrno(FailedOperation::kClose, errno, path);
}

void CloseOutputFileUnchecked(std::intptr_t native) noexcept {
  (void)::close(static_cast<int>(native));
}

std::uint64_t AddressSpaceLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::chrono::nanoseconds ProcessAge() noexcept {
#ifdef __linux__
  // The 22nd field of /proc/self/stat is the start in clock ticks after boot; the second
  // field, the command, is in parentheses and may hold anything.
  char stat[1024];
  const int fd = OpenRetrying("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = ::read(fd, stat, sizeof stat - 1);
  (void)::close(fd);
  if (got <= 0) return {};
  stat[got] = '\0';
  const char* field = std::strrchr(stat, ')');
  if (field == nullptr) return {};
  for (int skipped = 2; skipped < 22 && field != nullptr; ++skipped)
    field = std::strchr(field + 1, ' ');
  if (field == nullptr) return {};
  const unsigned long long ticks = std::strtoull(field + 1, nullptr, 10);
  const long per_second = ::sysconf(_SC_CLK_TCK);
  struct timespec now;
  if (per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return {};
  const auto started =
      std::chrono::nanoseconds(static_cast<long long>(ticks) * (1000000000LL / per_second));
  const auto since_boot = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  return since_boot > started ? since_boot - started : std::chrono::nanoseconds{};
#else
  return {};
#endif
}

unsigned UsableProcessors() {
#ifdef __linux__
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return std::max(1, CPU_COUNT(&allowed));
  }
#endif
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

namespace {

// What the calling thread took before HoldInterruptions held the interruptions off it.
thread_local sigset_t taken_before_hold;

}  // namespace

void HoldInterruptions() noexcept {
  sigset_t interruptions;
  ::sigemptyset(&interruptions);
  for (int signal : kInterruptions) ::sigaddset(&interruptions, signal);
  // Cannot fail with a valid set.
  (void)::pthread_sigmask(SIG_BLOCK, &interruptions, &taken_before_hold);
}

void ReleaseInterruptions() noexcept {
  (void)::pthread_sigmask(SIG_SETMASK, &taken_before_hold, nullptr);
}

void PauseBriefly() noexcept {
  struct timespec pause = {0, 100000};
  (void)::nanosleep(&pause, nullptr);
}

extern const std::string_view kLineEnd = "\n";
// A backslash is no separator to POSIX, but names that come from Windows use it.
extern const std::string_view kFolderSeparators = "\\/";

bool ErrorStreamIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::size_t ErrorStreamColumns() noexcept {
  struct winsize size = {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool WriteAllTo(StandardStream stream, std::string_view bytes) {
  return WriteAll(stream == StandardStream::kError ? STDERR_FILENO : STDOUT_FILENO, bytes);
}

void RaiseFailedWrite(const std::string& path, bool on_console) {
  // A failed write never counts as memory running out.
  RaiseIoFailure(FailedOperation::kWrite, CauseOfErrno(errno, path), path, on_console);
}

void PreparePlatform() {
  // A closed pipe on standard output, and a candidate past the file-size limit, are reported
  // as failed writes, not silent deaths.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  for (int signal : kInterruptions) CatchInterruption(signal);
  struct sigaction action = {};
  action.sa_handler = OnBusError;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
  // The first backtrace loads the unwinder; do it now rather than inside a signal handler.
  void* frame;
  ::backtrace(&frame, 1);
}

bool IsExistingFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

void MakeDirectories(const std::string& path) {
  // The missing folders, innermost first, as mkdir -p makes them: each parent before its child.
  std::vector<std::string> missing;
  for (std::string folder = path;;) {
    if (::mkdir(folder.c_str(), 0777) == 0) break;
    const std::string::size_type slash = folder.find_last_of('/');
    const std::string::size_type parent_end =
        slash == std::string::npos ? slash : folder.find_last_not_of('/', slash);
    // A parent that is missing, or is not a folder: the walk up names the one at fault.
    if ((errno != ENOENT && errno != ENOTDIR) || parent_end == std::string::npos) {
      if (errno == EEXIST && IsDirectory(folder)) break;
      if (errno == EEXIST) {
        // Something that is not a folder holds the name.
        RaiseIoFailure(FailedOperation::kOpen, {kNotAFolder, true, ENOTDIR}, folder);
      }
      RaiseErrno(FailedOperation::kOpen, errno, folder);
    }
    missing.push_back(folder);
    folder.resize(parent_end + 1);
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (::mkdir(folder->c_str(), 0777) != 0 && !(errno == EEXIST && IsDirectory(*folder))) {
      RaiseErrno(FailedOperation::kOpen, errno, *folder);
    }
  }
}

std::string SystemMessage(std::uint32_t system_error) {
  char words[256];
  // The GNU strerror_r returns its words, which may not be in the buffer.
  const char* message = ::strerror_r(static_cast<int>(system_error), words, sizeof words);
  return message != nullptr ? message : "";
}

std::vector<std::uint32_t> KnownCauseCodes() {
  std::vector<std::uint32_t> codes = {2, 3, kNotAFolder};  // a missing file; a folder's name
  for (const ErrnoCause& cause : kErrnoCauses) codes.push_back(cause.code);
  return codes;
}

std::vector<std::string> ExpandWildcards(const std::string& argument) { return {argument}; }

std::string NameInUtf8(std::string_view name) { return std::string(name); }

bool IsClosedOutput(const IoFailure& failure) {
  return failure.on_console && failure.cause.system_error == static_cast<std::uint32_t>(EPIPE);
}

void EndForClosedOutput() {
  ::signal(SIGPIPE, SIG_DFL);
  (void)::raise(SIGPIPE);
  ::_exit(kExitFailure);  // only if the signal could not end it
}

void AwaitTheEnd() {
  for (;;) ::pause();
}

__attribute__((noinline)) int CaptureStackFrames(void** frames, int capacity, int skip) {
  void* all[64];
  int count = ::backtrace(all, 64);
  // all[0] lies in this routine, all[1] in its caller.
  int stored = 0;
  for (int i = 1 + skip; i < count && stored < capacity; ++i) frames[stored++] = all[i];
  return stored;
}

bool OwnCodeAddress(void* frame, std::uintptr_t& address) {
  Dl_info info;
  if (::dladdr(frame, &info) == 0) return false;
  auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  if (base != OwnLoadAddress()) return false;
  address = reinterpret_cast<std::uintptr_t>(frame) - base;
  return true;
}
