// SPDX-License-Identifier: MIT
// What EBP patches say: their records as IPS's do, the keys and values of their metadata, and
// why their metadata is none.

#include "cli/format_words.h"
#include "cli/words.h"

namespace {

// ", metadata: "title": "Hack", "year": 1999", or ", no metadata".
std::string MetadataWords(const std::vector<JsonMember>& members) {
  if (members.empty()) return ", no metadata";
  std::string words = ", metadata: ";
  for (std::size_t i = 0; i < members.size(); ++i) {
    const JsonMember& member = members[i];
    if (i > 0) words += ", ";
    words += Quoted(member.key) + ": " + (member.text ? Quoted(member.value) : Shown(member.value));
  }
  return words;
}

JsonObject MetadataObject(const std::vector<JsonMember>& members) {
  JsonObject object;
  for (const JsonMember& member : members) {
    if (member.text) {
      object.Text(member.key, member.value);
    } else {
      object.Json(member.key, member.value);
    }
  }
  return object;
}

std::string Wanted(JsonWanted wanted) {
  switch (wanted) {
    case JsonWanted::kValue:
      return "a value";
    case JsonWanted::kKey:
      return "a key in quotes";
    case JsonWanted::kColon:
      return "a colon";
    case JsonWanted::kCommaOrBrace:
      return "a comma or a closing brace";
    case JsonWanted::kCommaOrBracket:
      return "a comma or a closing bracket";
    case JsonWanted::kDigit:
      return "a digit";
    case JsonWanted::kEscape:
      return "one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u";
    case JsonWanted::kHexDigit:
      return "a hexadecimal digit";
    case JsonWanted::kLiteral:
      return "the rest of true, false or null";
  }
  return {};
}

// Why the bytes of the metadata are no JSON object, after "the metadata at byte K".
std::string NoObject(const JsonObjectRead& read) {
  const std::string at = AtByte(read.at);
  switch (read.verdict) {
    case JsonVerdict::kNotAnObject:
      return "does not open with {";
    case JsonVerdict::kCutShort:
      return "has no closing brace before the end of the file at byte " + std::to_string(read.at);
    case JsonVerdict::kTooLong:
      return "has no closing brace in its first " + Count(kMostMetadataBytes, "byte");
    case JsonVerdict::kUnexpected:
      return "is no JSON at " + at + ", where " + Wanted(read.wanted) + " should be";
    case JsonVerdict::kControlInString:
      return "holds a control character in a string at " + at;
    case JsonVerdict::kNotUtf8:
      return "holds a byte that is not UTF-8 at " + at;
    case JsonVerdict::kLoneSurrogate:
      return "holds half a surrogate pair at " + at;
    case JsonVerdict::kTooDeep:
      return "nests more than " + std::to_string(kMostMetadataNesting) + " arrays and objects at " +
             at;
    case JsonVerdict::kObject:
      break;
  }
  return {};
}

}  // namespace

std::string CheckWords(PatchFormat, const EbpCheck& check) {
  if (check.verdict == EbpVerdict::kPatch) {
    return "EBP " + CheckWords(PatchFormat::kIps, check.records) +
           MetadataWords(check.read.members);
  }
  return "not an EBP patch: " + WhyNot(check);
}

std::string WhyNot(const EbpCheck& check) {
  const std::string metadata = "the metadata at " + AtByte(check.metadata) + " ";
  switch (check.verdict) {
    case EbpVerdict::kBadMetadata:
      return metadata + NoObject(check.read);
    case EbpVerdict::kTrailingBytes:
      return metadata + "ends at byte " + std::to_string(check.read.at) + " and is followed by " +
             MoreBytes(check.file_size - check.read.at);
    case EbpVerdict::kRecords:
      return WhyNot(check.records);
    case EbpVerdict::kNoHeader:
    case EbpVerdict::kPatch:
      break;
  }
  return {};
}

void AddCheckFields(JsonObject& object, const EbpCheck& check) {
  AddCheckFields(object, check.records);
  object.Object("metadata", MetadataObject(check.read.members));
}

FoundPhrases FoundWords(const EbpFound& found) {
  FoundPhrases phrases = FoundWords(found.records);
  phrases.after_length += ", metadata of " + Count(found.read.members.size(), "key");
  return phrases;
}

void AddFoundFields(JsonObject& object, const EbpFound& found) {
  AddFoundFields(object, found.records);
  object.Object("metadata", MetadataObject(found.read.members));
}
