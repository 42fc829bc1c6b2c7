// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_CHECK_INPUTS_H_
#define PATCHSIEVE_TESTS_CHECK_INPUTS_H_

// The inputs the end-to-end tests of patchsieve-check share. Positions in the comments count
// from 1, as the programs' lines do.

#include <string>

#include "ips_bytes.h"

// The patch in the shipped sample: one record of 3 bytes at 0x000100.
inline const std::string kPatch = Patch(Record(0x100, "ABC"));
// Two patches among other bytes: kPatch at 3, an empty patch at 24 and a near miss at 35.
inline const std::string kInput = "ab" + kPatch + "EOF.." + "PATCHEOF" + "xxx" + "PATCHzzEOF";
// What the 3 bytes after each of kInput's patches would mean as a truncation size.
inline const std::string kMaybeTruncatedPatch =
    ", followed by what may be a truncation size 0x454F46";
inline const std::string kMaybeTruncatedEmpty =
    ", followed by what may be a truncation size 0x787878";
// An ordinary "PATCH" whose one record (above the next one's target offset) covers the header
// and first record of a real patch at 11, whose terminator is at 32.
inline const std::string kRunInto = "PATCH" + BigEndianBytes(0xF00000, 3) + BigEndianBytes(13, 2) +
                                    "PATCH" + Record(0x10, "one") + Record(0x20, "two") + "EOF";

#endif  // PATCHSIEVE_TESTS_CHECK_INPUTS_H_
