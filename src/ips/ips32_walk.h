// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_IPS_IPS32_WALK_H_
#define PATCHSIEVE_IPS_IPS32_WALK_H_

// IPS32 patches: the header "IPS32", then records as IPS has them but with 4-byte target
// offsets, up to the terminator "EEOF". A file is a patch when it ends right after it.

#include <cstdint>
#include <optional>

#include "ips/input_bytes.h"
#include "ips/record_walk.h"

// A whole file read as an IPS32 patch. Offsets count from 0.
struct Ips32Check {
  PatchVerdict verdict = PatchVerdict::kNoHeader;
  // kPatch and kTrailingBytes: the records walked (never a truncation size) and the offset of
  // the terminator's first "E".
  PatchStatistics statistics;
  std::uint64_t terminator = 0;
  // kCutShort: the offset of the record's first byte and the bytes the record needs.
  std::uint64_t record = 0;
  std::uint64_t needed = 0;
  // kTrailingBytes: how many bytes follow the terminator.
  std::uint64_t trailing = 0;
  std::uint64_t file_size = 0;

  bool operator==(const Ips32Check&) const = default;
};

Ips32Check CheckIps32(InputBytes& file);

struct Ips32Found {
  std::uint64_t end = 0;  // just past the terminator
  PatchStatistics statistics;

  bool operator==(const Ips32Found&) const = default;
};

// The patch whose "IPS32" is at offset header of input, when its records lead to a
// terminator; the whole-file check of its bytes says they are a patch, with these statistics.
std::optional<Ips32Found> FindIps32(InputBytes& input, std::uint64_t header);

#endif  // PATCHSIEVE_IPS_IPS32_WALK_H_
