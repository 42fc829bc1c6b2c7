// SPDX-License-Identifier: MIT
// What PPF patches say, of versions 1 to 3: their records, the image they apply to, their
// FILE_ID.DIZ, and why a walk of one is no patch.

#include <string_view>

#include "cli/format_words.h"
#include "cli/words.h"

namespace {

std::string VersionNamed(const PpfDetails& details) {
  return std::to_string(details.version) + ".0";
}

std::string ImageWords(const PpfDetails& details) {
  if (details.version == 2) return ", image size " + Count(details.image_size, "byte");
  if (details.version != 3) return {};
  std::string words = details.image_type == 0 ? ", BIN image" : ", GI image";
  if (details.block_check) words += ", validation block";
  if (details.undo) words += ", undo bytes";
  return words;
}

std::string PpfDescription(const PpfDetails& details) {
  std::string words = "PPF " + VersionNamed(details) + " patch, " +
                      Count(details.records, "record") + ", " +
                      Count(details.bytes_written, "byte") + " written";
  if (details.records > 0) {
    words += ", image offsets " + std::to_string(details.lowest_offset) + " to " +
             std::to_string(details.highest_offset);
  }
  words += ImageWords(details);
  if (details.has_diz) words += ", FILE_ID.DIZ holding " + Count(details.diz_length, "byte");
  if (!details.description.empty()) words += ", description " + Quoted(details.description);
  return words;
}

std::string PartNamed(const PpfStop& stop) {
  switch (stop.part) {
    case PpfPart::kHeader:
      return "the header";
    case PpfPart::kValidationBlock:
      return "the validation block";
    case PpfPart::kRecord:
      return "record " + std::to_string(stop.index + 1);
    case PpfPart::kDiz:
      return "the FILE_ID.DIZ block";
  }
  return {};
}

std::string PartAt(const PpfStop& stop) { return PartNamed(stop) + " at " + AtByte(stop.start); }

// The header's byte at header + offset, which a flag or number of its own lies in.
std::string HeaderByte(const PpfStop& stop, std::uint64_t offset) {
  return AtByte(stop.start + offset);
}

// "... but the file ends at byte S", or the input where a walk inside one stopped.
std::string EndsAt(const PpfCheck& check, std::string_view whole) {
  return " the " + std::string(whole) + " ends at byte " + std::to_string(check.file_size);
}

std::string CutShortWords(const PpfCheck& check, std::string_view whole) {
  return PartAt(check.stop) + " needs " + Count(check.stop.needed, "byte") + " but" +
         EndsAt(check, whole);
}

// A block cut short needs a known count of bytes only once its closing marker is there.
std::string DizCutShortWords(const PpfCheck& check, std::string_view whole) {
  if (check.stop.needed > 0) return CutShortWords(check, whole);
  return PartAt(check.stop) + " has no @END_FILE_ID.DIZ before" + EndsAt(check, whole);
}

std::string RecordWrites(const PpfCheck& check) {
  return PartAt(check.stop) + " writes " + Count(check.record.count, "byte") + " at offset " +
         std::to_string(check.record.offset);
}

std::string Reason(const PpfCheck& check, std::string_view whole) {
  const PpfStop& stop = check.stop;
  switch (check.verdict) {
    case PpfVerdict::kUnknownVersion:
      return "the version at " + HeaderByte(stop, 3) + " is none of 10, 20 and 30";
    case PpfVerdict::kEncodingMismatch:
      return "the encoding at " + HeaderByte(stop, 5) + " is not " +
             std::to_string(check.details.version - 1) + ", that of version " +
             VersionNamed(check.details);
    case PpfVerdict::kBadImageType:
      return "the image type at " + HeaderByte(stop, 56) + " is " +
             std::to_string(check.details.image_type) + ", neither 0 (BIN) nor 1 (GI)";
    case PpfVerdict::kBadBlockCheck:
      return "the block-check flag at " + HeaderByte(stop, 57) + " is neither 0 nor 1";
    case PpfVerdict::kBadUndoFlag:
      return "the undo flag at " + HeaderByte(stop, 58) + " is neither 0 nor 1";
    case PpfVerdict::kCutShort:
      return CutShortWords(check, whole);
    case PpfVerdict::kDizCutShort:
      return DizCutShortWords(check, whole);
    case PpfVerdict::kZeroCount:
      return PartAt(stop) + " has a count of 0";
    case PpfVerdict::kPastImageSize:
      return RecordWrites(check) + ", past the image size of " +
             Count(check.details.image_size, "byte");
    case PpfVerdict::kPast64Bits:
      return RecordWrites(check) + ", past the last offset 64 bits hold";
    case PpfVerdict::kDizTooLong:
      return PartAt(stop) + " has no @END_FILE_ID.DIZ within 3072 bytes of text";
    case PpfVerdict::kDizLengthMismatch:
      return PartAt(stop) + " holds " + Count(check.diz_text, "byte") +
             " of text, but its length says " + std::to_string(check.details.diz_length);
    case PpfVerdict::kNoRecords:
      return "no record follows the header, at " + AtByte(stop.start);
    case PpfVerdict::kTrailingBytes:
      return PatchFollowedBy(check.end, check.trailing);
    case PpfVerdict::kNoHeader:
    case PpfVerdict::kPatch:
      break;
  }
  return {};
}

}  // namespace

std::string CheckWords(PatchFormat, const PpfCheck& check) {
  if (check.verdict == PpfVerdict::kPatch) return PpfDescription(check.details);
  return "not a PPF patch: " + WhyNot(check);
}

std::string WhyNot(const PpfCheck& check) { return Reason(check, "file"); }

namespace {

void AddPpfFields(JsonObject& object, const PpfDetails& details) {
  object.Number("version", static_cast<std::uint64_t>(details.version))
      .Number("records", details.records)
      .Number("bytes_written", details.bytes_written);
  if (details.records > 0) {
    object.Number("lowest_offset", details.lowest_offset)
        .Number("highest_offset", details.highest_offset);
  }
  if (details.version == 2) object.Number("image_size", details.image_size);
  if (details.version == 3) {
    object.Text("image_type", details.image_type == 0 ? "BIN" : "GI")
        .Boolean("validation_block", details.block_check)
        .Boolean("undo", details.undo);
  }
  if (details.has_diz) object.Number("file_id_diz_length", details.diz_length);
  if (!details.description.empty()) object.Text("description", details.description);
}

}  // namespace

void AddCheckFields(JsonObject& object, const PpfCheck& check) {
  AddPpfFields(object, check.details);
}

FoundPhrases FoundWords(const PpfFound& found) {
  FoundPhrases phrases;
  phrases.after_length = ", version " + VersionNamed(found.details);
  if (found.end_uncertain) phrases.after_length += ", its end uncertain";
  return phrases;
}

void AddFoundFields(JsonObject& object, const PpfFound& found) {
  AddPpfFields(object, found.details);
  if (found.end_uncertain) object.Boolean("end_uncertain", true);
}

std::string DamageWords(PatchFormat, const PpfCheck& damage) { return Reason(damage, "input"); }

void AddDamageFields(JsonObject& object, const PpfCheck& damage) {
  if (damage.details.version > 0) {
    object.Number("version", static_cast<std::uint64_t>(damage.details.version));
  }
}
