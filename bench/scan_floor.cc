// SPDX-License-Identifier: MIT
// The least a scan of a whole file can cost: the file mapped once, and one thread per
// processor the process may use ORing every byte of the stretches it takes in turn, with
// nothing else done. Its time is the memory's and the mapping's; patchsieve's scan of the
// same page-cached file is measured against it. Not a usable program: it prints nothing and
// exits 0 once every byte is read.
// usage: scan_floor FILE

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "read_all.h"

namespace {

// What each thread takes at a time: small enough that the threads finish close together.
constexpr std::size_t kStretch = std::size_t{4} << 20;

unsigned Processors() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&allowed), 1));
}

int Fail(const char* what) {
  std::perror(what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: scan_floor FILE\n", stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(argv[1]);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Fail(argv[1]);
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size == 0) return 0;
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapping == MAP_FAILED) return Fail(argv[1]);
  const std::string_view image(static_cast<const char*>(mapping), size);

  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> all{0};
  const auto read = [&] {
    std::uint64_t sum = 0;
    for (std::size_t at; (at = next.fetch_add(kStretch)) < size;) {
      sum |= ReadAll(image.substr(at, kStretch));
    }
    all.fetch_or(sum);
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < Processors(); ++i) threads.emplace_back(read);
  read();
  for (std::thread& thread : threads) thread.join();
  // The sum is kept, so that no read is left out.
  volatile std::uint64_t kept = all.load();
  (void)kept;
  return 0;
}
