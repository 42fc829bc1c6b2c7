// SPDX-License-Identifier: MIT
// Writes a benchmark input file:
//
//   make_input <out> <size> middle            6 small candidates near the middle
//   make_input <out> <size> alternate <pairs> pairs*(pairs+1)/2 candidates over the whole file
//   make_input <out> <size> whole             one candidate: the whole file

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_input.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_input <out> <size> middle | alternate <pairs> | whole\n");
    return 2;
  }
  std::vector<char> image = ScrubbedRandomBytes(std::strtoull(argv[2], nullptr, 10));
  if (std::strcmp(argv[3], "middle") == 0) {
    PlantNearMiddle(image);
  } else if (std::strcmp(argv[3], "whole") == 0) {
    PlantAtBothEnds(image);
  } else if (std::strcmp(argv[3], "alternate") == 0 && argc >= 5) {
    PlantAlternating(image, std::strtoull(argv[4], nullptr, 10));
  } else {
    std::fprintf(stderr, "make_input: unknown layout %s\n", argv[3]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
