// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_SCAN_PROGRESS_H_
#define PATCHSIEVE_RUN_SCAN_PROGRESS_H_

// How far the marker scan has come, shared between the threads that scan and one that shows
// it. The scan advances it by a piece at a time, never by the byte, so keeping count costs
// nothing measurable.

#include <atomic>
#include <cstdint>

struct ScanProgress {
  explicit ScanProgress(std::uint64_t total) : total_bytes(total) {}

  void Advance(std::uint64_t bytes) { scanned_bytes.fetch_add(bytes, std::memory_order_relaxed); }
  std::uint64_t Scanned() const { return scanned_bytes.load(std::memory_order_relaxed); }

  const std::uint64_t total_bytes;
  std::atomic<std::uint64_t> scanned_bytes{0};
};

#endif  // PATCHSIEVE_RUN_SCAN_PROGRESS_H_
