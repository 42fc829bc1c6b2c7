#include "carve/candidate_files.h"

#include <cstddef>

#include "carve/marker_scan.h"

std::string CandidateFileName(const std::string& path, PatchCandidate candidate) {
  return path + "." + std::to_string(candidate.start) + "to" + std::to_string(candidate.end) +
         ".ips";
}

std::string_view CandidateBytes(std::string_view image, PatchCandidate candidate) {
  auto first = static_cast<std::size_t>(candidate.start - 1);
  auto length = static_cast<std::size_t>(candidate.end - candidate.start) + kPatchTrailer.size();
  return image.substr(first, length);
}

bool IsWholeCandidate(std::string_view bytes) {
  return bytes.size() >= kPatchHeader.size() + kPatchTrailer.size() &&
         bytes.starts_with(kPatchHeader) && bytes.ends_with(kPatchTrailer);
}
