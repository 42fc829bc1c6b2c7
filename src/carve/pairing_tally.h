// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_PAIRING_TALLY_H_
#define PATCHSIEVE_CARVE_PAIRING_TALLY_H_

// How many pairings of a "PATCH" with a later "EOF" an input holds, and how many bytes their
// candidates take together, counted from the markers a stretch at a time without keeping
// them. Both may pass 2^64 on inputs of many gigabytes, so they are kept in 128 bits.

#include <cstdint>
#include <string>

#include "carve/marker_scan.h"

// An unsigned number of 128 bits, as two halves (32-bit targets have no wider integer).
struct WideCount {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  friend bool operator==(const WideCount&, const WideCount&) = default;
};

WideCount& operator+=(WideCount& sum, const WideCount& more);
// The product of two 64-bit numbers.
WideCount WideProduct(std::uint64_t a, std::uint64_t b);
// The number in decimal digits.
std::string DecimalText(WideCount count);

class PairingTally {
 public:
  // Takes the markers of the next stretch of the input, in ascending order of offset.
  void Add(const MarkerIndex& stretch);

  WideCount Pairings() const { return pairings_; }
  WideCount Bytes() const { return bytes_; }

 private:
  void AddTrailer(Offset eof);

  std::uint64_t headers_ = 0;  // the "PATCH"es so far
  WideCount header_offsets_;   // their offsets added up
  WideCount pairings_;
  WideCount bytes_;
};

#endif  // PATCHSIEVE_CARVE_PAIRING_TALLY_H_
