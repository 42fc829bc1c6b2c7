#include "run/carving_run.h"

#include <algorithm>

#include "carve/candidate_files.h"
#include "carve/pairing.h"

MarkerIndex ImageSource::ScanMarkers() { return FindMarkers(image_); }

void ImageSource::CopyCandidate(PatchCandidate candidate, ByteSink& sink) {
  std::string_view bytes = CandidateBytes(image_, candidate);
  do {
    std::string_view piece = bytes.substr(0, std::min(bytes.size(), piece_size_));
    sink.Append(piece);
    bytes.remove_prefix(piece.size());
  } while (!bytes.empty());
}

void CarveCandidates(const std::string& path, ByteSource& input, CandidateConsole& console,
                     CandidateStore& store) {
  const MarkerIndex markers = input.ScanMarkers();
  ForEachCandidate(markers, [&](PatchCandidate candidate) {
    console.Announce(candidate);
    store.WriteFile(CandidateFileName(path, candidate), input, candidate);
  });
}
