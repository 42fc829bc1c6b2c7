// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_SCAN_PROGRESS_H_
#define PATCHSIEVE_RUN_SCAN_PROGRESS_H_

// How far a run has come through its input, shared between the threads that work and one that
// shows it. It advances by a piece at a time, never by the byte, so keeping count costs
// nothing measurable. A run that scans its input and then walks it counts both passes, each as
// half of the way.

#include <atomic>
#include <cstdint>

struct ScanProgress {
  explicit ScanProgress(std::uint64_t total, bool walks_too = false)
      : total_bytes(total), walks(walks_too) {}

  void Advance(std::uint64_t bytes) { scanned_bytes.fetch_add(bytes, std::memory_order_relaxed); }
  // The walks have settled everything before offset.
  void WalkedTo(std::uint64_t offset) { walked_bytes.store(offset, std::memory_order_relaxed); }

  // The bytes of the input the run is through, counted once.
  std::uint64_t Done() const {
    const std::uint64_t scanned = scanned_bytes.load(std::memory_order_relaxed);
    if (!walks) return scanned;
    return scanned / 2 + walked_bytes.load(std::memory_order_relaxed) / 2;
  }

  const std::uint64_t total_bytes;
  const bool walks;
  std::atomic<std::uint64_t> scanned_bytes{0};
  std::atomic<std::uint64_t> walked_bytes{0};
};

#endif  // PATCHSIEVE_RUN_SCAN_PROGRESS_H_
