// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CLI_MESSAGES_H_
#define PATCHSIEVE_CLI_MESSAGES_H_

#include <string>
#include <string_view>

#include "carve/patch_candidate.h"
#include "run/carving_run.h"

void PrintBanner();
void PrintUsage();
// "Processed file [<name>]", the name being what follows the path's last "\", "/" or ":".
void PrintProcessedFile(const std::string& path);
void PrintNotFound(const std::string& path);

// "found IPS from <start> to <end>"
std::string CandidateLine(PatchCandidate candidate);

// The run's console: a line for each candidate on standard output.
class ConsoleCandidateLines final : public CandidateConsole {
 public:
  void Announce(PatchCandidate candidate) override;
};

#endif  // PATCHSIEVE_CLI_MESSAGES_H_
