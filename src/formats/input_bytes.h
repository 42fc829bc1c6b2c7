// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_INPUT_BYTES_H_
#define PATCHSIEVE_FORMATS_INPUT_BYTES_H_

// The bytes the patch walkers read, a bounded window at a time, so that they never need an
// input whole in memory. The run implements it over views of a file; tests over a string.

#include <cstddef>
#include <cstdint>
#include <string_view>

// The most a reader holds at once, unless it says otherwise; and the least it may hold, as
// walkers need a record and what follows it in one window.
inline constexpr std::size_t kMaxInputRead = std::size_t{4} << 20;
inline constexpr std::size_t kMinInputWindow = std::size_t{1} << 17;

class InputBytes {
 public:
  virtual ~InputBytes() = default;
  virtual std::uint64_t Size() const = 0;
  // The bytes from offset on, length of them (at most WindowSize()), or fewer only where the
  // input ends first; offset must not lie past Size(). Valid until the next call.
  virtual std::string_view Read(std::uint64_t offset, std::size_t length) = 0;
  // How many bytes one read may ask for, at least kMinInputWindow.
  virtual std::size_t WindowSize() const { return kMaxInputRead; }
};

#endif  // PATCHSIEVE_FORMATS_INPUT_BYTES_H_
