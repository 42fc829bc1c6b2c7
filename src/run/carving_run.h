#ifndef PATCHSIEVE_RUN_CARVING_RUN_H_
#define PATCHSIEVE_RUN_CARVING_RUN_H_

// The run that ties the input, the scan, the console and the candidate files together,
// behind interfaces that the program implements over the system and tests in memory.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "carve/marker_scan.h"
#include "carve/patch_candidate.h"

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
  virtual MarkerIndex ScanMarkers() = 0;
  // Hands the candidate's bytes, from the "P" of "PATCH" through the "F" of "EOF", to sink
  // in order, in pieces of bounded size.
  virtual void CopyCandidate(PatchCandidate candidate, ByteSink& sink) = 0;
};

// An input whose bytes are all in memory for the whole run, handed over in pieces of at most
// piece_size bytes.
class ImageSource final : public ByteSource {
 public:
  explicit ImageSource(std::string_view image,
                       std::size_t piece_size = std::numeric_limits<std::size_t>::max())
      : image_(image), piece_size_(piece_size) {}
  MarkerIndex ScanMarkers() override;
  void CopyCandidate(PatchCandidate candidate, ByteSink& sink) override;

 private:
  std::string_view image_;
  std::size_t piece_size_;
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
// in the pairing order. A failure ends the run where it happens: every earlier file is
// complete, and nothing later is announced or written.
void CarveCandidates(const std::string& path, ByteSource& input, CandidateConsole& console,
                     CandidateStore& store);

#endif  // PATCHSIEVE_RUN_CARVING_RUN_H_
