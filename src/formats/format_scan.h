// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_FORMAT_SCAN_H_
#define PATCHSIEVE_FORMATS_FORMAT_SCAN_H_

// The scan for every format's header, each found as its format (HeaderAt::kind is its
// PatchFormat), and for the last "EOF", which every terminator ends with.

#include <string_view>

#include "carve/marker_scan.h"
#include "carve/patch_candidate.h"
#include "formats/patch_format.h"

// In one pass over image, on the fastest path this processor has; or on the given one
// (std::invalid_argument for one it cannot run).
HeaderIndex FindFormatHeaders(std::string_view image);
HeaderIndex FindFormatHeadersOn(std::string_view image, ScanPath path);

// In a chunk of the input, as carve/chunk_scan.h scans one.
HeaderIndex FindFormatHeadersInChunk(std::string_view bytes, std::size_t own_size, Offset first);

inline PatchFormat FormatOf(HeaderAt header) { return static_cast<PatchFormat>(header.kind()); }

#endif  // PATCHSIEVE_FORMATS_FORMAT_SCAN_H_
