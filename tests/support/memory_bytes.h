// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_MEMORY_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_MEMORY_BYTES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "ips/input_bytes.h"

// Input bytes held in memory, handed out at most piece bytes at a time, so that a test can
// check that a walker reads correctly across any window boundary.
class MemoryBytes final : public InputBytes {
 public:
  explicit MemoryBytes(std::string_view bytes,
                       std::size_t piece = std::numeric_limits<std::size_t>::max())
      : bytes_(bytes), piece_(piece) {}

  std::uint64_t Size() const override { return bytes_.size(); }
  std::string_view Read(std::uint64_t offset, std::size_t length) override {
    ++reads_;
    return bytes_.substr(static_cast<std::size_t>(offset), std::min(length, piece_));
  }
  // How many reads were made, for tests that bound them.
  std::size_t Reads() const { return reads_; }

 private:
  std::string_view bytes_;
  std::size_t piece_;
  std::size_t reads_ = 0;
};

#endif  // PATCHSIEVE_TESTS_SUPPORT_MEMORY_BYTES_H_
