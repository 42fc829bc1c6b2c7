// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_PATCH_CANDIDATE_H_
#define PATCHSIEVE_CARVE_PATCH_CANDIDATE_H_

#include <cstdint>

// A position in the input, counted from 1. 64 bits wide, so that inputs of any size
// carve with exact positions.
using Position = std::int64_t;

// A "PATCH" at start paired with a later "EOF" at end; start < end.
struct PatchCandidate {
  Position start;
  Position end;

  bool operator==(const PatchCandidate&) const = default;
};

#endif  // PATCHSIEVE_CARVE_PATCH_CANDIDATE_H_
