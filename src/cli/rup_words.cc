// SPDX-License-Identifier: MIT
// What RUP patches say: their header's texts, their files with the sizes and MD5 sums that
// find them, their XOR records, and why a walk of one is no patch.

#include <cstdio>

#include "cli/format_words.h"
#include "cli/words.h"

namespace {

std::string Md5Digits(const Md5Sum& sum) {
  std::string digits;
  for (const unsigned char byte : sum) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(byte));
    digits += pair;
  }
  return digits;
}

std::string FileWords(const RupFile& file) {
  std::string words = "file ";
  words += file.name_size == 0 ? std::string("without a name") : Quoted(file.name);
  return words + ": source " + Count(file.source_size, "byte") + " (MD5 " +
         Md5Digits(file.source_md5) + "), target " + Count(file.target_size, "byte") + " (MD5 " +
         Md5Digits(file.target_md5) + ")";
}

std::string RupDescription(const RupDetails& details) {
  std::string words = "RUP patch, " + Count(details.files, "file") + ", " +
                      Count(details.xor_records, "XOR record") + ", " +
                      Count(details.bytes_changed, "byte") + " changed";
  if (!details.info.title.empty()) words += ", title " + Quoted(details.info.title);
  if (!details.info.author.empty()) words += ", author " + Quoted(details.info.author);
  for (const RupFile& file : details.first_files) words += "; " + FileWords(file);
  if (details.files > details.first_files.size()) {
    words += "; " + Count(details.files - details.first_files.size(), "more file");
  }
  return words;
}

std::string PartNamed(RupPart part) {
  switch (part) {
    case RupPart::kHeader:
      return "the header";
    case RupPart::kCommand:
      return "the command";
    case RupPart::kNameLength:
      return "the file name's length";
    case RupPart::kName:
      return "the file name";
    case RupPart::kFileType:
      return "the file type";
    case RupPart::kSourceSize:
      return "the source size";
    case RupPart::kTargetSize:
      return "the target size";
    case RupPart::kSourceMd5:
      return "the source MD5";
    case RupPart::kTargetMd5:
      return "the target MD5";
    case RupPart::kOverflowMagic:
      return "the overflow's mark";
    case RupPart::kOverflowLength:
      return "the overflow's length";
    case RupPart::kOverflow:
      return "the overflow";
    case RupPart::kXorOffset:
      return "the XOR record's offset";
    case RupPart::kXorLength:
      return "the XOR record's length";
    case RupPart::kXorData:
      return "the XOR record's bytes";
  }
  return {};
}

// "command 3 at byte 2100": where the command the walk stopped in starts.
std::string CommandAt(const RupStop& stop) {
  return "command " + std::to_string(stop.command + 1) + " at " + AtByte(stop.start);
}

std::string ByteValue(unsigned byte) { return Hex(byte, 2); }

}  // namespace

std::string CheckWords(PatchFormat, const RupCheck& check) {
  if (check.verdict == RupVerdict::kPatch) return RupDescription(check.details);
  return "not a RUP patch: " + WhyNot(check);
}

std::string WhyNot(const RupCheck& check) {
  const RupStop& stop = check.stop;
  const RupRecord& record = check.record;
  switch (check.verdict) {
    case RupVerdict::kUnknownEncoding:
      return "the encoding at " + AtByte(stop.at) + " is " + ByteValue(check.byte) +
             ", neither 0 nor 1";
    case RupVerdict::kCutShort: {
      std::string words = PartNamed(stop.part) + " at " + AtByte(stop.at);
      if (stop.needed) words += " needs " + Count(*stop.needed, "byte") + " but";
      return words + " runs past the end of the file at byte " + std::to_string(check.file_size);
    }
    case RupVerdict::kNumberTooLarge:
      return PartNamed(stop.part) + " of " + CommandAt(stop) + " needs more than 64 bits at " +
             AtByte(stop.at);
    case RupVerdict::kUnknownCommand:
      return CommandAt(stop) + " is " + ByteValue(check.byte) + ", none of 0x00, 0x01 and 0x02";
    case RupVerdict::kOverflowMagic:
      return "the overflow of " + CommandAt(stop) + " is marked " + ByteValue(check.byte) +
             ", neither M nor A";
    case RupVerdict::kOverflowLength:
      return "the overflow of " + CommandAt(stop) + " holds " + Count(record.length, "byte") +
             ", but the sizes differ by " + std::to_string(record.limit);
    case RupVerdict::kXorBeforeFile:
      return "the XOR record, " + CommandAt(stop) + ", comes before any file is opened";
    case RupVerdict::kEmptyXor:
      return "the XOR record, " + CommandAt(stop) + ", changes no bytes";
    case RupVerdict::kXorOutOfOrder:
      return "the XOR record, " + CommandAt(stop) + ", starts at offset " +
             std::to_string(record.offset) + ", before the one before it ends at " +
             std::to_string(record.limit);
    case RupVerdict::kXorPastLargerSize:
      return "the XOR record, " + CommandAt(stop) +
             ", changes bytes past the larger of its file's "
             "two sizes, " +
             Count(record.limit, "byte");
    case RupVerdict::kNoFiles:
      return "the patch ends, " + CommandAt(stop) + ", before it opens a file";
    case RupVerdict::kTrailingBytes:
      return PatchFollowedBy(check.end, check.trailing);
    case RupVerdict::kNoHeader:
    case RupVerdict::kPatch:
      break;
  }
  return {};
}

namespace {

void AddRupFields(JsonObject& object, const RupDetails& details) {
  object.Number("files", details.files)
      .Number("xor_records", details.xor_records)
      .Number("changed_bytes", details.bytes_changed);
  const RupInfo& info = details.info;
  for (const auto& [name, text] : {std::pair<const char*, const std::string&>{"title", info.title},
                                   {"author", info.author},
                                   {"version", info.version},
                                   {"genre", info.genre},
                                   {"language", info.language},
                                   {"date", info.date},
                                   {"website", info.website},
                                   {"description", info.description}}) {
    if (!text.empty()) object.Text(name, text);
  }
  if (!details.first_files.empty()) {
    const RupFile& file = details.first_files.front();
    if (file.name_size > 0) object.Text("file_name", file.name);
    object.Number("source_size", file.source_size)
        .Text("source_md5", Md5Digits(file.source_md5))
        .Number("target_size", file.target_size)
        .Text("target_md5", Md5Digits(file.target_md5));
  }
}

}  // namespace

void AddCheckFields(JsonObject& object, const RupCheck& check) {
  AddRupFields(object, check.details);
}

FoundPhrases FoundWords(const RupFound& found) {
  FoundPhrases phrases;
  phrases.after_length = ", " + Count(found.details.files, "file");
  return phrases;
}

void AddFoundFields(JsonObject& object, const RupFound& found) {
  AddRupFields(object, found.details);
}

std::string DamageWords(PatchFormat, const RupCheck& damage) { return WhyNot(damage); }

void AddDamageFields(JsonObject&, const RupCheck&) {}
