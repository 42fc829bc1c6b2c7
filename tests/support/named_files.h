// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_NAMED_FILES_H_
#define PATCHSIEVE_TESTS_SUPPORT_NAMED_FILES_H_

// The main routine of the small programs that write the tests' files into a folder of the
// source tree: the fuzz corpus seeds, the examples.

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using NamedFiles = std::vector<std::pair<std::string, std::string>>;

// Writes each of files into the folder that is the one argument; the exit status.
inline int WriteNamedFiles(int argc, char** argv, const char* program, const NamedFiles& files) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", program);
    return 2;
  }
  for (const auto& [name, bytes] : files) {
    const std::string path = std::string(argv[1]) + "/" + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
      std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
      return 1;
    }
  }
  return 0;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_NAMED_FILES_H_
