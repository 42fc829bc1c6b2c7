// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_CANDIDATE_FILES_H_
#define PATCHSIEVE_CARVE_CANDIDATE_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "carve/patch_candidate.h"

// The input path, whole, followed by ".<start>to<end>.ips": beside the input, and unique
// for every candidate of a run.
std::string CandidateFileName(const std::string& path, PatchCandidate candidate);

// The candidate's bytes, from the "P" of "PATCH" through the "F" of "EOF".
std::string_view CandidateBytes(std::string_view image, PatchCandidate candidate);

// How many bytes the candidate holds: end - start + 3.
std::uint64_t CandidateLength(PatchCandidate candidate);

// True when the bytes of piece that fall on a candidate's "PATCH" or "EOF" hold them, as a
// candidate's do for as long as its input is unchanged: piece holds the candidate's bytes
// from offset on, of length in all, and lies within them.
bool MatchesCandidateEnds(std::string_view piece, std::uint64_t offset, std::uint64_t length);

#endif  // PATCHSIEVE_CARVE_CANDIDATE_FILES_H_
