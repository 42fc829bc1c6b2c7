// SPDX-License-Identifier: MIT
#include "formats/format_scan.h"

#include "carve/chunk_scan.h"
#include "carve/header_scan.h"
#include "formats/format_table.h"

// Scans for the headers in kHeaders, fixed at compile time; their order is PatchFormat's, which
// lets FormatOf cast a header's kind back to its format.
HeaderIndex FindFormatHeaders(std::string_view image) { return FindHeaders<kHeaders>(image); }

HeaderIndex FindFormatHeadersOn(std::string_view image, ScanPath path) {
  return FindHeadersOn<kHeaders>(image, path);
}

HeaderIndex FindFormatHeadersInChunk(std::string_view bytes, std::size_t own_size, Offset first) {
  return FindHeadersInChunk(FindFormatHeaders, bytes, own_size, first);
}
