// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_PATCH_CANDIDATE_H_
#define PATCHSIEVE_CARVE_PATCH_CANDIDATE_H_

#include <cstdint>

#include "carve/markers.h"

// A byte's place in the input, counted from 0; 64 bits wide, so that inputs of any size carve
// with exact offsets. Users read positions counted from 1: the lines and file names add 1.
using Offset = std::uint64_t;

// A "PATCH" at start paired with a later "EOF" at end: the offsets of its "P" and its "E".
struct PatchCandidate {
  Offset start;
  Offset end;

  bool operator==(const PatchCandidate&) const = default;
};

// How many bytes the candidate holds, from the "P" of "PATCH" through the "F" of "EOF".
constexpr std::uint64_t CandidateLength(PatchCandidate candidate) {
  return candidate.end - candidate.start + kIpsTerminator.size();
}

#endif  // PATCHSIEVE_CARVE_PATCH_CANDIDATE_H_
