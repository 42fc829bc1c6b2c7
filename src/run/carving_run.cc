#include "run/carving_run.h"

#include "carve/candidate_files.h"
#include "carve/pairing.h"

MarkerIndex ImageSource::ScanMarkers() { return FindMarkers(image_); }

std::string_view ImageSource::CandidateBytes(PatchCandidate candidate) {
  return ::CandidateBytes(image_, candidate);
}

void CarveCandidates(const std::string& path, ByteSource& input, CandidateConsole& console,
                     CandidateStore& store) {
  const MarkerIndex markers = input.ScanMarkers();
  ForEachCandidate(markers, [&](PatchCandidate candidate) {
    console.Announce(candidate);
    store.WriteFile(CandidateFileName(path, candidate), input.CandidateBytes(candidate));
  });
}
