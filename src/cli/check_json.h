// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CLI_CHECK_JSON_H_
#define PATCHSIEVE_CLI_CHECK_JSON_H_

// What patchsieve-check says with --json: one JSON object per line on standard output, with
// the same facts as its text lines; failures still go to standard error in words.

#include <string>

#include "carve/pairing_tally.h"
#include "run/check_run.h"
#include "run/find_run.h"

// The object for a file checked.
std::string CheckObject(const std::string& path, const FileCheck& check);

// The object for a patch found in input, with the path written when there is one.
std::string FoundObject(const std::string& input, const FoundPatch& patch, const std::string* path);

// The object for the pairings of input.
std::string PairingsObject(const std::string& input, const PairingTally& tally);

class JsonCheckLines final : public CheckConsole {
 public:
  void Report(const std::string& path, const CheckOutcome& outcome) override;
};

// The object of each patch written comes once its file is, and names it.
class JsonFoundLines final : public FindConsole {
 public:
  explicit JsonFoundLines(std::string input) : input_(std::move(input)) {}
  void Found(const FoundPatch& patch) override;
  void Wrote(const FoundPatch& patch, const std::string& path) override;

 private:
  std::string input_;
};

#endif  // PATCHSIEVE_CLI_CHECK_JSON_H_
