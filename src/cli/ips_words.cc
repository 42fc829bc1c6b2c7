// SPDX-License-Identifier: MIT
// What IPS and IPS32 patches say: their records, and why a walk of them is no patch.

#include <algorithm>
#include <vector>

#include "cli/format_words.h"
#include "cli/words.h"

namespace {

int OffsetDigits(PatchFormat format) { return format == PatchFormat::kIps32 ? 8 : 6; }

std::string RecordsDescription(PatchFormat format, const PatchStatistics& statistics) {
  const int digits = OffsetDigits(format);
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

// "no PATCH, IPS32, UPS1 or BPS1 header": every header a file may open with, or the format's
// name where its header is not text.
std::string NoHeader() {
  std::vector<std::string> headers;
  for (const FormatRow& row : kFormatRows) {
    const bool text = std::all_of(row.header.begin(), row.header.end(),
                                  [](char byte) { return byte >= 0x20 && byte < 0x7F; });
    const std::string header(text ? row.header : row.name);
    // EBP opens with IPS's header.
    if (std::find(headers.begin(), headers.end(), header) == headers.end()) {
      headers.push_back(header);
    }
  }
  return "no " + ListedInWords(headers) + " header";
}

}  // namespace

std::string CheckWords(PatchFormat format, const RecordsCheck& check) {
  if (check.verdict == RecordsVerdict::kPatch) return RecordsDescription(format, check.statistics);
  return std::string(format == PatchFormat::kIps32 ? "not an IPS32 patch: " : "not a patch: ") +
         WhyNot(check);
}

std::string WhyNot(const RecordsCheck& check) {
  switch (check.verdict) {
    case RecordsVerdict::kNoPatcherWrites:
      return "no patcher writes its " + Count(check.statistics.records, "record") + " (" +
             Evidence(check.statistics.going_back, check.statistics.empty_runs) + ")";
    case RecordsVerdict::kNoHeader:
      return NoHeader();
    case RecordsVerdict::kCutShort:
      return "the record at " + AtByte(check.record) + " needs " + Count(check.needed, "byte") +
             " but the file ends at byte " + std::to_string(check.file_size);
    case RecordsVerdict::kTrailingBytes:
      return "the terminator at " + AtByte(check.terminator) + " is followed by " +
             MoreBytes(check.trailing);
    case RecordsVerdict::kRunsIntoPatch:
      return "its records run into those of the patch that starts at " + AtByte(check.inner_patch);
    case RecordsVerdict::kPatch:
      break;
  }
  return {};
}

void AddCheckFields(JsonObject& object, const RecordsCheck& check) {
  const PatchStatistics& statistics = check.statistics;
  object.Number("records", statistics.records)
      .Number("run_length_records", statistics.run_length_records)
      .Number("bytes_written", statistics.bytes_written);
  if (statistics.records > 0) {
    object.Number("lowest_offset", statistics.lowest_offset)
        .Number("highest_offset", statistics.highest_offset);
  }
  if (statistics.truncation_size) object.Number("truncation_size", *statistics.truncation_size);
}

FoundPhrases FoundWords(const FoundRecords& found) {
  FoundPhrases phrases;
  const std::string evidence = Evidence(found.going_back, found.empty_runs);
  if (!evidence.empty()) phrases.after_units = " (" + evidence + ")";
  if (found.truncation_size)
    phrases.after_length += ", truncation size " + Hex(*found.truncation_size);
  if (found.possible_truncation_size) {
    phrases.after_length +=
        ", followed by what may be a truncation size " + Hex(*found.possible_truncation_size);
  }
  return phrases;
}

void AddFoundFields(JsonObject& object, const FoundRecords& found) {
  object.Number("records", found.records);
  if (found.going_back > 0) object.Number("going_back", found.going_back);
  if (found.empty_runs > 0) object.Number("empty_run_length_records", found.empty_runs);
  if (found.truncation_size) object.Number("truncation_size", *found.truncation_size);
  if (found.possible_truncation_size) {
    object.Number("possible_truncation_size", *found.possible_truncation_size);
  }
}

std::string DamageWords(PatchFormat format, const RecordsDamage& damage) {
  std::string words = "no " + std::string(RowOf(format).records->terminator) + " after " +
                      Count(damage.records, "record") + ": the record at " + AtByte(damage.at);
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

void AddDamageFields(JsonObject& object, const RecordsDamage& damage) {
  object.Number("records", damage.records);
}
