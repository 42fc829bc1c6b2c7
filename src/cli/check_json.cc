// SPDX-License-Identifier: MIT
#include "cli/check_json.h"

#include <cstdio>

#include "cli/check_messages.h"
#include "cli/json_object.h"
#include "os/system.h"

namespace {

// A CRC-32 as eight lowercase hexadecimal digits, as checksum tools print it.
std::string CrcDigits(std::uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
  return text;
}

void AddSourceAndTarget(JsonObject& object, std::uint64_t source_size, std::uint64_t target_size,
                        const PatchFooter& footer) {
  object.Number("source_size", source_size)
      .Text("source_crc32", CrcDigits(footer.source_crc))
      .Number("target_size", target_size)
      .Text("target_crc32", CrcDigits(footer.target_crc));
}

void AddRecords(JsonObject& object, const PatchStatistics& statistics) {
  object.Number("records", statistics.records)
      .Number("run_length_records", statistics.run_length_records)
      .Number("bytes_written", statistics.bytes_written);
  if (statistics.records > 0) {
    object.Number("lowest_offset", statistics.lowest_offset)
        .Number("highest_offset", statistics.highest_offset);
  }
  if (statistics.truncation_size) object.Number("truncation_size", *statistics.truncation_size);
}

void AddUps(JsonObject& object, const UpsDetails& details) {
  AddSourceAndTarget(object, details.source_size, details.target_size, details.footer);
  object.Number("hunks", details.hunks).Number("changed_bytes", details.xor_bytes);
}

void AddBps(JsonObject& object, const BpsDetails& details) {
  AddSourceAndTarget(object, details.source_size, details.target_size, details.footer);
  const auto count = [&](BpsActionKind kind) {
    return details.actions[static_cast<std::size_t>(kind)];
  };
  object.Number("actions", details.AllActions())
      .Number("source_reads", count(BpsActionKind::kSourceRead))
      .Number("target_reads", count(BpsActionKind::kTargetRead))
      .Number("source_copies", count(BpsActionKind::kSourceCopy))
      .Number("target_copies", count(BpsActionKind::kTargetCopy))
      .Number("metadata_size", details.metadata_size);
}

bool HasHeader(const FileCheck& check) {
  return check.format != PatchFormat::kIps ||
         std::get<PatchCheck>(check.details).verdict != PatchVerdict::kNoHeader;
}

}  // namespace

std::string CheckObject(const std::string& path, const FileCheck& check) {
  JsonObject object;
  object.Text("file", NameInUtf8(path)).Boolean("patch", check.IsPatch());
  if (HasHeader(check)) object.Text("format", FormatName(check.format));
  if (!check.IsPatch()) {
    object.Text("reason", NotAPatchReason(check));
    return object.Line();
  }
  if (const auto* ups = std::get_if<UpsCheck>(&check.details)) {
    AddUps(object, ups->details);
  } else if (const auto* bps = std::get_if<BpsCheck>(&check.details)) {
    AddBps(object, bps->details);
  } else {
    AddRecords(object, std::get<PatchCheck>(check.details).statistics);
  }
  return object.Line();
}

std::string FoundObject(const std::string& input, const FoundPatch& patch,
                        const std::string* path) {
  JsonObject object;
  object.Text("input", NameInUtf8(input))
      .Text("format", FormatName(patch.format))
      .Number("offset", patch.start)
      .Boolean("patch", patch.kind == FoundKind::kPatch && !patch.joins);
  if (patch.kind == FoundKind::kDamaged) {
    object.Boolean("damaged", true);
    if (patch.format == PatchFormat::kIps || patch.format == PatchFormat::kIps32) {
      object.Number("records", patch.records);
    }
    return object.Text("reason", DamageReason(patch)).Line();
  }
  if (patch.kind == FoundKind::kDoubtful) object.Boolean("doubtful", true);
  object.Number("length", patch.length);
  switch (patch.format) {
    case PatchFormat::kUps:
      object.Number("hunks", patch.records);
      AddSourceAndTarget(object, patch.source_size, patch.target_size, patch.footer);
      break;
    case PatchFormat::kBps:
      object.Number("actions", patch.records);
      AddSourceAndTarget(object, patch.source_size, patch.target_size, patch.footer);
      break;
    case PatchFormat::kIps:
    case PatchFormat::kIps32:
      object.Number("records", patch.records);
      if (patch.going_back > 0) object.Number("going_back", patch.going_back);
      if (patch.empty_runs > 0) object.Number("empty_run_length_records", patch.empty_runs);
      if (patch.truncation_size) object.Number("truncation_size", *patch.truncation_size);
      if (patch.possible_truncation_size) {
        object.Number("possible_truncation_size", *patch.possible_truncation_size);
      }
      break;
  }
  if (patch.joins) object.Number("joins", *patch.joins);
  if (path) object.Text("path", NameInUtf8(*path));
  return object.Line();
}

std::string PairingsObject(const std::string& input, const PairingTally& tally) {
  return JsonObject()
      .Text("input", NameInUtf8(input))
      .Digits("pairings", DecimalText(tally.Pairings()))
      .Digits("bytes", DecimalText(tally.Bytes()))
      .Line();
}

void JsonCheckLines::Report(const std::string& path, const CheckOutcome& outcome) {
  if (PrintedAsProblem(path, outcome)) return;
  BufferConsoleLine(CheckObject(path, outcome.check));
}

void JsonFoundLines::Found(const FoundPatch& patch) {
  // A patch written comes once its file is, with its path.
  if (!patch.written) BufferConsoleLine(FoundObject(input_, patch, nullptr));
}

void JsonFoundLines::Wrote(const FoundPatch& patch, const std::string& path) {
  BufferConsoleLine(FoundObject(input_, patch, &path));
}
