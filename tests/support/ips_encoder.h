// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_IPS_ENCODER_H_
#define PATCHSIEVE_TESTS_SUPPORT_IPS_ENCODER_H_

// IPS patches made from a pair of files as patchers make them, read back and applied, so that
// the tests and benchmarks plant patches of their own making. Independent of src/formats/, so that
// what the finder is measured against does not come from the finder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The largest target a patch can describe: record offsets and the truncation size are 24 bits
// wide.
inline constexpr std::size_t kLargestIpsTarget = std::size_t{1} << 24;

// The target offset whose bytes read "EOF": a record there would read as the terminator.
inline constexpr std::uint32_t kEofOffset = 0x454F46;

// A patch that turns source into target: records in ascending target order, each writing at
// most 65,535 bytes, a run-length record for each run of one byte value long enough to save
// bytes, none at kEofOffset, and a truncation size after the terminator when target is shorter
// than source. Throws std::length_error when target is longer than kLargestIpsTarget, or is
// that long and shorter than source (its truncation size would not fit).
std::string EncodeIps(std::string_view source, std::string_view target);

struct IpsRecord {
  std::size_t position = 0;  // where the record starts in the patch, from 0
  std::uint32_t offset = 0;  // where it writes in the target
  bool run_length = false;
  std::string_view data;    // a plain record's bytes, inside the patch
  std::uint16_t count = 0;  // a run-length record's count and fill byte
  char fill = 0;

  std::size_t Length() const { return run_length ? count : data.size(); }
};

struct IpsContents {
  std::vector<IpsRecord> records;
  std::size_t terminator = 0;  // where "EOF" starts in the patch, from 0
  std::optional<std::uint32_t> truncation_size;
};

// Reads a whole patch. Throws std::invalid_argument when it is none: no header, a record or
// the terminator cut short, or bytes after the terminator other than a truncation size.
IpsContents ReadIps(std::string_view patch);

// source with patch applied: each record in turn writes over source or past its end (bytes
// between its end and a record are zero), then a truncation size sets the length. Throws as
// ReadIps does.
std::string ApplyIps(std::string_view source, std::string_view patch);

#endif  // PATCHSIEVE_TESTS_SUPPORT_IPS_ENCODER_H_
