// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_REFERENCE_SCAN_H_
#define PATCHSIEVE_TESTS_REFERENCE_SCAN_H_

// A reference for the marker scan, shared by the unit tests and the fuzzer: simple enough to
// check by eye, and built on the standard library's search alone.

#include <cstddef>
#include <string_view>
#include <vector>

#include "carve/patch_candidate.h"

// Every position at which marker occurs in image, ascending, byte-exact and case-sensitive.
// Overlapping occurrences are all reported.
inline std::vector<Position> FindAllOccurrences(std::string_view image, std::string_view marker) {
  std::vector<Position> positions;
  if (marker.empty()) return positions;
  for (std::size_t offset = image.find(marker); offset != std::string_view::npos;
       offset = image.find(marker, offset + 1)) {
    positions.push_back(static_cast<Position>(offset) + 1);
  }
  return positions;
}

#endif  // PATCHSIEVE_TESTS_REFERENCE_SCAN_H_
