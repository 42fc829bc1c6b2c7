// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_MARKER_SCAN_H_
#define PATCHSIEVE_CARVE_MARKER_SCAN_H_

#include <string_view>
#include <vector>

#include "carve/patch_candidate.h"

inline constexpr std::string_view kPatchHeader = "PATCH";
inline constexpr std::string_view kPatchTrailer = "EOF";

// Every position of both markers, each list strictly ascending.
struct MarkerIndex {
  std::vector<Position> patch_starts;
  std::vector<Position> eof_starts;
};

// The ways the scan can run: byte by byte, or a vector of 16 bytes (SSE2, NEON) or of 32
// bytes (AVX2) at a time. Every path finds the same markers.
enum class ScanPath { kPlain, kVector16, kVector32 };

// The paths this processor can run, fastest first; kPlain, which every processor runs, last.
const std::vector<ScanPath>& AvailableScanPaths();

// Both markers' positions in one pass over image, on the fastest available path, which is
// picked once per process.
MarkerIndex FindMarkers(std::string_view image);

// The same on the given path. Throws std::invalid_argument for a path that this processor
// (or this build) cannot run, rather than running another.
MarkerIndex FindMarkersOn(std::string_view image, ScanPath path);

#endif  // PATCHSIEVE_CARVE_MARKER_SCAN_H_
