// SPDX-License-Identifier: MIT
#include "cli/check_messages.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>

#include "carve/candidate_files.h"
#include "cli/causes.h"
#include "formats/format_table.h"
#include "formats/patch_footer.h"
#include "os/system.h"
#include "version.h"

namespace {

constexpr std::string_view kUsage[] = {
    "usage: patchsieve-check [-l | --json] FILE...",
    "       patchsieve-check --find [--all] [--truncation] [--write [-o DIR]] [--json] INPUT",
    "       patchsieve-check --pairings [--json] INPUT",
    "Checks each FILE as an IPS, IPS32, UPS or BPS patch, or finds those inside INPUT.",
    "  -l                    print only the names of the FILEs that are patches",
    "  --find                walk from every header in INPUT, print each patch found",
    "  --all                 with --find, also every walk that ran into a patch found,",
    "                        the walks no patcher writes, and the damaged patches",
    "  --truncation          with --find, take 3 bytes after EOF that may be a truncation",
    "                        size as the patch's own",
    "  --write               with --find, write each to INPUT.STARTtoEND.ips, .ups or .bps",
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

// "1 byte", "12 bytes", from the count's decimal digits.
std::string Counted(std::string digits, std::string_view thing) {
  const bool one = digits == "1";
  digits += " ";
  digits.append(thing);
  if (!one) digits += "s";
  return digits;
}

// "1 record", "2 records"
std::string Count(std::uint64_t count, std::string_view thing) {
  return Counted(std::to_string(count), thing);
}

// Target offsets as six hexadecimal digits (IPS), or eight (IPS32).
std::string Hex(std::uint32_t value, int digits = 6) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string Crc(std::uint32_t crc) { return Hex(crc, 8); }

// "byte 7", counted from 1 as users count bytes.
std::string AtByte(Offset offset) { return "byte " + PositionText(offset); }

std::string RecordsDescription(PatchFormat format, const PatchStatistics& statistics) {
  const int digits = format == PatchFormat::kIps32 ? 8 : 6;
  std::string words = std::string(format == PatchFormat::kIps32 ? "IPS32 " : "") + "patch, " +
                      Count(statistics.records, "record") + " (" +
                      std::to_string(statistics.run_length_records) + " run-length), " +
                      Count(statistics.bytes_written, "byte") + " written";
  if (statistics.records > 0) {
    words += ", target offsets " + Hex(statistics.lowest_offset, digits) + " to " +
             Hex(statistics.highest_offset, digits);
  }
  if (statistics.truncation_size) words += ", truncation size " + Hex(*statistics.truncation_size);
  return words;
}

// What a UPS or BPS patch applies to and makes: the sizes and checksums that find the files.
std::string SourceAndTarget(std::uint64_t source_size, std::uint64_t target_size,
                            const PatchFooter& footer) {
  return "source " + Count(source_size, "byte") + " (CRC-32 " + Crc(footer.source_crc) +
         "), target " + Count(target_size, "byte") + " (CRC-32 " + Crc(footer.target_crc) + ")";
}

std::string UpsDescription(const UpsDetails& details) {
  return "UPS patch, " + SourceAndTarget(details.source_size, details.target_size, details.footer) +
         ", " + Count(details.hunks, "hunk") + ", " + Count(details.xor_bytes, "byte") + " changed";
}

std::string BpsDescription(const BpsDetails& details) {
  const auto& actions = details.actions;
  std::string words =
      "BPS patch, " + SourceAndTarget(details.source_size, details.target_size, details.footer) +
      ", " + Count(details.AllActions(), "action") + " (" +
      std::to_string(actions[static_cast<int>(BpsActionKind::kSourceRead)]) + " source read, " +
      std::to_string(actions[static_cast<int>(BpsActionKind::kTargetRead)]) + " target read, " +
      std::to_string(actions[static_cast<int>(BpsActionKind::kSourceCopy)]) + " source copy, " +
      std::to_string(actions[static_cast<int>(BpsActionKind::kTargetCopy)]) + " target copy)";
  if (details.metadata_size > 0)
    words += ", " + Count(details.metadata_size, "byte") + " of metadata";
  return words;
}

std::string MoreBytes(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " more byte" : " more bytes");
}

// What no patcher writes among a walk's records: "1 going back, 3 run-length of count 0".
std::string Evidence(std::uint64_t going_back, std::uint64_t empty_runs) {
  std::string words;
  if (going_back > 0) words = std::to_string(going_back) + " going back";
  if (empty_runs > 0) {
    if (!words.empty()) words += ", ";
    words += std::to_string(empty_runs) + " run-length of count 0";
  }
  return words;
}

std::string WhyNotAPatch(const PatchCheck& check) {
  switch (check.verdict) {
    case PatchVerdict::kNoPatcherWrites:
      return "no patcher writes its " + Count(check.statistics.records, "record") + " (" +
             Evidence(check.statistics.going_back, check.statistics.empty_runs) + ")";
    case PatchVerdict::kNoHeader:
      return "no PATCH, IPS32, UPS1 or BPS1 header";
    case PatchVerdict::kCutShort:
      return "the record at " + AtByte(check.record) + " needs " + Count(check.needed, "byte") +
             " but the file ends at byte " + std::to_string(check.file_size);
    case PatchVerdict::kTrailingBytes:
      return "the terminator at " + AtByte(check.terminator) + " is followed by " +
             MoreBytes(check.trailing);
    case PatchVerdict::kRunsIntoPatch:
      return "its records run into those of the patch that starts at " + AtByte(check.inner_patch);
    case PatchVerdict::kPatch:
      break;
  }
  return {};
}

// The part of a UPS or BPS patch a walk stopped in.
std::string PartNamed(const WalkStop& stop) {
  const std::string index = std::to_string(stop.index + 1);
  switch (stop.part) {
    case PatchPart::kSourceSize:
      return "the source size";
    case PatchPart::kTargetSize:
      return "the target size";
    case PatchPart::kMetadataSize:
      return "the metadata size";
    case PatchPart::kMetadata:
      return "the metadata";
    case PatchPart::kHunkSkip:
      return "hunk " + index + "'s skip";
    case PatchPart::kHunkData:
      return "hunk " + index + "'s bytes";
    case PatchPart::kActionWord:
      return "action " + index;
    case PatchPart::kCopyOffset:
      return "action " + index + "'s offset";
    case PatchPart::kActionData:
      return "action " + index + "'s bytes";
  }
  return {};
}

std::string TooLarge(const WalkStop& stop) {
  return PartNamed(stop) + " at " + AtByte(stop.start) + " needs more than 64 bits at " +
         AtByte(stop.at);
}

std::string CutShort(const WalkStop& stop, std::uint64_t file_size) {
  // "hunk 2's bytes run", "hunk 2's skip runs"
  const bool plural = stop.part == PatchPart::kHunkData || stop.part == PatchPart::kActionData;
  std::string words = PartNamed(stop) + " at " + AtByte(stop.at);
  if (stop.needed) words += (plural ? " need " : " needs ") + Count(*stop.needed, "byte") + " but";
  return words + (plural ? " run" : " runs") + " past the end of the file at byte " +
         std::to_string(file_size);
}

// "1 byte follows", "2 bytes follow"
std::string Follow(std::uint64_t count) {
  return Count(count, "byte") + (count == 1 ? " follows" : " follow");
}

std::string ChecksumDiffers(std::uint64_t footer, std::uint32_t stored, std::uint32_t computed) {
  return "the patch's CRC-32 at " + AtByte(footer + 8) + " is " + Crc(stored) +
         ", but its bytes give " + Crc(computed);
}

std::string TooFewForFooter(std::string_view parts, std::uint64_t end, std::uint64_t file_size) {
  return "the " + std::string(parts) + " end before " + AtByte(end) + ", and only " +
         Follow(file_size - end) + " them, too few for the 12-byte footer";
}

std::string WhyNotUps(const UpsCheck& check) {
  switch (check.verdict) {
    case UpsVerdict::kNumberTooLarge:
      return TooLarge(check.stop);
    case UpsVerdict::kCutShort:
      return CutShort(check.stop, check.file_size);
    case UpsVerdict::kPastLargerSize:
      return "hunk " + std::to_string(check.stop.index + 1) + " at " + AtByte(check.stop.start) +
             " changes bytes past the larger of the two sizes, " +
             Count(std::max(check.details.source_size, check.details.target_size), "byte");
    case UpsVerdict::kHunksOverrunFooter:
      return TooFewForFooter("hunks", check.hunks_end, check.file_size);
    case UpsVerdict::kChecksumMismatch:
      return ChecksumDiffers(check.hunks_end, check.details.footer.patch_crc, check.computed_crc);
    case UpsVerdict::kTrailingBytes:
      return "the patch that ends at byte " + std::to_string(check.end) + " is followed by " +
             MoreBytes(check.trailing);
    case UpsVerdict::kNoHeader:
    case UpsVerdict::kPatch:
      break;
  }
  return {};
}

std::string ActionNamed(const BpsCheck& check) {
  static constexpr const char* kKinds[] = {"a source read", "a target read", "a source copy",
                                           "a target copy"};
  return "action " + std::to_string(check.stop.index + 1) + " at " + AtByte(check.stop.start) +
         " (" + kKinds[static_cast<int>(check.action.kind)] + " of " +
         Count(check.action.length, "byte") + ")";
}

// "target offset 7"; the offset a copy's cursor moves to may lie past what 64 bits hold.
std::string CopiedFrom(const BpsAction& copy) {
  const std::optional<std::uint64_t> from = CopyStart(copy);
  if (!from) return "a target offset that needs more than 64 bits";
  return "target offset " + std::to_string(*from);
}

std::string WhyNotBps(const BpsCheck& check) {
  switch (check.verdict) {
    case BpsVerdict::kNumberTooLarge:
      return TooLarge(check.stop);
    case BpsVerdict::kCutShort:
      return CutShort(check.stop, check.file_size);
    case BpsVerdict::kPastTarget:
      return ActionNamed(check) + " writes past the target's " +
             Count(check.details.target_size, "byte");
    case BpsVerdict::kOutsideSource:
      return ActionNamed(check) + " reads past the source's " +
             Count(check.details.source_size, "byte");
    case BpsVerdict::kBeforeStart:
      return ActionNamed(check) + " moves its cursor before the start";
    case BpsVerdict::kTargetCopyAhead:
      return ActionNamed(check) + " copies from " + CopiedFrom(check.action) + ", but only " +
             Count(check.action.output, "byte") + (check.action.output == 1 ? " is" : " are") +
             " written so far";
    case BpsVerdict::kActionsOverrunFooter:
      return TooFewForFooter("actions", check.actions_end, check.file_size);
    case BpsVerdict::kActionsEndBeforeFooter:
      return "the actions end before " + AtByte(check.actions_end) + ", and " +
             Follow(check.file_size - check.actions_end) + " them, not the 12-byte footer";
    case BpsVerdict::kChecksumMismatch:
      return ChecksumDiffers(check.actions_end, check.details.footer.patch_crc, check.computed_crc);
    case BpsVerdict::kTrailingBytes:
      return "the patch that ends at byte " + std::to_string(check.end) + " is followed by " +
             MoreBytes(check.trailing);
    case BpsVerdict::kNoHeader:
    case BpsVerdict::kPatch:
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
  if (check.IsPatch()) {
    if (const auto* ups = std::get_if<UpsCheck>(&check.details)) {
      return line + UpsDescription(ups->details);
    }
    if (const auto* bps = std::get_if<BpsCheck>(&check.details)) {
      return line + BpsDescription(bps->details);
    }
    return line + RecordsDescription(check.format, std::get<PatchCheck>(check.details).statistics);
  }
  switch (check.format) {
    case PatchFormat::kUps:
      return line + "not a UPS patch: " + NotAPatchReason(check);
    case PatchFormat::kBps:
      return line + "not a BPS patch: " + NotAPatchReason(check);
    case PatchFormat::kIps32:
      return line + "not an IPS32 patch: " + NotAPatchReason(check);
    case PatchFormat::kIps:
      break;
  }
  return line + "not a patch: " + NotAPatchReason(check);
}

std::string PairingsLine(std::string_view input, const PairingTally& tally) {
  std::string line(input);
  return line + ": patchsieve would write " + Counted(DecimalText(tally.Pairings()), "pairing") +
         ", " + Counted(DecimalText(tally.Bytes()), "byte") + " in all";
}

std::string NotAPatchReason(const FileCheck& check) {
  if (const auto* ups = std::get_if<UpsCheck>(&check.details)) return WhyNotUps(*ups);
  if (const auto* bps = std::get_if<BpsCheck>(&check.details)) return WhyNotBps(*bps);
  return WhyNotAPatch(std::get<PatchCheck>(check.details));
}

std::string_view FormatName(PatchFormat format) { return RowOf(format).name; }

// Why the walk from a header that reached no terminator is a damaged patch.
std::string WhyDamaged(PatchFormat format, const RecordsDamage& damage) {
  std::string words = "no " + std::string(format == PatchFormat::kIps32 ? "EEOF" : "EOF") +
                      " after " + Count(damage.records, "record") + ": the record at " +
                      AtByte(damage.at);
  switch (damage.end) {
    case RecordsEnd::kCutShort:
      return words + " needs " + Count(damage.needed, "byte") + " but the input ends at byte " +
             std::to_string(damage.input_size);
    case RecordsEnd::kEmptyRun:
      return words + " is a run-length record of count 0";
    case RecordsEnd::kSecondBack:
      return words + " goes back to a lower offset a second time";
    case RecordsEnd::kTerminator:
      break;
  }
  return words;
}

// What a found patch's line counts it in; a switch, so that a format without one is a warning.
std::string_view UnitOf(PatchFormat format) {
  switch (format) {
    case PatchFormat::kIps:
    case PatchFormat::kIps32:
      return "record";
    case PatchFormat::kUps:
      return "hunk";
    case PatchFormat::kBps:
      return "action";
  }
  return {};
}

// The format's name and a comma, where a line names it: all but IPS.
std::string NamedInLine(PatchFormat format) {
  return format == PatchFormat::kIps ? std::string() : std::string(FormatName(format)) + ", ";
}

std::string FoundLine(const FoundPatch& patch) {
  const std::string named = NamedInLine(patch.format);
  if (patch.kind == FoundKind::kDamaged) {
    return "damaged patch at " + PositionText(patch.start) + ": " + named + DamageReason(patch);
  }
  std::string line =
      patch.kind == FoundKind::kDoubtful ? "doubtful walk from " : "found patch from ";
  line += PositionText(patch.start) + " to " + PositionText(FoundPatchEnd(patch)) + ": " + named +
          Count(patch.records, UnitOf(patch.format));
  const std::string evidence = Evidence(patch.going_back, patch.empty_runs);
  if (!evidence.empty()) line += " (" + evidence + ")";
  line += ", " + std::to_string(patch.length) + " bytes";
  if (patch.truncation_size) line += ", truncation size " + Hex(*patch.truncation_size);
  if (patch.possible_truncation_size) {
    line += ", followed by what may be a truncation size " + Hex(*patch.possible_truncation_size);
  }
  if (patch.joins) {
    line +=
        std::string(patch.joins_doubtful ? ", joins the walk from " : ", joins the patch from ") +
        PositionText(*patch.joins);
  }
  return line;
}

std::string DamageReason(const FoundPatch& patch) {
  if (!patch.damage) return {};
  if (const auto* records = std::get_if<RecordsDamage>(patch.damage.get())) {
    return WhyDamaged(patch.format, *records);
  }
  if (const auto* ups = std::get_if<UpsCheck>(patch.damage.get())) return WhyNotUps(*ups);
  return WhyNotBps(std::get<BpsCheck>(*patch.damage));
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
