// SPDX-License-Identifier: MIT
#include "carve/candidate_files.h"

#include <algorithm>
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

std::uint64_t CandidateLength(PatchCandidate candidate) {
  return static_cast<std::uint64_t>(candidate.end - candidate.start) + kPatchTrailer.size();
}

bool MatchesCandidateEnds(std::string_view piece, std::uint64_t offset, std::uint64_t length) {
  if (length < kPatchHeader.size() + kPatchTrailer.size() || offset + piece.size() > length) {
    return false;
  }
  const std::uint64_t end = offset + piece.size();
  for (std::uint64_t at = offset; at < std::min<std::uint64_t>(end, kPatchHeader.size()); ++at) {
    if (piece[at - offset] != kPatchHeader[at]) return false;
  }
  const std::uint64_t trailer = length - kPatchTrailer.size();
  for (std::uint64_t at = std::max(offset, trailer); at < end; ++at) {
    if (piece[at - offset] != kPatchTrailer[at - trailer]) return false;
  }
  return true;
}
