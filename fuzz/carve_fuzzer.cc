// SPDX-License-Identifier: MIT
// Differential fuzzer for the carving core: the marker scans and the candidate pairing must
// agree with a reference simple enough to check by eye, on any bytes at all.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "carve/candidate_files.h"
#include "carve/chunk_scan.h"
#include "carve/marker_scan.h"
#include "carve/pairing.h"
#include "carve/patch_candidate.h"
#include "reference_scan.h"

namespace {

using Positions = std::vector<Position>;
using Candidates = std::vector<PatchCandidate>;

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "carve_fuzzer: %s\n", what);
  std::abort();
}

// Every offset, compared in full.
Positions ReferenceOccurrences(std::string_view image, std::string_view marker) {
  Positions positions;
  for (std::size_t offset = 0; offset + marker.size() <= image.size(); ++offset) {
    if (std::memcmp(image.data() + offset, marker.data(), marker.size()) == 0) {
      positions.push_back(static_cast<Position>(offset) + 1);
    }
  }
  return positions;
}

// Every pair with the header before the trailer, in header then trailer order.
Candidates ReferenceCandidates(const Positions& headers, const Positions& trailers) {
  Candidates candidates;
  for (Position start : headers) {
    for (Position end : trailers) {
      if (start < end) candidates.push_back({start, end});
    }
  }
  return candidates;
}

void RequireSameMarkers(const MarkerIndex& index, const Positions& headers,
                        const Positions& trailers, const char* scan) {
  if (index.patch_starts != headers || index.eof_starts != trailers) {
    std::fprintf(stderr, "carve_fuzzer: %s disagrees with the reference\n", scan);
    std::abort();
  }
}

void RequireWellFormedSlice(std::string_view image, PatchCandidate candidate) {
  std::string_view slice = CandidateBytes(image, candidate);
  Require(slice.size() == static_cast<std::size_t>(candidate.end - candidate.start) + 3,
          "candidate slice has the wrong length");
  Require(slice.substr(0, kPatchHeader.size()) == kPatchHeader,
          "candidate slice does not begin with PATCH");
  Require(slice.size() >= kPatchTrailer.size() &&
              slice.substr(slice.size() - kPatchTrailer.size()) == kPatchTrailer,
          "candidate slice does not end with EOF");
}

// The image cut into chunks of one size, taken from its first byte, scanned each with its
// lookahead and merged.
MarkerIndex ScanInChunks(std::string_view image) {
  const std::size_t chunk_size = image.empty() ? 1 : 1 + static_cast<unsigned char>(image[0]);
  std::vector<ChunkMarkers> chunks;
  for (std::size_t offset = 0; offset < image.size(); offset += chunk_size) {
    const std::size_t own = std::min(chunk_size, image.size() - offset);
    const auto first = static_cast<Position>(offset) + 1;
    chunks.push_back(
        {first, FindMarkersInChunk(image.substr(offset, own + kMarkerLookahead), own, first)});
  }
  return MergeChunkMarkers(std::move(chunks));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  const Positions headers = ReferenceOccurrences(image, kPatchHeader);
  const Positions trailers = ReferenceOccurrences(image, kPatchTrailer);

  const MarkerIndex index = FindMarkers(image);
  RequireSameMarkers(index, headers, trailers, "FindMarkers");
  for (ScanPath path : AvailableScanPaths()) {
    RequireSameMarkers(FindMarkersOn(image, path), headers, trailers, "FindMarkersOn");
  }
  RequireSameMarkers(ScanInChunks(image), headers, trailers, "FindMarkersInChunk");
  RequireSameMarkers(
      {FindAllOccurrences(image, kPatchHeader), FindAllOccurrences(image, kPatchTrailer)}, headers,
      trailers, "FindAllOccurrences");

  Candidates candidates;
  ForEachCandidate(index, [&](PatchCandidate candidate) {
    RequireWellFormedSlice(image, candidate);
    candidates.push_back(candidate);
  });
  Require(candidates == ReferenceCandidates(headers, trailers),
          "ForEachCandidate disagrees with the reference");
  return 0;
}
