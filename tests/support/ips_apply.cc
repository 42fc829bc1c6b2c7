// SPDX-License-Identifier: MIT
// Reads IPS patches back and applies them, for round trips through EncodeIps.

#include <stdexcept>

#include "ips_encoder.h"

namespace {

std::uint32_t BigEndianAt(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// Throws unless patch holds bytes at least up to end.
void Need(std::string_view patch, std::size_t at, std::size_t end) {
  if (end > patch.size()) {
    throw std::invalid_argument("the IPS record at byte " + std::to_string(at) + " needs " +
                                std::to_string(end - at) + " bytes; the patch ends first");
  }
}

}  // namespace

IpsContents ReadIps(std::string_view patch) {
  if (!patch.starts_with("PATCH")) throw std::invalid_argument("no PATCH header");
  IpsContents contents;
  std::size_t at = 5;
  for (;;) {
    Need(patch, at, at + 3);
    if (patch.substr(at, 3) == "EOF") break;
    Need(patch, at, at + 5);
    IpsRecord record;
    record.position = at;
    record.offset = BigEndianAt(patch, at, 3);
    const std::uint32_t size = BigEndianAt(patch, at + 3, 2);
    if (size == 0) {
      Need(patch, at, at + 8);
      record.run_length = true;
      record.count = static_cast<std::uint16_t>(BigEndianAt(patch, at + 5, 2));
      record.fill = patch[at + 7];
      at += 8;
    } else {
      Need(patch, at, at + 5 + size);
      record.data = patch.substr(at + 5, size);
      at += 5 + size;
    }
    contents.records.push_back(record);
  }
  contents.terminator = at;
  const std::size_t after = patch.size() - (at + 3);
  if (after == 3) {
    contents.truncation_size = BigEndianAt(patch, at + 3, 3);
  } else if (after != 0) {
    throw std::invalid_argument("the terminator is followed by " + std::to_string(after) +
                                " bytes");
  }
  return contents;
}

std::string ApplyIps(std::string_view source, std::string_view patch) {
  const IpsContents contents = ReadIps(patch);
  std::string target(source);
  for (const IpsRecord& record : contents.records) {
    const std::size_t end = record.offset + record.Length();
    if (target.size() < end) target.resize(end, '\0');
    if (record.run_length) {
      target.replace(record.offset, record.count, record.count, record.fill);
    } else {
      target.replace(record.offset, record.data.size(), record.data);
    }
  }
  if (contents.truncation_size) target.resize(*contents.truncation_size);
  return target;
}
