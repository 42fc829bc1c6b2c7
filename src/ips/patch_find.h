// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_IPS_PATCH_FIND_H_
#define PATCHSIEVE_IPS_PATCH_FIND_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "carve/patch_candidate.h"

// A header whose records lead to a terminator inside the image: start is the position of the
// header's "P", end that of the terminator's "E", both from 1, as patchsieve pairs them.
struct FoundPatch {
  PatchCandidate span;
  std::uint64_t records = 0;

  bool operator==(const FoundPatch&) const = default;
};

// How the walks share their work. Every record start a walk passes leads to the same outcome
// whichever header the walk began at, so no start needs walking twice:
// - kSparse walks from the headers, last first, and keeps the outcome of every record start
//   it passes in a hash table, which a later walk that reaches one of them takes over. Time
//   and memory grow with the record starts visited: 24 bytes each, in a table at least half
//   empty.
// - kDense settles every position of the image, last first, from the outcome of the record
//   start it leads to; as no record reaches further than kLongestRecord bytes, a ring of
//   outcomes that long suffices. Time grows with the image (a few nanoseconds a byte), and
//   memory is the ring's 2 MiB whatever the image.
// kChosen tries kSparse with a table of at most 2^18 record starts (12 MiB), and at most one
// start per 16 bytes of image, and turns to kDense once the walks need more.
enum class FindMethod { kChosen, kSparse, kDense };

// The headers (ascending positions of "PATCH" from 1) whose walk reaches a terminator, in
// ascending order.
std::vector<FoundPatch> FindPatches(std::string_view image, const std::vector<Position>& headers,
                                    FindMethod method = FindMethod::kChosen);

#endif  // PATCHSIEVE_IPS_PATCH_FIND_H_
