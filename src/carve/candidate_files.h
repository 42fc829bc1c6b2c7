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

#endif  // PATCHSIEVE_CARVE_CANDIDATE_FILES_H_
