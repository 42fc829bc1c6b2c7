// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_RUP_PRINTERS_H_
#define PATCHSIEVE_TESTS_SUPPORT_RUP_PRINTERS_H_

// How GoogleTest prints the RUP walk's results, so that a failed comparison shows each field.

#include <ostream>

#include "formats/rup_walk.h"

inline void PrintTo(const Md5Sum& sum, std::ostream* os) {
  const char* const kDigits = "0123456789abcdef";
  for (const unsigned char byte : sum) *os << kDigits[byte >> 4] << kDigits[byte & 0xFu];
}

inline void PrintTo(const RupFile& f, std::ostream* os) {
  *os << "{name \"" << f.name << "\" (" << f.name_size << "), type " << f.type << ", sizes "
      << f.source_size << " " << f.target_size << ", md5 ";
  PrintTo(f.source_md5, os);
  *os << " ";
  PrintTo(f.target_md5, os);
  *os << ", overflow " << f.overflow_size << ", xor records " << f.xor_records << "}";
}

inline void PrintTo(const RupDetails& d, std::ostream* os) {
  const RupInfo& i = d.info;
  *os << "{info {" << i.encoding << " \"" << i.author << "\" \"" << i.version << "\" \"" << i.title
      << "\" \"" << i.genre << "\" \"" << i.language << "\" \"" << i.date << "\" \"" << i.website
      << "\" \"" << i.description << "\"}, files " << d.files << " [";
  for (const RupFile& file : d.first_files) PrintTo(file, os);
  *os << "], xor records " << d.xor_records << ", xor bytes " << d.xor_bytes << ", changed "
      << d.bytes_changed << "}";
}

inline void PrintTo(const RupStop& s, std::ostream* os) {
  *os << "{part " << static_cast<int>(s.part) << ", command " << s.command << ", start " << s.start
      << ", at " << s.at << ", needed ";
  if (s.needed) {
    *os << *s.needed;
  } else {
    *os << "-";
  }
  *os << "}";
}

inline void PrintTo(const RupCheck& c, std::ostream* os) {
  *os << "{verdict " << static_cast<int>(c.verdict) << ", ";
  PrintTo(c.details, os);
  *os << ", stop ";
  PrintTo(c.stop, os);
  *os << ", record {" << c.record.offset << ", " << c.record.length << ", " << c.record.limit
      << "}, byte " << c.byte << ", end " << c.end << ", trailing " << c.trailing << ", file size "
      << c.file_size << "}";
}

inline void PrintTo(const RupFound& f, std::ostream* os) {
  *os << "{end " << f.end << ", ";
  PrintTo(f.details, os);
  *os << "}";
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_RUP_PRINTERS_H_
