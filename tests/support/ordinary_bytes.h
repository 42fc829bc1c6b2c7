// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_ORDINARY_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_ORDINARY_BYTES_H_

// Inputs like real dumps, with patches planted among them, for tests that a finder reports
// exactly the planted patches.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes as dumps hold them, in stretches of a few hundred bytes to 64 KiB: text in which
// "PATCH" turns up as real text has it ("DISPATCH", "[PATCH]", "PATCH_LEVEL"), tables of
// NUL-terminated names, zero-filled runs, tables of small little-endian integers and of 64-bit
// pointers (a walk of IPS records through them reads their zero bytes as run-length records,
// 8 bytes apart), random bytes as compressed data has, and now and then "EOF". The same seed
// always gives the same bytes, whatever the compiler, and a shorter image is the start of a
// longer one.
std::string OrdinaryBytes(std::size_t size, std::uint64_t seed);

// A patch to write over an image's bytes, its header at offset (from 0).
struct PatchToPlant {
  std::size_t offset = 0;
  std::string patch;
};

// Where a planted patch lies in the image, counted from 0.
struct PlantedPatch {
  std::size_t start = 0;       // its header's "P"
  std::size_t terminator = 0;  // its terminator's "E"
  std::size_t end = 0;         // one past its last byte, a truncation size included
  std::size_t records = 0;     // records before the terminator

  bool operator==(const PlantedPatch&) const = default;
};

// Writes each patch over image's bytes at its offset, and says where each lies. The patches
// must be whole (see ReadIps), inside the image, in ascending order and apart; otherwise
// throws std::invalid_argument and leaves the image as it was.
std::vector<PlantedPatch> PlantPatches(std::string& image,
                                       const std::vector<PatchToPlant>& patches);

#endif  // PATCHSIEVE_TESTS_SUPPORT_ORDINARY_BYTES_H_
