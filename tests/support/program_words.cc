// SPDX-License-Identifier: MIT
#include "program_words.h"

#include "version.h"

std::string Version() { return kVersion; }

std::string Banner() { return std::string("patchsieve ver [") + kVersion + "] by k0rvo [Den 707]"; }

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::string_view::size_type end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}
