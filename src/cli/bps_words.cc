// SPDX-License-Identifier: MIT
// What BPS patches say: their sizes, checksums and actions, and why a walk of one is no patch.

#include <optional>

#include "cli/format_words.h"
#include "cli/words.h"

namespace {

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

}  // namespace

std::string CheckWords(PatchFormat, const BpsCheck& check) {
  if (check.verdict == BpsVerdict::kPatch) return BpsDescription(check.details);
  return "not a BPS patch: " + WhyNot(check);
}

std::string WhyNot(const BpsCheck& check) {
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
      return PatchFollowedBy(check.end, check.trailing);
    case BpsVerdict::kNoHeader:
    case BpsVerdict::kPatch:
      break;
  }
  return {};
}

void AddCheckFields(JsonObject& object, const BpsCheck& check) {
  const BpsDetails& details = check.details;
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

FoundPhrases FoundWords(const BpsFound&) { return {}; }

void AddFoundFields(JsonObject& object, const BpsFound& found) {
  const BpsDetails& details = found.details;
  object.Number("actions", details.AllActions());
  AddSourceAndTarget(object, details.source_size, details.target_size, details.footer);
}

std::string DamageWords(PatchFormat, const BpsCheck& damage) { return WhyNot(damage); }

void AddDamageFields(JsonObject&, const BpsCheck&) {}
