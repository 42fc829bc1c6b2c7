// SPDX-License-Identifier: MIT
#include "cli/check_messages.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "carve/candidate_files.h"
#include "cli/causes.h"
#include "cli/format_words.h"
#include "cli/words.h"
#include "formats/format_table.h"
#include "os/system.h"
#include "version.h"

namespace {

constexpr std::string_view kUsage[] = {
    "usage: patchsieve-check [-l | --json] FILE...",
    "       patchsieve-check --find [--all] [--truncation] [--write [-o DIR]] [--json] INPUT",
    "       patchsieve-check --pairings [--json] INPUT",
    "Checks each FILE as an {formats} patch, or finds those inside INPUT.",
    "  -l                    print only the names of the FILEs that are patches",
    "  --find                walk from every header in INPUT, print each patch found",
    "  --all                 with --find, also every walk that ran into a patch found,",
    "                        the walks no patcher writes, and the damaged patches",
    "  --truncation          with --find, take 3 bytes after EOF that may be a truncation",
    "                        size as the patch's own",
    "  --write               with --find, write each to INPUT.STARTtoEND{extensions}",
    "  -o, --output-dir DIR  with --write, write them into DIR instead (created when missing)",
    "  --pairings            print what patchsieve would write for INPUT, and write nothing",
    "  --json                print one JSON object per line instead of words",
    "  -h, --help            print this text",
    "  -V, --version         print the program's name and version",
    "An INPUT of - is standard input, named stdin; to --write it, give -o DIR.",
    "Exit status: 0 when every FILE is a patch (or a patch was found), 1 when one is not",
    "(or none was found), 2 when a file cannot be read or written or the arguments are wrong.",
};

void WriteErrorLine(std::string_view line) {
  // Standard error is the last resort: when it fails too, nothing is left to tell.
  (void)TryWriteReportLine(line, true);
}

}  // namespace

std::string CheckVersionLine() { return std::string(kCheckProgram) + " " + kVersion; }

namespace {

// The usage's line with every format's name, or extension, in place of its placeholder; such a
// line is cut into lines as wide as the usage's widest, those after the first indented as
// its words are.
void PrintUsageLine(std::string_view line) {
  std::vector<std::string> names;
  std::vector<std::string> extensions;
  for (const FormatRow& row : kFormatRows) {
    names.emplace_back(row.name);
    const std::string extension(row.extension);
    if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) {
      extensions.push_back(extension);
    }
  }
  std::string text(line);
  bool filled = false;
  for (const auto& [placeholder, words] :
       {std::pair<std::string_view, std::string>{"{formats}", ListedInWords(names)},
        {"{extensions}", ListedInWords(extensions)}}) {
    if (const std::size_t at = text.find(placeholder); at != std::string::npos) {
      text.replace(at, placeholder.size(), words);
      filled = true;
    }
  }
  constexpr std::size_t kColumns = 88;
  const std::size_t indent = line.starts_with("  -") ? line.find("with") : 0;
  while (filled && text.size() > kColumns) {
    const std::size_t cut = text.rfind(' ', kColumns);
    if (cut == std::string::npos || cut <= indent) break;
    WriteConsoleLine(text.substr(0, cut));
    text = std::string(indent, ' ') + text.substr(cut + 1);
  }
  WriteConsoleLine(text);
}

}  // namespace

void PrintCheckUsage() {
  for (std::string_view line : kUsage) PrintUsageLine(line);
}

void PrintUsageProblem(std::string_view problem) {
  std::string line(kCheckProgram);
  line.append(": ").append(problem);
  WriteErrorLine(line);
  WriteErrorLine("Try '" + std::string(kCheckProgram) + " --help'.");
}

void PrintFileProblem(std::string_view path, std::string_view reason) {
  // The lines before it go out first, in their order with it where both streams meet.
  TryFlushConsoleLines();
  std::string line(kCheckProgram);
  line.append(": ").append(path).append(": ").append(reason);
  WriteErrorLine(line);
}

