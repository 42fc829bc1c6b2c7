// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_INPUT_H_
#define PATCHSIEVE_RUN_INPUT_H_

// The input of a run, as the runs use it: scanned for markers in one pass, and read through
// bounded windows, by as many readers as the run needs. The programs implement it over files;
// tests over bytes in memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "carve/marker_scan.h"
#include "formats/input_bytes.h"
#include "run/scan_progress.h"

class Input {
 public:
  virtual ~Input() = default;
  // What failures reading it name.
  virtual const std::string& Name() const = 0;
  virtual std::uint64_t Size() const = 0;

  // A reader of its bytes through a window of its own.
  virtual std::unique_ptr<InputBytes> NewReader() = 0;
  // Likewise, for a reader that goes forward through the input, as the scan does, and may
  // share what the scan maps.
  virtual std::unique_ptr<InputBytes> NewForwardReader() { return NewReader(); }

  // Every "PATCH" and "EOF", handed to take a stretch of the input at a time in ascending order,
  // on the calling thread, while the scan goes on; progress advances to Size() at its end.
  virtual void ScanMarkers(ScanProgress& progress,
                           const std::function<void(MarkerIndex&& markers)>& take) = 0;
  // Every patch format's header, handed to take a stretch of the input at a time in ascending
  // order, on the calling thread, while the scan goes on.
  virtual void ScanHeaders(ScanProgress& progress,
                           const std::function<void(HeaderIndex&& headers)>& take) = 0;

  // Lets go of the input, checked; readers made before may go on reading.
  virtual void Close() = 0;
};

// Opens the files a run checks one after another.
class InputFiles {
 public:
  virtual ~InputFiles() = default;
  virtual bool IsDirectory(const std::string& path) = 0;
  // The file at path, whose bytes are read rather than mapped: a file that shrinks while it is
  // checked is a failed read of that file, not the end of the run.
  virtual std::unique_ptr<Input> Open(const std::string& path) = 0;
};

#endif  // PATCHSIEVE_RUN_INPUT_H_
