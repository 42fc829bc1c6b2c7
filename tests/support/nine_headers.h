// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_NINE_HEADERS_H_
#define PATCHSIEVE_TESTS_SUPPORT_NINE_HEADERS_H_

// The headers of nine formats, today's four and the five to come, in the order their formats
// will take: for testing and measuring the header scan with that many headers before the table
// of formats holds them. EBP opens with "PATCH" as IPS does, so the scan finds both as IPS.

#include <array>
#include <string_view>

inline constexpr std::array<std::string_view, 9> kNineHeaders = {
    "PATCH",  "IPS32", "UPS1", "BPS1", "PPF", "APS1", std::string_view("\xD6\xC3\xC4\x00", 4),
    "NINJA2", "PATCH"};

#endif  // PATCHSIEVE_TESTS_SUPPORT_NINE_HEADERS_H_
