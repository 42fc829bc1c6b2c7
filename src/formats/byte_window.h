// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_BYTE_WINDOW_H_
#define PATCHSIEVE_FORMATS_BYTE_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/input_bytes.h"

// A walker's window onto its input: the bytes from an offset on, read again only when a
// walk needs bytes past what the window holds.
class ByteWindow {
 public:
  explicit ByteWindow(InputBytes& input)
      : input_(input), size_(input.Size()), window_size_(input.WindowSize()) {}

  std::uint64_t Size() const { return size_; }

  // The bytes from at on, at least needed of them where the input has them; left says how
  // many there are (up to the input's end or the window's). at must not lie past Size().
  const char* At(std::uint64_t at, std::size_t needed, std::size_t& left) {
    const std::uint64_t end = start_ + bytes_.size();
    const bool covered = at >= start_ && at <= end && (at + needed <= end || end == size_);
    if (!covered) {
      start_ = at;
      bytes_ = input_.Read(at, window_size_);
    }
    left = static_cast<std::size_t>(start_ + bytes_.size() - at);
    return bytes_.data() + (at - start_);
  }

  // Asks the processor to fetch the bytes at at ahead of their use, where the window holds them.
  void Prefetch(std::uint64_t at) const {
    if (at >= start_ && at - start_ < bytes_.size())
      __builtin_prefetch(bytes_.data() + (at - start_));
  }

 private:
  InputBytes& input_;
  const std::uint64_t size_;
  const std::size_t window_size_;
  std::uint64_t start_ = 0;
  std::string_view bytes_;
};

#endif  // PATCHSIEVE_FORMATS_BYTE_WINDOW_H_
