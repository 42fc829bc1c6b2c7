// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_CANDIDATE_FILES_H_
#define PATCHSIEVE_CARVE_CANDIDATE_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "carve/patch_candidate.h"

// A position as users read it: the offset counted from 1, in plain decimal.
std::string PositionText(Offset offset);

// The input path, whole, followed by ".<start>to<end>.ips" with both positions counted from 1:
// beside the input, and unique for every candidate of a run.
std::string CandidateFileName(const std::string& path, PatchCandidate candidate);

// True when the bytes of piece that fall on a candidate's "PATCH" or "EOF" hold them, as a
// candidate's do for as long as its input is unchanged: piece holds the candidate's bytes
// from offset on, of length in all, and lies within them.
bool MatchesCandidateEnds(std::string_view piece, std::uint64_t offset, std::uint64_t length);

#endif  // PATCHSIEVE_CARVE_CANDIDATE_FILES_H_
