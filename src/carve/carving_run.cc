#include "carve/carving_run.h"

#include "carve/candidate_files.h"

FileImage LoadFileImage(const std::string& path) { return LoadWholeFile(path); }

std::string CandidateLine(PatchCandidate candidate) {
  return "found IPS from " + std::to_string(candidate.start) + " to " +
         std::to_string(candidate.end);
}

void ProcessFile(const std::string& path) {
  const FileImage image = LoadFileImage(path);
  const MarkerIndex markers = FindMarkers(image.Bytes());
  ForEachCandidate(markers, [&](PatchCandidate candidate) {
    WriteConsoleLine(CandidateLine(candidate));
    WriteCandidate(path, image.Bytes(), candidate);
  });
}
