// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_MEMORY_SCRATCH_STORE_H_
#define PATCHSIEVE_TESTS_SUPPORT_MEMORY_SCRATCH_STORE_H_

// Scratch spaces in memory for the tests of the runs: the bytes of each space created, in the
// order they were created. The append numbered fail_at (from 0, over all spaces) fails instead
// and keeps nothing, as a full temporary folder does: a failed write naming kFolder, with the
// code of a full disk.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "os/io_failure.h"
#include "run/scratch_store.h"

class MemoryScratchStore final : public ScratchStore {
 public:
  static constexpr std::uint32_t kDiskFull = 112;
  static constexpr const char* kFolder = "memory-tmp";

  std::unique_ptr<ScratchSpace> Create() override {
    struct Space final : ScratchSpace {
      Space(MemoryScratchStore& store, std::string& bytes) : store(store), bytes(bytes) {}
      void Append(std::string_view piece) override {
        if (store.appends++ == store.fail_at) {
          RaiseIoFailure(FailedOperation::kWrite, {kDiskFull}, kFolder);
        }
        bytes += piece;
      }
      void ReadAt(std::uint64_t offset, char* data, std::size_t size) const override {
        if (offset > bytes.size() || size > bytes.size() - offset) {
          throw std::out_of_range("read past the scratch space's end");
        }
        bytes.copy(data, size, static_cast<std::size_t>(offset));
      }
      MemoryScratchStore& store;
      std::string& bytes;
    };
    return std::make_unique<Space>(*this, spaces.emplace_back());
  }

  std::size_t fail_at = std::numeric_limits<std::size_t>::max();
  std::size_t appends = 0;         // the appends tried, the failed one among them
  std::deque<std::string> spaces;  // a deque, so each space's bytes stay where they are
};

#endif  // PATCHSIEVE_TESTS_SUPPORT_MEMORY_SCRATCH_STORE_H_
