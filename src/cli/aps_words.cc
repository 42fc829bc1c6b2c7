// SPDX-License-Identifier: MIT
// What APS patches say, of the N64 and the GBA variant: their records or blocks, the sizes
// and fields they name, and why a walk of one is no patch.

#include <algorithm>
#include <cstdio>

#include "cli/format_words.h"
#include "cli/words.h"

namespace {

bool IsN64(const ApsDetails& details) { return details.variant == ApsVariant::kN64; }

// The description as stored, less the spaces or zeros that pad it to its 50 bytes.
std::string Description(const ApsDetails& details) {
  std::string text = details.description;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

std::string CartCrc(std::uint64_t crc) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(crc));
  return text;
}

std::string Offset32(std::uint64_t offset) { return Hex(static_cast<std::uint32_t>(offset), 8); }

std::string N64Description(const ApsDetails& details) {
  std::string words = "APS patch for N64, " + Count(details.records, "record") + " (" +
                      std::to_string(details.run_length_records) + " run-length), " +
                      Count(details.bytes_written, "byte") + " written";
  if (details.records > 0) {
    words += ", target offsets " + Offset32(details.lowest_offset) + " to " +
             Offset32(details.highest_offset);
  }
  words += ", output size " + Count(details.output_size, "byte");
  if (const std::string description = Description(details); !description.empty()) {
    words += ", description " + Quoted(description);
  }
  if (details.cart) {
    words += ", cart " + Quoted(details.cart->cart_id) + ", CRC " + CartCrc(details.cart->crc);
  }
  return words;
}

std::string GbaDescription(const ApsDetails& details) {
  std::string words = "APS patch for GBA, source " + Count(details.source_size, "byte") +
                      ", target " + Count(details.target_size, "byte") + ", " +
                      Count(details.blocks, "block");
  if (!details.first_block || !details.last_block) return words;
  if (details.blocks == 1) return words + " at offset " + Offset32(details.first_block->offset);
  return words + " at offsets " + Offset32(details.first_block->offset) + " to " +
         Offset32(details.last_block->offset);
}

// "record 3 at byte 70", "the header at byte 1": where the part the walk stopped in starts.
std::string PartAt(const ApsStop& stop) {
  const std::string at = " at " + AtByte(stop.start);
  switch (stop.part) {
    case ApsPart::kHeader:
      return "the header" + at;
    case ApsPart::kRecord:
      return "record " + std::to_string(stop.index + 1) + at;
    case ApsPart::kBlock:
      return "block " + std::to_string(stop.index + 1) + at;
  }
  return {};
}

std::string UnitWord(const ApsStop& stop) {
  return stop.part == ApsPart::kBlock ? "block" : "record";
}

// Why check is no patch; whole names what the walk read, the file or the input it is in.
std::string Reason(const ApsCheck& check, std::string_view whole) {
  const ApsStop& stop = check.stop;
  const std::string ends = " ends at byte " + std::to_string(check.file_size);
  switch (check.verdict) {
    case ApsVerdict::kUnknownPatchType:
      return "the patch type at " + AtByte(stop.start) + " is " + Hex(check.byte, 2) +
             ", neither 0 nor 1";
    case ApsVerdict::kUnknownEncoding:
      return "the encoding at " + AtByte(stop.start) + " is " + Hex(check.byte, 2) + ", not 0";
    case ApsVerdict::kCutShort:
      return PartAt(stop) + " needs " + Count(stop.needed, "byte") + " but the " +
             std::string(whole) + ends;
    case ApsVerdict::kPastOutputSize:
      return PartAt(stop) + " writes " + Count(check.unit.length, "byte") + " from offset " +
             Offset32(check.unit.offset) + ", past the output size, " +
             Count(check.details.output_size, "byte");
    case ApsVerdict::kBlockPastLargerSize:
      return PartAt(stop) + " starts at offset " + Offset32(check.unit.offset) +
             ", not below the larger of the two sizes, " +
             Count(std::max(check.details.source_size, check.details.target_size), "byte");
    case ApsVerdict::kNoRecordOrBlock:
      if (check.end_uncertain) {
        return "no whole " + UnitWord(stop) + " follows the header before the " +
               std::string(whole) + ends;
      }
      return "the header is followed by no " + UnitWord(stop) + " a creator writes, at " +
             AtByte(stop.start);
    case ApsVerdict::kNoHeader:
    case ApsVerdict::kPatch:
      break;
  }
  return {};
}

void AddApsFields(JsonObject& object, const ApsDetails& details) {
  if (!IsN64(details)) {
    object.Text("variant", "GBA")
        .Number("source_size", details.source_size)
        .Number("target_size", details.target_size)
        .Number("blocks", details.blocks);
    if (details.first_block && details.last_block) {
      object.Number("first_block_offset", details.first_block->offset)
          .Number("last_block_offset", details.last_block->offset);
    }
    return;
  }
  object.Text("variant", "N64")
      .Number("patch_type", details.patch_type)
      .Number("records", details.records)
      .Number("run_length_records", details.run_length_records)
      .Number("bytes_written", details.bytes_written);
  if (details.records > 0) {
    object.Number("lowest_offset", details.lowest_offset)
        .Number("highest_offset", details.highest_offset);
  }
  object.Number("output_size", details.output_size).Text("description", Description(details));
  if (details.cart) {
    object.Number("image_format", details.cart->image_format)
        .Text("cart_id", details.cart->cart_id)
        .Text("cart_crc", CartCrc(details.cart->crc));
  }
}

}  // namespace

std::string CheckWords(PatchFormat, const ApsCheck& check) {
  if (check.verdict != ApsVerdict::kPatch) return "not an APS patch: " + WhyNot(check);
  return IsN64(check.details) ? N64Description(check.details) : GbaDescription(check.details);
}

std::string WhyNot(const ApsCheck& check) { return Reason(check, "file"); }

void AddCheckFields(JsonObject& object, const ApsCheck& check) {
  AddApsFields(object, check.details);
}

FoundPhrases FoundWords(const ApsFound& found) {
  FoundPhrases phrases;
  if (!IsN64(found.details)) phrases.units = Count(found.details.blocks, "block");
  if (found.end_uncertain) phrases.after_length = ", its end uncertain";
  return phrases;
}

void AddFoundFields(JsonObject& object, const ApsFound& found) {
  AddApsFields(object, found.details);
  if (found.end_uncertain) object.Boolean("end_uncertain", true);
}

std::string DamageWords(PatchFormat, const ApsCheck& damage) { return Reason(damage, "input"); }

void AddDamageFields(JsonObject& object, const ApsCheck& damage) {
  if (damage.verdict != ApsVerdict::kNoHeader) {
    object.Text("variant", IsN64(damage.details) ? "N64" : "GBA");
  }
}
