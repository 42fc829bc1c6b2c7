// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_BENCH_DUMP_MANIFEST_H_
#define PATCHSIEVE_BENCH_DUMP_MANIFEST_H_

// The manifest of a real dump: one line per planted patch, its fields separated by tabs,
// offsets counted from 0:
//
//   start length terminator records run_length_records truncation_size source target
//
// start is the header's "P", terminator the terminator's "E", length the patch's whole size
// (its truncation size included; "-" stands for none). Lines starting with "#" say what the
// fields are and are otherwise left alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ManifestEntry {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t terminator = 0;
  std::uint64_t records = 0;
  std::uint64_t run_length_records = 0;
  std::optional<std::uint32_t> truncation_size;
  std::string source;
  std::string target;
};

inline constexpr std::string_view kManifestFields =
    "# start\tlength\tterminator\trecords\trun_length_records\ttruncation_size\tsource\ttarget";

// The entry's line, without the line end.
std::string ManifestLine(const ManifestEntry& entry);

// Throws std::invalid_argument when line is not an entry's.
ManifestEntry ParseManifestLine(std::string_view line);

#endif  // PATCHSIEVE_BENCH_DUMP_MANIFEST_H_
