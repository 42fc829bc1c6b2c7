// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_RUP_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_RUP_BYTES_H_

// A RUP encoder and applier of the tests' own, and builders of hand-made RUP files.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/rup_walk.h"

// A number as RUP stores it: how many bytes follow, then those bytes, least significant first.
inline std::string RupNumber(std::uint64_t value) {
  std::string number(1, '\0');
  do {
    number.push_back(static_cast<char>(value & 0xFFu));
    value >>= 8;
  } while (value != 0);
  number[0] = static_cast<char>(number.size() - 1);
  return number;
}

// The 2,048 bytes of a header holding info, each field padded with NULs.
inline std::string RupHeaderBytes(const RupInfo& info) {
  std::string header(kRupHeader);
  header.push_back(static_cast<char>(info.encoding));
  const auto field = [&](const std::string& text, std::size_t size) {
    header += text.substr(0, size) + std::string(size - std::min(size, text.size()), '\0');
  };
  field(info.author, 84);
  field(info.version, 11);
  field(info.title, 256);
  field(info.genre, 48);
  field(info.language, 48);
  field(info.date, 8);
  field(info.website, 512);
  field(info.description, 1074);
  return header;
}

// The 0x01 command opening file, with overflow as the bytes one size has past the other.
inline std::string RupOpen(const RupFile& file, std::string_view overflow = {}) {
  std::string bytes = "\x01";
  bytes += RupNumber(file.name.size()) + file.name;
  bytes.push_back(static_cast<char>(file.type));
  bytes += RupNumber(file.source_size) + RupNumber(file.target_size);
  bytes.append(file.source_md5.begin(), file.source_md5.end());
  bytes.append(file.target_md5.begin(), file.target_md5.end());
  if (file.source_size != file.target_size) {
    bytes.push_back(file.source_size > file.target_size ? 'M' : 'A');
    bytes += RupNumber(overflow.size()) + std::string(overflow);
  }
  return bytes;
}

inline std::string RupXor(std::uint64_t offset, std::string_view bytes) {
  std::string record = "\x02";
  record += RupNumber(offset) + RupNumber(bytes.size());
  record += bytes;
  return record;
}

// Any 16 bytes do for an MD5 sum: the walk keeps the sums as they are stored.
inline Md5Sum StandInSum(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037u;
  Md5Sum sum{};
  for (std::size_t at = 0; at < bytes.size() + sum.size(); ++at) {
    hash =
        (hash ^ (at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : at)) * 1099511628211u;
    sum[at % sum.size()] = static_cast<unsigned char>(sum[at % sum.size()] ^ (hash >> 32));
  }
  return sum;
}

struct RupChange {
  std::string name;
  std::string source;
  std::string target;
};

// The file's open command and its XOR records: one for each run of differing bytes within the
// smaller size, the rest of the larger file its overflow.
inline std::string EncodeRupFile(const RupChange& change) {
  const std::string_view source = change.source;
  const std::string_view target = change.target;
  RupFile file;
  file.name = change.name;
  file.source_size = source.size();
  file.target_size = target.size();
  file.source_md5 = StandInSum(source);
  file.target_md5 = StandInSum(target);
  const std::size_t smaller = std::min(source.size(), target.size());
  std::string bytes =
      RupOpen(file, (source.size() > target.size() ? source : target).substr(smaller));
  for (std::size_t at = 0; at < smaller;) {
    if (source[at] == target[at]) {
      ++at;
      continue;
    }
    std::string run;
    const std::size_t start = at;
    for (; at < smaller && source[at] != target[at]; ++at) {
      run.push_back(static_cast<char>(source[at] ^ target[at]));
    }
    bytes += RupXor(start, run);
  }
  return bytes;
}

inline std::string EncodeRup(const RupInfo& info, const std::vector<RupChange>& changes) {
  std::string patch = RupHeaderBytes(info);
  for (const RupChange& change : changes) patch += EncodeRupFile(change);
  return patch + '\0';
}

// The number at offset of bytes, which moves past it.
inline std::uint64_t ReadRupNumber(std::string_view bytes, std::size_t& offset) {
  const auto count = static_cast<unsigned char>(bytes[offset++]);
  std::uint64_t value = 0;
  for (unsigned digit = 0; digit < count; ++digit) {
    value |= std::uint64_t{static_cast<unsigned char>(bytes[offset++])} << (8 * digit);
  }
  return value;
}

// What patch, made by EncodeRup of one file, makes of source.
inline std::string ApplyRup(std::string_view source, std::string_view patch) {
  std::size_t offset = kRupHeaderBytes + 1;
  offset += static_cast<std::size_t>(ReadRupNumber(patch, offset)) + 1;  // the name and type
  const auto source_size = static_cast<std::size_t>(ReadRupNumber(patch, offset));
  const auto target_size = static_cast<std::size_t>(ReadRupNumber(patch, offset));
  offset += 32;
  std::string target(source.substr(0, std::min(source_size, target_size)));
  if (source_size != target_size) {
    ++offset;
    const auto overflow = static_cast<std::size_t>(ReadRupNumber(patch, offset));
    if (target_size > source_size) target.append(patch.substr(offset, overflow));
    offset += overflow;
  }
  while (patch[offset++] == '\x02') {
    const auto at = static_cast<std::size_t>(ReadRupNumber(patch, offset));
    const auto length = static_cast<std::size_t>(ReadRupNumber(patch, offset));
    for (std::size_t i = 0; i < length; ++i) {
      target[at + i] = static_cast<char>(target[at + i] ^ patch[offset++]);
    }
  }
  return target;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_RUP_BYTES_H_
