// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_PATCH_FORMAT_H_
#define PATCHSIEVE_FORMATS_PATCH_FORMAT_H_

// The patch formats, each known by its header (see format_table.h); kFormatCount follows the
// last.

#include <cstdint>

#include "carve/marker_scan.h"

enum class PatchFormat : std::uint8_t { kIps, kIps32, kUps, kBps, kRup, kPpf, kAps, kVcdiff, kEbp };
inline constexpr unsigned kFormatCount = 9;

static_assert(kFormatCount <= kMostHeaderKinds, "the scan holds each format's header in its bits");

#endif  // PATCHSIEVE_FORMATS_PATCH_FORMAT_H_
