// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_SWEEP_PARTS_H_
#define PATCHSIEVE_FORMATS_SWEEP_PARTS_H_

// One format's headers swept in parts, each part by a sweep of its own (on threads of their
// own), and what the parts settled combined into what one sweep of all the headers settles.
//
// A walk's records, and so its terminator or end and its evidence, depend only on the record
// starts it reads, not on the walks it merges with. Walks from different parts that would
// have merged in one sweep end at one terminator (or one last record start) each in its own
// part; combined there, the rule picks among them as one sweep would have.

#include <cstddef>
#include <vector>

#include "formats/record_sweep.h"

// The headers of part part of parts: every parts-th one, so that each part has walks from all
// over the input and the parts take about as long.
std::vector<Offset> HeadersOfPart(const std::vector<Offset>& headers, std::size_t part,
                                  std::size_t parts);

// What the parts settled, as one sweep of all their headers settles it: by terminator, in
// ascending order. keep_merged: as the parts' sweeps were made.
std::vector<SettledTerminator> CombinedSettlements(
    std::vector<std::vector<SettledTerminator>>&& parts, bool keep_merged);

// Likewise the walks that ended without a terminator, by their last record start.
std::vector<UnendedWalks> CombinedUnended(std::vector<std::vector<UnendedWalks>>&& parts);

#endif  // PATCHSIEVE_FORMATS_SWEEP_PARTS_H_
