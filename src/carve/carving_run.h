#ifndef PATCHSIEVE_CARVE_CARVING_RUN_H_
#define PATCHSIEVE_CARVE_CARVING_RUN_H_

#include <cstddef>
#include <string>

#include "carve/marker_scan.h"
#include "carve/patch_candidate.h"
#include "os/system.h"

// The input's bytes in file order, held for the whole run.
using FileImage = LoadedFile;

FileImage LoadFileImage(const std::string& path);

// Visits every pair of a "PATCH" with a later "EOF": headers in ascending order, and for
// each header its later trailers in ascending order.
template <typename Visit>
void ForEachCandidate(const MarkerIndex& index, Visit&& visit) {
  std::size_t first_later = 0;
  for (Position start : index.patch_starts) {
    while (first_later < index.eof_starts.size() && index.eof_starts[first_later] <= start) {
      ++first_later;
    }
    for (std::size_t i = first_later; i < index.eof_starts.size(); ++i) {
      visit(PatchCandidate{start, index.eof_starts[i]});
    }
  }
}

// "found IPS from <start> to <end>"
std::string CandidateLine(PatchCandidate candidate);

// Loads the input at path, announces every candidate on the console and writes each to
// its own file beside the input.
void ProcessFile(const std::string& path);

#endif  // PATCHSIEVE_CARVE_CARVING_RUN_H_
