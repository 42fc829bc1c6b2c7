// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CLI_CHECK_MESSAGES_H_
#define PATCHSIEVE_CLI_CHECK_MESSAGES_H_

// What patchsieve-check says.

#include <string>
#include <string_view>

#include "carve/pairing_tally.h"
#include "formats/record_walk.h"
#include "os/io_failure.h"
#include "run/check_run.h"
#include "run/find_run.h"

inline constexpr std::string_view kCheckProgram = "patchsieve-check";

// "patchsieve-check 0.0.1"
std::string CheckVersionLine();

// The usage text on standard output.
void PrintCheckUsage();

// "patchsieve-check: <problem>" and where to find the usage, on standard error.
void PrintUsageProblem(std::string_view problem);

// "patchsieve-check: <path>: <reason>" on standard error.
void PrintFileProblem(std::string_view path, std::string_view reason);

// The reason for a failed operation, in words.
std::string ReasonWords(const IoFailure& failure);

inline constexpr std::string_view kIsADirectory = "Is a directory";

// "<path>: patch, ..." with what the patch holds, or "<path>: not a patch: ..." with why and
// where; the format named for all but IPS.
std::string CheckLine(std::string_view path, const FileCheck& check);

// "<input>: patchsieve would write <N> pairings, <B> bytes in all"
std::string PairingsLine(std::string_view input, const PairingTally& tally);

// Why a file checked is not a patch, and where, in words.
std::string NotAPatchReason(const FileCheck& check);

// "IPS", "IPS32", "UPS" or "BPS".
std::string_view FormatName(PatchFormat format);

// "found patch from <start> to <end>: <records>, <length> bytes", with what the records say
// of who wrote them and the truncation size where there are any; a doubtful walk's
// "doubtful walk from ...", a damaged patch's "damaged patch at <start>: <why>".
std::string FoundLine(const FoundPatch& patch);

// Why a damaged patch found is none, and where, in words.
std::string DamageReason(const FoundPatch& patch);

// For a file that is a directory or could not be read: its message on standard error, and
// true.
bool PrintedAsProblem(const std::string& path, const CheckOutcome& outcome);

// A line for each file checked on standard output (with list, only the name of each patch),
// and the reason on standard error for each file that could not be read.
class ConsoleCheckLines final : public CheckConsole {
 public:
  explicit ConsoleCheckLines(bool list) : list_(list) {}
  void Report(const std::string& path, const CheckOutcome& outcome) override;

 private:
  bool list_;
};

// A line for each patch found.
class ConsoleFoundLines final : public FindConsole {
 public:
  void Found(const FoundPatch& patch) override;
  void Wrote(const FoundPatch&, const std::string&) override {}
};

#endif  // PATCHSIEVE_CLI_CHECK_MESSAGES_H_
