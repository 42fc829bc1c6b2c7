// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_MARKERS_H_
#define PATCHSIEVE_CARVE_MARKERS_H_

// The bytes that open and close an IPS patch, and the headers of the other patch formats.

#include <cstdint>
#include <string_view>

inline constexpr std::string_view kIpsHeader = "PATCH";
inline constexpr std::string_view kIpsTerminator = "EOF";
inline constexpr std::string_view kIps32Header = "IPS32";
inline constexpr std::string_view kIps32Terminator = "EEOF";
inline constexpr std::string_view kUpsHeader = "UPS1";
inline constexpr std::string_view kBpsHeader = "BPS1";

// The patch formats, each known by its header.
enum class PatchFormat : std::uint8_t { kIps, kIps32, kUps, kBps };

#endif  // PATCHSIEVE_CARVE_MARKERS_H_
