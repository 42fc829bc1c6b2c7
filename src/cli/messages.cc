// SPDX-License-Identifier: MIT
#include "cli/messages.h"

#include "os/system.h"
#include "version.h"

void PrintBanner() {
  WriteConsoleLine(std::string("patchsieve ver [") + kVersion + "] by k0rvo [Den 707]");
}

void PrintUsage() {
  WriteConsoleLine("usage:");
  WriteConsoleLine(" patchsieve <binary file>");
}

void PrintProcessedFile(const std::string& path) {
  std::string line = "Processed file [";
  line.append(NamePart(path)).append("]");
  WriteConsoleLine(line);
}

void PrintNotFound(const std::string& path) { WriteConsoleLine("File [" + path + "] not found"); }

std::string_view NamePart(std::string_view path) {
  std::string_view::size_type separator = path.find_last_of("\\/:");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string CandidateLine(PatchCandidate candidate) {
  return "found IPS from " + std::to_string(candidate.start) + " to " +
         std::to_string(candidate.end);
}

void ConsoleCandidateLines::Announce(PatchCandidate candidate) {
  WriteConsoleLine(CandidateLine(candidate));
}
