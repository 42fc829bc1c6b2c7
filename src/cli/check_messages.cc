// SPDX-License-Identifier: MIT
#include "cli/check_messages.h"

#include <cstdio>
#include <initializer_list>

#include "carve/candidate_files.h"
#include "cli/causes.h"
#include "os/system.h"
#include "version.h"

namespace {

constexpr std::string_view kUsage[] = {
    "usage: patchsieve-check [-l] FILE...",
    "       patchsieve-check --find [--all] [--write [-o DIR]] INPUT",
    "Checks each FILE as an IPS patch, or finds the IPS patches inside INPUT.",
    "  -l                    print only the names of the FILEs that are patches",
    "  --find                walk the records from every PATCH in INPUT, print each patch found",
    "  --all                 with --find, also every walk that ran into a patch found",
    "  --write               with --find, write each patch found to INPUT.STARTtoEND.ips",
    "  -o, --output-dir DIR  with --write, write them into DIR instead (created when missing)",
    "  -h, --help            print this text",
    "  --version             print the program's name and version",
    "Exit status: 0 when every FILE is a patch (or a patch was found), 1 when one is not",
    "(or none was found), 2 when a file cannot be read or written or the arguments are wrong.",
};

void WriteErrorLine(std::string_view line) {
  // Standard error is the last resort: when it fails too, nothing is left to tell.
  (void)TryWriteReportLine(line, true);
}

// "1 record", "2 records"
std::string Count(std::uint64_t count, std::string_view thing) {
  std::string words = std::to_string(count) + " ";
  words.append(thing);
  if (count != 1) words += "s";
  return words;
}

std::string Hex(std::uint32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "0x%06X", static_cast<unsigned>(value));
  return digits;
}

std::string PatchDescription(const PatchStatistics& statistics) {
  std::string words = "patch, " + Count(statistics.records, "record") + " (" +
                      std::to_string(statistics.run_length_records) + " run-length), " +
                      Count(statistics.bytes_written, "byte") + " written";
  if (statistics.records > 0) {
    words += ", target offsets " + Hex(statistics.lowest_offset) + " to " +
             Hex(statistics.highest_offset);
  }
  if (statistics.truncation_size) words += ", truncation size " + Hex(*statistics.truncation_size);
  return words;
}

std::string WhyNotAPatch(const PatchCheck& check) {
  switch (check.verdict) {
    case PatchVerdict::kNoHeader:
      return "no PATCH header";
    case PatchVerdict::kCutShort:
      return "the record at byte " + PositionText(check.record) + " needs " +
             Count(check.needed, "byte") + " but the file ends at byte " +
             std::to_string(check.file_size);
    case PatchVerdict::kTrailingBytes:
      return "the terminator at byte " + PositionText(check.terminator) + " is followed by " +
             std::to_string(check.trailing) + (check.trailing == 1 ? " more byte" : " more bytes");
    case PatchVerdict::kRunsIntoPatch:
      return "its records run into those of the patch that starts at byte " +
             PositionText(check.inner_patch);
    case PatchVerdict::kPatch:
      break;
  }
  return {};
}

}  // namespace

std::string CheckVersionLine() { return std::string(kCheckProgram) + " " + kVersion; }

void PrintCheckUsage() {
  for (std::string_view line : kUsage) WriteConsoleLine(line);
}

void PrintUsageProblem(std::string_view problem) {
  std::string line(kCheckProgram);
  line.append(": ").append(problem);
  WriteErrorLine(line);
  for (std::string_view usage : kUsage) WriteErrorLine(usage);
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
  if (words.empty()) words = "System error " + std::to_string(failure.cause.system_error);
  return words;
}

std::string CheckLine(std::string_view path, const PatchCheck& check) {
  std::string line(path);
  line += ": ";
  line += check.verdict == PatchVerdict::kPatch ? PatchDescription(check.statistics)
                                                : "not a patch: " + WhyNotAPatch(check);
  return line;
}

std::string FoundLine(const FoundPatch& patch) {
  std::string line = "found patch from " + PositionText(patch.start) + " to " +
                     PositionText(patch.terminator) + ": " + Count(patch.records, "record") + ", " +
                     std::to_string(patch.length) + " bytes";
  if (patch.joins) line += ", joins the patch from " + PositionText(*patch.joins);
  return line;
}

void ConsoleCheckLines::Report(const std::string& path, const CheckOutcome& outcome) {
  switch (outcome.kind) {
    case CheckOutcome::Kind::kDirectory:
      PrintFileProblem(path, kIsADirectory);
      return;
    case CheckOutcome::Kind::kUnreadable:
      // What failed may be another file than the one checked: the folder a pipe's bytes go to.
      PrintFileProblem(outcome.failure.path.empty() ? path : outcome.failure.path,
                       ReasonWords(outcome.failure));
      return;
    case CheckOutcome::Kind::kChecked:
      break;
  }
  if (!list_) {
    BufferConsoleLine(CheckLine(path, outcome.check));
  } else if (outcome.IsPatch()) {
    BufferConsoleLine(path);
  }
}

void ConsoleFoundLines::Found(const FoundPatch& patch) { BufferConsoleLine(FoundLine(patch)); }
