// SPDX-License-Identifier: MIT
#include "cli/check_messages.h"

#include <cstdio>
#include <initializer_list>

#include "os/system.h"
#include "version.h"

namespace {

constexpr std::string_view kUsage[] = {
    "usage: patchsieve-check [-l] FILE...",
    "       patchsieve-check --find [--write [-o DIR]] INPUT",
    "Checks each FILE as an IPS patch, or finds the IPS patches inside INPUT.",
    "  -l                    print only the names of the FILEs that are patches",
    "  --find                walk the records from every PATCH in INPUT, print each patch found",
    "  --write               with --find, write each patch found to INPUT.STARTtoEND.ips",
    "  -o, --output-dir DIR  with --write, write them into DIR instead (created when missing)",
    "  -h, --help            print this text",
    "  --version             print the program's name and version",
    "Exit status: 0 when every FILE is a patch (or a patch was found), 1 when one is not",
    "(or none was found), 2 when a file cannot be read or written or the arguments are wrong.",
};

struct ReasonByCode {
  std::uint32_t code;
  const char* words;
};

// By the Windows error code that both platforms report causes in.
constexpr ReasonByCode kReasons[] = {
    {2, "No such file or directory"}, {3, "No such file or directory"},
    {4, "Too many open files"},       {5, "Permission denied"},
    {6, "Bad file descriptor"},       {19, "Read-only file system"},
    {31, "Input/output error"},       {32, "File in use by another process"},
    {112, "No space left on device"}, {123, "Invalid file name"},
    {145, "Directory not empty"},     {183, "File exists"},
    {206, "File name too long"},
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
      return "the record at byte " + std::to_string(check.record) + " needs " +
             Count(check.needed, "byte") + " but the file ends at byte " +
             std::to_string(check.file_size);
    case PatchVerdict::kTrailingBytes:
      return "the terminator at byte " + std::to_string(check.terminator) + " is followed by " +
             std::to_string(check.trailing) + (check.trailing == 1 ? " more byte" : " more bytes");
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
  std::string line(kCheckProgram);
  line.append(": ").append(path).append(": ").append(reason);
  WriteErrorLine(line);
}

std::string ReasonWords(const IoFailure& failure) {
  if (failure.operation == FailedOperation::kAllocate) return "Cannot allocate memory";
  if (failure.cause.known) {
    for (const ReasonByCode& reason : kReasons) {
      if (reason.code == failure.cause.code) return reason.words;
    }
  }
  if (failure.cause.system_error == 0) {
    if (failure.operation == FailedOperation::kRead)
      return "The file ended before its reported size";
    if (failure.operation == FailedOperation::kWrite) return "Nothing could be written";
  }
  return "System error " + std::to_string(failure.cause.system_error);
}

std::string CheckLine(std::string_view path, const PatchCheck& check) {
  std::string line(path);
  line += ": ";
  line += check.verdict == PatchVerdict::kPatch ? PatchDescription(check.statistics)
                                                : "not a patch: " + WhyNotAPatch(check);
  return line;
}

std::string FoundLine(const FoundPatch& patch) {
  return "found patch from " + std::to_string(patch.span.start) + " to " +
         std::to_string(patch.span.end) + ": " + Count(patch.records, "record") + ", " +
         std::to_string(patch.span.end - patch.span.start + 3) + " bytes";
}
