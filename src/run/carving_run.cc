#include "run/carving_run.h"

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

MarkerIndex ImageSource::ScanMarkers() { return FindMarkers(image_); }

std::string_view ImageSource::CandidateBytes(PatchCandidate candidate) {
  return ::CandidateBytes(image_, candidate);
}

void CarveCandidates(const std::string& path, ByteSource& input, CandidateConsole& console,
                     CandidateStore& store) {
  const MarkerIndex markers = input.ScanMarkers();
  ForEachCandidate(markers, [&](PatchCandidate candidate) {
    console.Announce(candidate);
    const std::string_view bytes = input.CandidateBytes(candidate);
    CheckUnchanged(bytes);
    store.WriteFile(CandidateFileName(path, candidate), bytes);
    CheckUnchanged(bytes);
  });
}
