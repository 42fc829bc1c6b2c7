// SPDX-License-Identifier: MIT
// Preloaded into a program under test (LD_PRELOAD), it changes what the program's opens meet, as
// its environment asks:
// - PATCHSIEVE_SWAP_FOLDER and PATCHSIEVE_SWAP_LINK: right after the first open of a path that
//   starts with the folder, the link is renamed over it, once. So the folder is swapped for a
//   link to another one between the first open under it and the next, always at the same point,
//   as another process might swap it.
// - PATCHSIEVE_REFUSE_UNNAMED: every open of a file with no name (O_TMPFILE) is refused with
//   EOPNOTSUPP, as on a file system that has no such files.

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> swapped{false};

bool IsUnnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

// True when the open is refused before it is made, with errno set.
bool Refused(int flags) {
  if (!IsUnnamed(flags) || std::getenv("PATCHSIEVE_REFUSE_UNNAMED") == nullptr) return false;
  errno = EOPNOTSUPP;
  return true;
}

// Swaps the folder once, after a successful open of path.
int SwapAfter(const char* path, int result) {
  const char* folder = std::getenv("PATCHSIEVE_SWAP_FOLDER");
  const char* link = std::getenv("PATCHSIEVE_SWAP_LINK");
  if (result < 0 || folder == nullptr || link == nullptr ||
      std::strncmp(path, folder, std::strlen(folder)) != 0 || swapped.exchange(true)) {
    return result;
  }
  // The run goes on whatever the swap does; the test sees from the files whether it came.
  (void)std::rename(link, folder);
  return result;
}

// The mode argument, which the call carries only when it creates a file.
mode_t ModeOf(int flags, std::va_list& arguments) {
  if ((flags & O_CREAT) == 0 && !IsUnnamed(flags)) return 0;
  return static_cast<mode_t>(va_arg(arguments, unsigned));
}

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);

template <typename Call>
Call Real(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The calls the programs open files with.
// NOLINTBEGIN(cert-dcl50-cpp,readability-inconsistent-declaration-parameter-name)
extern "C" int open(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (Refused(flags)) return -1;
  static const Open real = Real<Open>("open");
  return SwapAfter(path, real(path, flags, mode));
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (Refused(flags)) return -1;
  static const OpenAt real = Real<OpenAt>("openat");
  return SwapAfter(path, real(folder, path, flags, mode));
}
// NOLINTEND(cert-dcl50-cpp,readability-inconsistent-declaration-parameter-name)
