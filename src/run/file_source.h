// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_FILE_SOURCE_H_
#define PATCHSIEVE_RUN_FILE_SOURCE_H_

#include <cstddef>
#include <cstdint>

#include "os/system.h"
#include "run/carving_run.h"

// How the scan of an input goes: on how many threads, and in chunks of how many bytes, each
// chunk one view. The views of all threads together stay within a bound whatever the input's
// size, and an input too small to gain from more threads is scanned on one.
struct ScanLayout {
  unsigned threads = 1;
  std::size_t chunk_size = 0;
};

// The most the scan's views hold at once, all threads together.
inline constexpr std::size_t kScanViewBudget = std::size_t{32} << 20;

ScanLayout LayOutScan(std::uint64_t size, unsigned processors);

// An input file read through views of bounded size: scanned in chunks by up to one thread
// per usable processor, and copied from one view at a time.
class FileSource final : public ByteSource {
 public:
  FileSource(const ViewedInput& input, unsigned processors)
      : input_(input), processors_(processors) {}

  std::uint64_t Size() const override { return input_.Size(); }
  // The chunks' markers merged in order: the same index as one pass over the whole input.
  // progress advances by a chunk at a time, from whichever thread scanned it. A failed view
  // load in any thread is raised here, after every thread has stopped.
  MarkerIndex ScanMarkers(ScanProgress& progress) override;
  void CopyBytes(std::uint64_t offset, std::uint64_t length, ByteSink& sink) override;

 private:
  const ViewedInput& input_;
  unsigned processors_;
  InputView copy_view_;  // the view copied from last, kept for the next copy
  std::uint64_t copy_view_offset_ = 0;
};

#endif  // PATCHSIEVE_RUN_FILE_SOURCE_H_
