// SPDX-License-Identifier: MIT
#include "cli/messages.h"

#include "carve/candidate_files.h"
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
  // The name shown is what follows any of the separators, whatever the platform.
  std::string line = "Processed file [";
  line.append(NamePart(path, "\\/:")).append("]");
  WriteConsoleLine(line);
}

void PrintNotFound(const std::string& path) { WriteConsoleLine("File [" + path + "] not found"); }

std::string CandidateLine(PatchCandidate candidate) {
  return "found IPS from " + PositionText(candidate.start) + " to " + PositionText(candidate.end);
}

void ConsoleCandidateLines::Announce(PatchCandidate candidate) {
  WriteConsoleLine(CandidateLine(candidate));
}
