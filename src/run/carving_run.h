// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_CARVING_RUN_H_
#define PATCHSIEVE_RUN_CARVING_RUN_H_

// The run that ties the input, the scan, the console and the candidate files together,
// behind interfaces that the program implements over the system and tests in memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "carve/marker_scan.h"
#include "carve/patch_candidate.h"
#include "run/scan_progress.h"

// Takes a candidate's bytes in order, a piece at a time.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // piece is valid only during the call.
  virtual void Append(std::string_view piece) = 0;
};

// The input as the run uses it: scanned for its markers once, then copied from for each
// candidate.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Every marker, advancing progress as the scan goes, to Size() at its end.
  virtual MarkerIndex ScanMarkers(ScanProgress& progress) = 0;
  // Hands length bytes from offset on, which lie within Size(), to sink in order, in pieces
  // of bounded size.
  virtual void CopyBytes(std::uint64_t offset, std::uint64_t length, ByteSink& sink) = 0;
};

// Hands the candidate's bytes, from the "P" of "PATCH" through the "F" of "EOF", to sink.
void CopyCandidate(ByteSource& input, PatchCandidate candidate, ByteSink& sink);

// The bytes the scan of an input in memory covers between two advances of its progress.
inline constexpr std::size_t kScanPiece = std::size_t{64} << 20;

// An input whose bytes are all in memory for the whole run. It is scanned, and its bytes
// handed over, a piece of at most piece_size bytes at a time.
class ImageSource final : public ByteSource {
 public:
  explicit ImageSource(std::string_view image, std::size_t piece_size = kScanPiece)
      : image_(image), piece_size_(piece_size) {}
  std::uint64_t Size() const override { return image_.size(); }
  MarkerIndex ScanMarkers(ScanProgress& progress) override;
  void CopyBytes(std::uint64_t offset, std::uint64_t length, ByteSink& sink) override;

 private:
  std::string_view image_;
  std::size_t piece_size_;
};

// Shows the scan's progress while it runs.
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  // Starts showing progress, which stays valid until Stop.
  virtual void Start(const ScanProgress& progress) = 0;
  // Stops, leaving nothing of what it showed; the console's next line comes after this.
  virtual void Stop() noexcept = 0;
};

// Where the run announces each candidate, before its file is written.
class CandidateConsole {
 public:
  virtual ~CandidateConsole() = default;
  virtual void Announce(PatchCandidate candidate) = 0;
};

// Where the run's candidate files go.
class CandidateStore {
 public:
  virtual ~CandidateStore() = default;
  // Creates (or empties) the file called name and writes the candidate's bytes from input
  // to it, whole.
  virtual void WriteFile(const std::string& name, ByteSource& input, PatchCandidate candidate) = 0;
};

// Announces every candidate of input and then writes it to its own file, named after path,
// in the pairing order; display shows the scan while it runs, and is stopped before the first
// line or the failure. A failure ends the run where it happens: every earlier file is
// complete, and nothing later is announced or written. A candidate's "PATCH" and "EOF" are
// checked before its file is opened, and again just before and just after the piece that
// holds them is written: an input that changed under the run is a failed read.
void CarveCandidates(const std::string& path, ByteSource& input, ProgressDisplay& display,
                     CandidateConsole& console, CandidateStore& store);

#endif  // PATCHSIEVE_RUN_CARVING_RUN_H_
