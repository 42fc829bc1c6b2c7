// SPDX-License-Identifier: MIT
#include "cli/check_json.h"

#include <variant>

#include "cli/check_messages.h"
#include "cli/format_words.h"
#include "cli/json_object.h"
#include "os/system.h"

namespace {

// Whether a file opens with a header, which names its format.
bool HasHeader(const FileCheck& check) {
  return std::visit(
      [](const auto& details) { return details.verdict != decltype(details.verdict)::kNoHeader; },
      check.details);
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
  std::visit([&](const auto& details) { AddCheckFields(object, details); }, check.details);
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
    if (patch.damage) {
      std::visit([&](const auto& damage) { AddDamageFields(object, damage); }, *patch.damage);
    }
    return object.Text("reason", DamageReason(patch)).Line();
  }
  if (patch.kind == FoundKind::kDoubtful) object.Boolean("doubtful", true);
  object.Number("length", patch.length);
  std::visit([&](const auto& details) { AddFoundFields(object, details); }, patch.details);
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
