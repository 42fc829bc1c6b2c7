// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_IPS_INPUT_BYTES_H_
#define PATCHSIEVE_IPS_INPUT_BYTES_H_

// The bytes the patch walkers read, a bounded window at a time, so that they never need an
// input whole in memory. The run implements it over views of a file; tests over a string.

#include <cstddef>
#include <cstdint>
#include <string_view>

class InputBytes {
 public:
  virtual ~InputBytes() = default;
  virtual std::uint64_t Size() const = 0;
  // The bytes from offset on, length of them, or fewer only where the input ends first;
  // offset must not lie past Size(). Valid until the next call. A walker asks for at most
  // kMaxInputRead bytes at a time.
  virtual std::string_view Read(std::uint64_t offset, std::size_t length) = 0;
};

inline constexpr std::size_t kMaxInputRead = std::size_t{4} << 20;

#endif  // PATCHSIEVE_IPS_INPUT_BYTES_H_
