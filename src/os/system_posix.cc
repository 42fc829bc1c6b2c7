// The OS layer on POSIX systems; Linux alone in telling a block device's size.

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>  // BLKGETSIZE64
#include <sys/ioctl.h>
#endif

#include <cerrno>
#include <cstdint>
#include <limits>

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
  RaiseIoFailure(operation, CauseOfErrno(error, path));
}

// Writes all of bytes, resuming after short writes and interruptions. False when a write
// fails or stores nothing, with errno telling why.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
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

}  // namespace

InputFile::~InputFile() {
  if (open_) (void)::close(Descriptor(*this));
}

void InputFile::Close(const std::string& path) {
  open_ = false;
  if (!CloseSucceeded(Descriptor(*this))) RaiseErrno(FailedOperation::kClose, errno, path);
}

InputFile OpenInputFile(const std::string& path) {
  // Non-blocking, so that opening a FIFO with no writer does not hang; it reports no size.
  int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) RaiseErrno(FailedOperation::kOpen, errno, path);
  return InputFile(fd);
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

extern const std::uint64_t kMaxInputSize = std::numeric_limits<std::size_t>::max();

void* MapInputFile(const InputFile& file, std::size_t size) {
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, Descriptor(file), 0);
  if (mapping == MAP_FAILED) {
    if (errno == ENOMEM) RaiseOutOfMemory();
    return nullptr;
  }
  // Only a hint for read-ahead; the scan is correct without it.
  (void)::madvise(mapping, size, MADV_SEQUENTIAL);
  return mapping;
}

void UnmapInputFile(void* mapping, std::size_t size) noexcept {
  // Unmapping a valid mapping cannot fail; there is nothing to report at this point anyway.
  ::munmap(mapping, size);
}

void ReadInputFile(const InputFile& file, const std::string& path, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::read(Descriptor(file), data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RaiseIoFailure(FailedOperation::kRead, CauseOfErrno(errno, path));
    if (got == 0) RaiseIoFailure(FailedOperation::kRead, {});
    data += got;
    size -= static_cast<std::size_t>(got);
  }
}

extern const std::string_view kLineEnd = "\n";

bool ErrorStreamIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool WriteAllTo(StandardStream stream, std::string_view bytes) {
  return WriteAll(stream == StandardStream::kError ? STDERR_FILENO : STDOUT_FILENO, bytes);
}

void RaiseFailedWrite(bool on_console) {
  // Words for a failed write do not depend on its cause, and it never counts as memory
  // running out.
  RaiseIoFailure(FailedOperation::kWrite, CauseOfErrno(errno, {}), on_console);
}

void PreparePlatform() {
  // A closed pipe on standard output is reported as a failed write, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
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

void MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  if (errno == EEXIST && IsDirectory(path)) return;
  RaiseErrno(FailedOperation::kOpen, errno, path);
}

std::vector<std::string> ExpandWildcards(const std::string& argument) { return {argument}; }

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) RaiseErrno(FailedOperation::kOpen, errno, path);
  if (!WriteAll(fd, bytes)) {
    int error = errno;
    (void)::close(fd);
    errno = error;
    RaiseFailedWrite(false);
  }
  if (!CloseSucceeded(fd)) RaiseErrno(FailedOperation::kClose, errno, path);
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
