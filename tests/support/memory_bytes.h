// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_MEMORY_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_MEMORY_BYTES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/input_bytes.h"

// Input bytes held in memory, handed out through windows of window bytes: each read gives a
// copy of its own, gone at the next read, so that a walker that reads across a window's end,
// or keeps bytes of a window it has left, shows.
class MemoryBytes final : public InputBytes {
 public:
  explicit MemoryBytes(std::string_view bytes, std::size_t window = kMaxInputRead)
      : bytes_(bytes), window_(std::max(window, kMinInputWindow)) {}

  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t WindowSize() const override { return window_; }
  std::string_view Read(std::uint64_t offset, std::size_t length) override {
    ++reads_;
    copy_.assign(bytes_.substr(static_cast<std::size_t>(offset), std::min(length, window_)));
    copy_.shrink_to_fit();
    return copy_;
  }
  // How many reads were made, for tests that bound them.
  std::size_t Reads() const { return reads_; }

 private:
  std::string_view bytes_;
  std::size_t window_;
  std::string copy_;
  std::size_t reads_ = 0;
};

#endif  // PATCHSIEVE_TESTS_SUPPORT_MEMORY_BYTES_H_
