// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_MARKERS_H_
#define PATCHSIEVE_CARVE_MARKERS_H_

// The bytes that open and close an IPS patch, and the headers of the other patch formats.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

inline constexpr std::string_view kIpsHeader = "PATCH";
inline constexpr std::string_view kIpsTerminator = "EOF";
inline constexpr std::string_view kIps32Header = "IPS32";
inline constexpr std::string_view kIps32Terminator = "EEOF";
inline constexpr std::string_view kUpsHeader = "UPS1";
inline constexpr std::string_view kBpsHeader = "BPS1";

// The patch formats, each known by its header; kFormatCount follows the last.
enum class PatchFormat : std::uint8_t { kIps, kIps32, kUps, kBps };
inline constexpr unsigned kFormatCount = 4;

// The bits that hold a format where a header is packed with its offset: as few as the
// formats need.
inline constexpr unsigned kFormatBits = std::bit_width(kFormatCount - 1);
inline constexpr std::uint64_t kFormatMask = (std::uint64_t{1} << kFormatBits) - 1;
static_assert(static_cast<unsigned>(PatchFormat::kBps) + 1 == kFormatCount,
              "kFormatCount counts every format");
static_assert((std::uint64_t{1} << kFormatBits) >= kFormatCount, "each format fits its bits");

// Each format's header, in the order of PatchFormat.
inline constexpr std::array<std::string_view, kFormatCount> kHeaders = {kIpsHeader, kIps32Header,
                                                                        kUpsHeader, kBpsHeader};
inline constexpr std::size_t kLongestHeader = [] {
  std::size_t longest = 0;
  for (std::string_view header : kHeaders)
    longest = header.size() > longest ? header.size() : longest;
  return longest;
}();

// The format whose header bytes open with, if any.
constexpr std::optional<PatchFormat> FormatByHeader(std::string_view bytes) {
  for (unsigned format = 0; format < kFormatCount; ++format) {
    if (bytes.starts_with(kHeaders[format])) return static_cast<PatchFormat>(format);
  }
  return std::nullopt;
}

#endif  // PATCHSIEVE_CARVE_MARKERS_H_
