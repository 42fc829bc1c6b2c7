// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_FORMAT_TABLE_H_
#define PATCHSIEVE_FORMATS_FORMAT_TABLE_H_

// One row for each patch format, in the order of PatchFormat: what names it where the
// program writes it down. Each row's header is the scan's (carve/markers.h).

#include <array>
#include <string_view>

#include "carve/markers.h"

struct FormatRow {
  PatchFormat format;
  std::string_view header;
  std::string_view name;       // in JSON and in the words
  std::string_view extension;  // of the file a patch found is written to
};

inline constexpr std::array<FormatRow, kFormatCount> kFormatRows = {{
    {PatchFormat::kIps, kIpsHeader, "IPS", ".ips"},
    {PatchFormat::kIps32, kIps32Header, "IPS32", ".ips"},
    {PatchFormat::kUps, kUpsHeader, "UPS", ".ups"},
    {PatchFormat::kBps, kBpsHeader, "BPS", ".bps"},
}};

constexpr const FormatRow& RowOf(PatchFormat format) {
  return kFormatRows[static_cast<std::size_t>(format)];
}

// Every row in its format's place, with the scan's header.
static_assert([] {
  for (std::size_t i = 0; i < kFormatRows.size(); ++i) {
    if (static_cast<std::size_t>(kFormatRows[i].format) != i) return false;
    if (kFormatRows[i].header != kHeaders[i]) return false;
  }
  return true;
}());

#endif  // PATCHSIEVE_FORMATS_FORMAT_TABLE_H_