std::string ReasonWords(const IoFailure& failure) {
  if (failure.operation == FailedOperation::kAllocate) return "Cannot allocate memory";
  if (failure.cause.known) {
    if (const CauseWords* words = FindCauseWords(failure.cause.code)) return words->reason;
  }
  if (failure.cause.system_error == 0) {
    if (failure.operation == FailedOperation::kRead)
      return "The file ended before its reported size";
    if (failure.operation == FailedOperation::kWrite) return "Nothing could be written";
  }
  std::string words = SystemMessage(failure.cause.system_error);
  if (words.empty()) words = "Unknown error " + std::to_string(failure.cause.system_error);
  return words;
}

std::string CheckLine(std::string_view path, const FileCheck& check) {
  std::string line(path);
  line += ": ";
  return line + std::visit([&](const auto& details) { return CheckWords(check.format, details); },
                           check.details);
}

std::string PairingsLine(std::string_view input, const PairingTally& tally) {
  std::string line(input);
  return line + ": patchsieve would write " + Counted(DecimalText(tally.Pairings()), "pairing") +
         ", " + Counted(DecimalText(tally.Bytes()), "byte") + " in all";
}

std::string NotAPatchReason(const FileCheck& check) {
  return std::visit([](const auto& details) { return WhyNot(details); }, check.details);
}

std::string_view FormatName(PatchFormat format) { return RowOf(format).name; }

namespace {

// The format's name and a comma, where a line names it: all but IPS.
std::string NamedInLine(PatchFormat format) {
  return format == PatchFormat::kIps ? std::string() : std::string(FormatName(format)) + ", ";
}

}  // namespace

std::string FoundLine(const FoundPatch& patch) {
  const std::string named = NamedInLine(patch.format);
  if (patch.kind == FoundKind::kDamaged) {
    return "damaged patch at " + PositionText(patch.start) + ": " + named + DamageReason(patch);
  }
  const FoundPhrases phrases =
      std::visit([](const auto& details) { return FoundWords(details); }, patch.details);
  const FormatRow& row = RowOf(patch.format);
  const std::string units =
      phrases.units.empty() ? Count(row.units(patch.details), row.unit) : phrases.units;
  std::string line =
      patch.kind == FoundKind::kDoubtful ? "doubtful walk from " : "found patch from ";
  line += PositionText(patch.start) + " to " + PositionText(FoundPatchEnd(patch)) + ": " + named +
          units + phrases.after_units + ", " + std::to_string(patch.length) + " bytes" +
          phrases.after_length;
  if (patch.joins) {
    line +=
        std::string(patch.joins_doubtful ? ", joins the walk from " : ", joins the patch from ") +
        PositionText(*patch.joins);
  }
  return line;
}

std::string DamageReason(const FoundPatch& patch) {
  if (!patch.damage) return {};
  return std::visit([&](const auto& damage) { return DamageWords(patch.format, damage); },
                    *patch.damage);
}

bool PrintedAsProblem(const std::string& path, const CheckOutcome& outcome) {
  switch (outcome.kind) {
    case CheckOutcome::Kind::kDirectory:
      PrintFileProblem(path, kIsADirectory);
      return true;
    case CheckOutcome::Kind::kUnreadable:
      // What failed may be another file than the one checked: the folder a pipe's bytes go to.
      PrintFileProblem(outcome.failure.path.empty() ? path : outcome.failure.path,
                       ReasonWords(outcome.failure));
      return true;
    case CheckOutcome::Kind::kChecked:
      break;
  }
  return false;
}

void ConsoleCheckLines::Report(const std::string& path, const CheckOutcome& outcome) {
  if (PrintedAsProblem(path, outcome)) return;
  if (!list_) {
    BufferConsoleLine(CheckLine(path, outcome.check));
  } else if (outcome.IsPatch()) {
    BufferConsoleLine(path);
  }
}

void ConsoleFoundLines::Found(const FoundPatch& patch) { BufferConsoleLine(FoundLine(patch)); }
