// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_BENCH_READ_ALL_H_
#define PATCHSIEVE_BENCH_READ_ALL_H_

// The speed of reading bytes and nothing else, which is the most any scan of them can reach.

#include <cstdint>
#include <cstring>
#include <string_view>

// ORs all of bytes together with AVX2, 128 bytes a step.
[[gnu::target("avx2")]] inline std::uint64_t ReadAll(std::string_view bytes) {
  typedef std::uint64_t Words __attribute__((vector_size(32)));
  Words sum[4] = {};
  std::size_t at = 0;
  for (; at + sizeof sum <= bytes.size(); at += sizeof sum) {
    for (std::size_t i = 0; i < 4; ++i) {
      Words block;
      std::memcpy(&block, bytes.data() + at + i * sizeof block, sizeof block);
      sum[i] |= block;
    }
  }
  Words all = sum[0] | sum[1] | sum[2] | sum[3];
  std::uint64_t result = all[0] | all[1] | all[2] | all[3];
  for (; at < bytes.size(); ++at) result |= static_cast<unsigned char>(bytes[at]);
  return result;
}

#endif  // PATCHSIEVE_BENCH_READ_ALL_H_
