#ifndef PATCHSIEVE_CARVE_CANDIDATE_FILES_H_
#define PATCHSIEVE_CARVE_CANDIDATE_FILES_H_

#include <string>
#include <string_view>

#include "carve/patch_candidate.h"

// The input path, whole, followed by ".<start>to<end>.ips": beside the input, and unique
// for every candidate of a run.
std::string CandidateFileName(const std::string& path, PatchCandidate candidate);

// The candidate's bytes, from the "P" of "PATCH" through the "F" of "EOF".
std::string_view CandidateBytes(std::string_view image, PatchCandidate candidate);

// True when bytes begin with "PATCH" and end with "EOF", as a candidate's do for as long as
// its input is unchanged.
bool IsWholeCandidate(std::string_view bytes);

#endif  // PATCHSIEVE_CARVE_CANDIDATE_FILES_H_
