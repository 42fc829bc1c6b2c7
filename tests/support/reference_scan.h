// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_REFERENCE_SCAN_H_
#define PATCHSIEVE_TESTS_SUPPORT_REFERENCE_SCAN_H_

// A reference for the marker scan, shared by the unit tests and the fuzzer: simple enough to
// check by eye, and built on the standard library's search alone.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "carve/header_scan.h"
#include "carve/marker_scan.h"
#include "carve/patch_candidate.h"
#include "formats/format_scan.h"
#include "formats/format_table.h"

// Every offset at which marker occurs in image, ascending, byte-exact and case-sensitive.
// Overlapping occurrences are all reported.
inline std::vector<Offset> FindAllOccurrences(std::string_view image, std::string_view marker) {
  std::vector<Offset> offsets;
  if (marker.empty()) return offsets;
  for (std::size_t offset = image.find(marker); offset != std::string_view::npos;
       offset = image.find(marker, offset + 1)) {
    offsets.push_back(offset);
  }
  return offsets;
}

// Every header of headers in image, ascending, each as the first of headers that starts there.
inline std::vector<ListedHeader> FindAllListedHeaders(std::string_view image,
                                                      std::span<const std::string_view> headers) {
  std::vector<ListedHeader> found;
  for (std::size_t offset = 0; offset < image.size(); ++offset) {
    const auto header = std::find_if(headers.begin(), headers.end(), [&](std::string_view h) {
      return image.substr(offset).starts_with(h);
    });
    if (header != headers.end()) {
      found.push_back({offset, static_cast<std::size_t>(header - headers.begin())});
    }
  }
  return found;
}

// Every header of every format in image, ascending.
inline std::vector<HeaderAt> FindAllHeaders(std::string_view image) {
  std::vector<HeaderAt> headers;
  for (const ListedHeader& header : FindAllListedHeaders(image, kHeaders)) {
    headers.emplace_back(header.offset, static_cast<PatchFormat>(header.header));
  }
  return headers;
}

// The headers of a list, in order.
inline std::vector<HeaderAt> HeadersOf(const HeaderList& list) {
  std::vector<HeaderAt> headers;
  list.ForEach([&](HeaderAt header) { headers.push_back(header); });
  return headers;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_REFERENCE_SCAN_H_
