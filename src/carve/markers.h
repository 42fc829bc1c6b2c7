// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_MARKERS_H_
#define PATCHSIEVE_CARVE_MARKERS_H_

// The bytes that open and close an IPS patch: what the carver pairs.

#include <string_view>

inline constexpr std::string_view kIpsHeader = "PATCH";
inline constexpr std::string_view kIpsTerminator = "EOF";

#endif  // PATCHSIEVE_CARVE_MARKERS_H_
