// SPDX-License-Identifier: MIT
// What UPS patches say: their sizes, checksums and hunks, and why a walk of one is no patch.

#include <algorithm>

#include "cli/format_words.h"
#include "cli/words.h"

namespace {

std::string UpsDescription(const UpsDetails& details) {
  return "UPS patch, " + SourceAndTarget(details.source_size, details.target_size, details.footer) +
         ", " + Count(details.hunks, "hunk") + ", " + Count(details.xor_bytes, "byte") + " changed";
}

}  // namespace

std::string CheckWords(PatchFormat, const UpsCheck& check) {
  if (check.verdict == UpsVerdict::kPatch) return UpsDescription(check.details);
  return "not a UPS patch: " + WhyNot(check);
}

std::string WhyNot(const UpsCheck& check) {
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
      return PatchFollowedBy(check.end, check.trailing);
    case UpsVerdict::kNoHeader:
    case UpsVerdict::kPatch:
      break;
  }
  return {};
}

void AddCheckFields(JsonObject& object, const UpsCheck& check) {
  const UpsDetails& details = check.details;
  AddSourceAndTarget(object, details.source_size, details.target_size, details.footer);
  object.Number("hunks", details.hunks).Number("changed_bytes", details.xor_bytes);
}

FoundPhrases FoundWords(const UpsFound&) { return {}; }

void AddFoundFields(JsonObject& object, const UpsFound& found) {
  const UpsDetails& details = found.details;
  object.Number("hunks", details.hunks);
  AddSourceAndTarget(object, details.source_size, details.target_size, details.footer);
}

std::string DamageWords(PatchFormat, const UpsCheck& damage) { return WhyNot(damage); }

void AddDamageFields(JsonObject&, const UpsCheck&) {}
