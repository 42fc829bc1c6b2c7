// SPDX-License-Identifier: MIT
#include "carve/candidate_files.h"

#include <algorithm>

#include "carve/markers.h"

std::string PositionText(Offset offset) { return std::to_string(offset + 1); }

std::string CandidateFileName(const std::string& path, PatchCandidate candidate) {
  return path + "." + PositionText(candidate.start) + "to" + PositionText(candidate.end) + ".ips";
}

bool MatchesCandidateEnds(std::string_view piece, std::uint64_t offset, std::uint64_t length) {
  if (length < kIpsHeader.size() + kIpsTerminator.size() || offset + piece.size() > length) {
    return false;
  }
  const std::uint64_t end = offset + piece.size();
  for (std::uint64_t at = offset; at < std::min<std::uint64_t>(end, kIpsHeader.size()); ++at) {
    if (piece[at - offset] != kIpsHeader[at]) return false;
  }
  const std::uint64_t trailer = length - kIpsTerminator.size();
  for (std::uint64_t at = std::max(offset, trailer); at < end; ++at) {
    if (piece[at - offset] != kIpsTerminator[at - trailer]) return false;
  }
  return true;
}
