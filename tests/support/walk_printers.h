// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_WALK_PRINTERS_H_
#define PATCHSIEVE_TESTS_SUPPORT_WALK_PRINTERS_H_

// How GoogleTest prints the walkers' results, so that a failed comparison shows each field.

#include <ostream>

#include "formats/bps_walk.h"
#include "formats/record_walk.h"
#include "formats/ups_walk.h"

inline void PrintTo(const PatchStatistics& s, std::ostream* os) {
  *os << "{records " << s.records << ", run-length " << s.run_length_records << ", bytes "
      << s.bytes_written << ", offsets " << s.lowest_offset << " to " << s.highest_offset << "}";
}

inline void PrintTo(const PatchFooter& f, std::ostream* os) {
  *os << std::hex << "{crcs " << f.source_crc << " " << f.target_crc << " " << f.patch_crc << "}"
      << std::dec;
}

inline void PrintTo(const WalkStop& s, std::ostream* os) {
  *os << "{part " << static_cast<int>(s.part) << ", index " << s.index << ", start " << s.start
      << ", at " << s.at << ", needed ";
  if (s.needed) {
    *os << *s.needed;
  } else {
    *os << "-";
  }
  *os << "}";
}

inline void PrintTo(const UpsDetails& d, std::ostream* os) {
  *os << "{sizes " << d.source_size << " " << d.target_size << ", hunks " << d.hunks
      << ", xor bytes " << d.xor_bytes << ", ";
  PrintTo(d.footer, os);
  *os << "}";
}

inline void PrintTo(const UpsCheck& c, std::ostream* os) {
  *os << "{verdict " << static_cast<int>(c.verdict) << ", ";
  PrintTo(c.details, os);
  *os << ", stop ";
  PrintTo(c.stop, os);
  *os << ", hunk {" << c.hunk.output << ", " << c.hunk.skip << "}, hunks end " << c.hunks_end
      << ", computed " << std::hex << c.computed_crc << std::dec << ", end " << c.end
      << ", trailing " << c.trailing << ", file size " << c.file_size << "}";
}

inline void PrintTo(const BpsDetails& d, std::ostream* os) {
  *os << "{sizes " << d.source_size << " " << d.target_size << " " << d.metadata_size
      << ", actions";
  for (const std::uint64_t count : d.actions) *os << " " << count;
  *os << ", ";
  PrintTo(d.footer, os);
  *os << "}";
}

inline void PrintTo(const BpsCheck& c, std::ostream* os) {
  *os << "{verdict " << static_cast<int>(c.verdict) << ", ";
  PrintTo(c.details, os);
  *os << ", stop ";
  PrintTo(c.stop, os);
  *os << ", action {kind " << static_cast<int>(c.action.kind) << ", length " << c.action.length
      << ", output " << c.action.output << ", cursor " << c.action.cursor << ", relative "
      << c.action.relative << "}, actions end " << c.actions_end << ", computed " << std::hex
      << c.computed_crc << std::dec << ", end " << c.end << ", trailing " << c.trailing
      << ", file size " << c.file_size << "}";
}

inline void PrintTo(const UpsFound& f, std::ostream* os) {
  *os << "{end " << f.end << ", ";
  PrintTo(f.details, os);
  *os << "}";
}

inline void PrintTo(const BpsFound& f, std::ostream* os) {
  *os << "{end " << f.end << ", ";
  PrintTo(f.details, os);
  *os << "}";
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_WALK_PRINTERS_H_
