#ifndef PATCHSIEVE_CARVE_MARKER_SCAN_H_
#define PATCHSIEVE_CARVE_MARKER_SCAN_H_

#include <cstddef>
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

// Every position at which marker occurs in image, ascending, byte-exact and case-sensitive.
// Overlapping occurrences are all reported.
std::vector<Position> FindAllOccurrences(std::string_view image, std::string_view marker);

// Both markers' positions in one pass over image.
MarkerIndex FindMarkers(std::string_view image);

// The vector widths in bytes that the scan can use on this machine, widest first; FindMarkers
// uses the first. Empty where the scan has no vector path.
std::vector<std::size_t> VectorWidths();

// FindMarkers with the vector path of one of VectorWidths(), or with none for width 0.
MarkerIndex FindMarkersAtWidth(std::string_view image, std::size_t width);

// The same, byte by byte, with no vector instructions; the reference for the fast path.
MarkerIndex FindMarkersPlain(std::string_view image);

#endif  // PATCHSIEVE_CARVE_MARKER_SCAN_H_
