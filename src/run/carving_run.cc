#include "run/carving_run.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "carve/candidate_files.h"
#include "carve/pairing.h"
#include "os/io_failure.h"

namespace {

// Bytes that are no longer a whole candidate mean that the input changed under the run: what
// would be or was written is not what the scan found, so it counts as a failed read.
void CheckUnchanged(std::string_view bytes) {
  if (!IsWholeCandidate(bytes)) RaiseIoFailure(FailedOperation::kRead, {});
}

}  // namespace

namespace {

// Keeps display going while the scan runs, and stops it however the scan ends.
class ShownScan {
 public:
  ShownScan(ProgressDisplay& display, const ScanProgress& progress) : display_(display) {
    display_.Start(progress);
  }
  ~ShownScan() { display_.Stop(); }
  ShownScan(const ShownScan&) = delete;
  ShownScan& operator=(const ShownScan&) = delete;

 private:
  ProgressDisplay& display_;
};

// Appends the markers of piece that start before its first limit bytes, at positions offset
// further on.
void AppendMarkers(const std::vector<Position>& piece, std::size_t limit, std::size_t offset,
                   std::vector<Position>& all) {
  for (Position position : piece) {
    if (position > static_cast<Position>(limit)) break;
    all.push_back(position + static_cast<Position>(offset));
  }
}

}  // namespace

MarkerIndex ImageSource::ScanMarkers(ScanProgress& progress) {
  // Each piece is scanned with the bytes that complete a marker starting at its end, and
  // keeps only the markers that start inside it, so a marker across two pieces counts once.
  constexpr std::size_t kOverlap = std::max(kPatchHeader.size(), kPatchTrailer.size()) - 1;
  MarkerIndex markers;
  for (std::size_t offset = 0; offset < image_.size(); offset += piece_size_) {
    const std::size_t length = std::min(piece_size_, image_.size() - offset);
    const MarkerIndex piece = FindMarkers(image_.substr(offset, length + kOverlap));
    AppendMarkers(piece.patch_starts, length, offset, markers.patch_starts);
    AppendMarkers(piece.eof_starts, length, offset, markers.eof_starts);
    progress.Advance(length);
  }
  return markers;
}

std::string_view ImageSource::CandidateBytes(PatchCandidate candidate) {
  return ::CandidateBytes(image_, candidate);
}

void CarveCandidates(const std::string& path, ByteSource& input, ProgressDisplay& display,
                     CandidateConsole& console, CandidateStore& store) {
  ScanProgress progress(input.Size());
  MarkerIndex markers;
  {
    const ShownScan shown(display, progress);
    markers = input.ScanMarkers(progress);
  }
  ForEachCandidate(markers, [&](PatchCandidate candidate) {
    console.Announce(candidate);
    const std::string_view bytes = input.CandidateBytes(candidate);
    CheckUnchanged(bytes);
    store.WriteFile(CandidateFileName(path, candidate), bytes);
    CheckUnchanged(bytes);
  });
}
