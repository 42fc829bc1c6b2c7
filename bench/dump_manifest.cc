// SPDX-License-Identifier: MIT
#include "dump_manifest.h"

#include <charconv>
#include <stdexcept>
#include <vector>

namespace {

std::uint64_t Number(std::string_view field, std::string_view line) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size() || field.empty()) {
    throw std::invalid_argument("not a manifest line: " + std::string(line));
  }
  return value;
}

}  // namespace

std::string ManifestLine(const ManifestEntry& entry) {
  std::string line;
  for (const std::uint64_t number :
       {entry.start, entry.length, entry.terminator, entry.records, entry.run_length_records}) {
    line += std::to_string(number) + '\t';
  }
  line += entry.truncation_size ? std::to_string(*entry.truncation_size) : "-";
  line += '\t' + entry.source + '\t' + entry.target;
  return line;
}

ManifestEntry ParseManifestLine(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  if (fields.size() != 8) throw std::invalid_argument("not a manifest line: " + std::string(line));
  ManifestEntry entry;
  entry.start = Number(fields[0], line);
  entry.length = Number(fields[1], line);
  entry.terminator = Number(fields[2], line);
  entry.records = Number(fields[3], line);
  entry.run_length_records = Number(fields[4], line);
  if (fields[5] != "-") {
    entry.truncation_size = static_cast<std::uint32_t>(Number(fields[5], line));
  }
  entry.source = fields[6];
  entry.target = fields[7];
  return entry;
}
