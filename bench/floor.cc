// SPDX-License-Identifier: MIT
// The least a carver of this kind can do: the same console lines and candidate files as
// patchsieve, made with only the system calls the job needs (one write per line; open,
// write, close per candidate) and no checks at all. It is the floor that patchsieve's
// many-candidates time is measured against, not a usable program.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "version.h"

namespace {

std::vector<long long> Positions(std::string_view image, std::string_view marker) {
  std::vector<long long> found;
  for (std::size_t at = image.find(marker); at != std::string_view::npos;
       at = image.find(marker, at + 1)) {
    found.push_back(static_cast<long long>(at) + 1);
  }
  return found;
}

void Line(const char* text, int length) { (void)!::write(STDOUT_FILENO, text, length); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* path = argv[1];
  char line[4200];
  Line(line,
       std::snprintf(line, sizeof line, "patchsieve ver [%s] by k0rvo [Den 707]\n", kVersion));
  const char* name = std::strrchr(path, '/');
  Line(line, std::snprintf(line, sizeof line, "Processed file [%s]\n", name ? name + 1 : path));

  int fd = ::open(path, O_RDONLY);
  struct stat info;
  ::fstat(fd, &info);
  auto size = static_cast<std::size_t>(info.st_size);
  auto* bytes = static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  ::close(fd);
  std::string_view image(bytes, size);

  std::vector<long long> headers = Positions(image, "PATCH");
  std::vector<long long> trailers = Positions(image, "EOF");
  char file_name[4200];
  for (long long start : headers) {
    for (long long end : trailers) {
      if (end <= start) continue;
      Line(line, std::snprintf(line, sizeof line, "found IPS from %lld to %lld\n", start, end));
      std::snprintf(file_name, sizeof file_name, "%s.%lldto%lld.ips", path, start, end);
      int out = ::open(file_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      (void)!::write(out, bytes + start - 1, static_cast<std::size_t>(end - start + 3));
      ::close(out);
    }
  }
  return 0;
}
