// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_SCRATCH_STORE_H_
#define PATCHSIEVE_RUN_SCRATCH_STORE_H_

// Where a run keeps bytes of its own that it cannot hold in memory: the program over the
// system's temporary folder, tests in memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// One run of bytes, written at its end and read back anywhere; gone once it is destroyed. A
// write that does not fit fails as a full disk does.
class ScratchSpace {
 public:
  virtual ~ScratchSpace() = default;
  virtual void Append(std::string_view bytes) = 0;
  // Reads exactly size bytes from offset on, all of them appended already.
  virtual void ReadAt(std::uint64_t offset, char* data, std::size_t size) const = 0;
};

class ScratchStore {
 public:
  virtual ~ScratchStore() = default;
  virtual std::unique_ptr<ScratchSpace> Create() = 0;
};

#endif  // PATCHSIEVE_RUN_SCRATCH_STORE_H_
