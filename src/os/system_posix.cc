#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "os/io_failure.h"
#include "os/system.h"

namespace {

constexpr int kMaxReturnAddresses = 16;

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

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A missing file is "not found" when its directory exists, and an invalid name otherwise.
std::uint32_t CauseOfMissingFile(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return 2;
  return IsDirectory(slash == 0 ? "/" : path.substr(0, slash)) ? 2 : 3;
}

FailureCause CauseOfErrno(int error, const std::string& path) {
  if (error == ENOENT) return {CauseOfMissingFile(path), true};
  for (const ErrnoCause& cause : kErrnoCauses) {
    if (cause.error == error) return {cause.code, true};
  }
  return {static_cast<std::uint32_t>(error), false};
}

[[noreturn]] void RaiseErrno(FailedOperation operation, int error, const std::string& path) {
  if (error == ENOMEM) RaiseOutOfMemory();
  RaiseIoFailure(operation, CauseOfErrno(error, path));
}

// Writes all of bytes, resuming after short writes and interruptions. False when a write
// fails or stores nothing.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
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

std::uint64_t ReportedSize(int fd, const std::string& path) {
  struct stat info;
  if (::fstat(fd, &info) != 0) RaiseErrno(FailedOperation::kQuery, errno, path);
  if (S_ISREG(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
  if (S_ISBLK(info.st_mode)) {
    std::uint64_t size = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) RaiseErrno(FailedOperation::kQuery, errno, path);
    return size;
  }
  return 0;
}

void ReadInto(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) RaiseIoFailure(FailedOperation::kRead, {});
    data += got;
    size -= static_cast<std::size_t>(got);
  }
}

void (*fault_handler)(const IoFailure&) = nullptr;

void OnBusError(int) {
  // The mapped input shrank under the run: its missing bytes are a failed read.
  fault_handler(MakeIoFailure(FailedOperation::kRead, {}, false, 1));
  ::_exit(217);
}

std::uintptr_t OwnLoadAddress() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&OwnLoadAddress), &info) == 0) return 0;
  return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

}  // namespace

void LoadedFile::Release() noexcept {
  // Unmapping a valid mapping cannot fail; there is nothing to report at this point anyway.
  if (mapping != nullptr) ::munmap(mapping, size);
  mapping = nullptr;
}

void PrepareProcess(void (*on_fault)(const IoFailure& failure)) {
  // A closed pipe on standard output is reported as a failed write, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  fault_handler = on_fault;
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

LoadedFile LoadWholeFile(const std::string& path) {
  // Non-blocking, so that opening a FIFO with no writer does not hang; it reports no size.
  int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) RaiseErrno(FailedOperation::kOpen, errno, path);
  std::uint64_t size = ReportedSize(fd, path);
  if (size > std::numeric_limits<std::size_t>::max()) RaiseOutOfMemory();

  LoadedFile file;
  file.size = static_cast<std::size_t>(size);
  if (file.size > 0) {
    void* mapping = ::mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping != MAP_FAILED) {
      file.mapping = mapping;
      file.data = static_cast<const char*>(mapping);
      // Only a hint for read-ahead; the scan is correct without it.
      (void)::madvise(mapping, file.size, MADV_SEQUENTIAL);
    } else if (errno == ENOMEM) {
      RaiseOutOfMemory();
    } else {
      // Some file systems and devices cannot be mapped: read them instead.
      file.buffer.resize(file.size);
      ReadInto(fd, file.buffer.data(), file.size);
      file.data = file.buffer.data();
    }
  }
  if (!CloseSucceeded(fd)) RaiseErrno(FailedOperation::kClose, errno, path);
  return file;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) RaiseErrno(FailedOperation::kOpen, errno, path);
  if (!WriteAll(fd, bytes)) {
    (void)::close(fd);
    RaiseIoFailure(FailedOperation::kWrite, {});
  }
  if (!CloseSucceeded(fd)) RaiseErrno(FailedOperation::kClose, errno, path);
}

void WriteConsoleLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  if (!WriteAll(STDOUT_FILENO, line)) RaiseIoFailure(FailedOperation::kWrite, {}, true);
}

bool TryWriteReportLine(std::string_view text, bool to_error_stream) {
  std::string line(text);
  line.push_back('\n');
  return WriteAll(to_error_stream ? STDERR_FILENO : STDOUT_FILENO, line);
}

__attribute__((noinline)) std::vector<std::uintptr_t> CaptureCodeAddresses(int skip) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  std::uintptr_t own_base = OwnLoadAddress();
  std::vector<std::uintptr_t> addresses;
  for (int i = 1 + skip; i < count; ++i) {
    Dl_info info;
    if (::dladdr(frames[i], &info) == 0) continue;
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    if (base != own_base) continue;  // only the program's own routines
    addresses.push_back(reinterpret_cast<std::uintptr_t>(frames[i]) - base);
    if (addresses.size() == 1 + kMaxReturnAddresses) break;
  }
  return addresses;
}
