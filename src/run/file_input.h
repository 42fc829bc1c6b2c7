// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_FILE_INPUT_H_
#define PATCHSIEVE_RUN_FILE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "os/system.h"
#include "run/input.h"

// How the scan of an input goes: on how many threads, and in chunks of how many bytes, each
// chunk one view. The views of all threads together stay within a bound whatever the input's
// size, and an input too small to gain from more threads is scanned on one.
struct ScanLayout {
  unsigned threads = 1;
  std::size_t chunk_size = 0;
};

// The most the scan's views hold at once, all threads together.
inline constexpr std::size_t kScanViewBudget = std::size_t{32} << 20;

// Under a limit of address space, no more threads than it has room for: each takes a stack,
// its view and the memory allocator's own reserve.
ScanLayout LayOutScan(std::uint64_t size, unsigned processors,
                      std::uint64_t address_space = std::numeric_limits<std::uint64_t>::max());

// An input file read through views of bounded size: scanned in chunks by up to one thread per
// usable processor, and read by each reader through a window of its own.
class FileInput final : public Input {
 public:
  FileInput(const std::string& path, InputAccess access, unsigned processors,
            InputOrigin origin = InputOrigin::kPath)
      : input_(path, access, origin), processors_(processors) {}
  // The file at path as found in folder, the folder it lies in (see ViewedInput).
  FileInput(const OutputFolder& folder, const std::string& path, InputAccess access,
            unsigned processors)
      : input_(folder, path, access), processors_(processors) {}

  const std::string& Name() const override { return input_.Path(); }
  std::uint64_t Size() const override { return input_.Size(); }
  const FileIdentity& Identity() const { return input_.Identity(); }

  std::unique_ptr<InputBytes> NewReader() override;
  std::unique_ptr<InputBytes> NewForwardReader() override;
  // The chunks' markers in order: together the same index as one pass over the whole input.
  // A failed view load in any thread is raised here, after every thread has stopped.
  void ScanMarkers(ScanProgress& progress,
                   const std::function<void(MarkerIndex&& markers)>& take) override;
  void ScanHeaders(ScanProgress& progress,
                   const std::function<void(HeaderIndex&& headers)>& take) override;

  void Close() override { input_.Close(); }

 private:
  ViewedInput input_;
  unsigned processors_;
};

// The files patchsieve-check checks.
class CheckedFiles final : public InputFiles {
 public:
  bool IsDirectory(const std::string& path) override;
  std::unique_ptr<Input> Open(const std::string& path) override;
};

#endif  // PATCHSIEVE_RUN_FILE_INPUT_H_
