// SPDX-License-Identifier: MIT
#include "cli/words.h"

#include <cstdio>

#include "carve/candidate_files.h"

// The plural is chosen by comparing text, not a number, so "0" gives "0 bytes" and "1" gives "1
// byte". The thing must be a noun that takes a plain "s".
std::string Counted(std::string digits, std::string_view thing) {
  const bool one = digits == "1";
  digits += " ";
  digits.append(thing);
  if (!one) digits += "s";
  return digits;
}

std::string Count(std::uint64_t count, std::string_view thing) {
  return Counted(std::to_string(count), thing);
}

std::string ListedInWords(const std::vector<std::string>& items) {
  std::string words;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last separator is " or ", the ones before it are commas: for three items, i = 1 adds ",
    // " and i = 2 adds " or ". One item gets no separator, and an empty list gives empty text.
    if (i > 0) words += i + 1 == items.size() ? " or " : ", ";
    words += items[i];
  }
  return words;
}

std::string Hex(std::uint32_t value, int digits) {
  // Room for "0x", 13 digits and the terminator; a larger digits would have its text truncated by
  // snprintf. digits is a minimum width, so 0x1234567 with digits 6 still prints all seven.
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string Crc(std::uint32_t crc) { return Hex(crc, 8); }

std::string AtByte(Offset offset) { return "byte " + PositionText(offset); }

std::string MoreBytes(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " more byte" : " more bytes");
}

std::string PatchFollowedBy(std::uint64_t end, std::uint64_t trailing) {
  return "the patch that ends at byte " + std::to_string(end) + " is followed by " +
         MoreBytes(trailing);
}

std::string Follow(std::uint64_t count) {
  // Noun and verb change in opposite ways, "1 byte follows" but "2 bytes follow", so the verb is
  // chosen here and the noun's ending is left to Count.
  return Count(count, "byte") + (count == 1 ? " follows" : " follow");
}

namespace {

// The length of the UTF-8 sequence text opens with, 0 when it opens with none or with a
// control character of the C1 set (U+0080 to U+009F).
std::size_t ShownSequence(std::string_view text) {
  // Where char is signed, a byte such as 0xE2 would compare as negative, so each is read as
  // unsigned. text must not be empty, since the lead is read before any length check.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t point = 0;
  // 0xC0 and 0xC1 could lead only overlong two-byte forms, so leaving them out here spares this
  // length a check below. Continuation bytes and leads above 0xF4 end in the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
  } else {
    return 0;
  }
  // This must come before the loop, which reads up to length bytes; a sequence cut off by the end
  // of text counts as none.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds its low six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    point = point << 6 | (byte(i) & 0x3Fu);
  }
  // A longer form than the value needs is refused: E0 80 AF would give 0x2F, which fits one byte.
  // The upper limit below is still needed, because a lead of 0xF4 can reach past 0x10FFFF.
  const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
  const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
  if (overlong || surrogate || point > 0x10FFFF || (point >= 0x80 && point <= 0x9F)) return 0;
  return length;
}

}  // namespace

namespace {

// text as Quoted shows it, within quotes or not.
std::string Escaped(std::string_view text, bool quotes) {
  std::string shown;
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    // Each branch takes at least one byte, so the loop ends whatever the bytes are.
    std::size_t taken = 1;
    if (quotes && (byte == '"' || byte == '\\')) {
      shown += '\\';
      shown += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
    } else if (const std::size_t sequence = byte >= 0x80 ? ShownSequence(text) : 0) {
      // A valid sequence is copied whole. When the lead opens none, that one byte is escaped and
      // the next is judged afresh: E2 followed by "A" shows as "\xE2A".
      shown.append(text.substr(0, sequence));
      taken = sequence;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
      shown += escape;
    }
    text.remove_prefix(taken);
  }
  return shown;
}

}  // namespace

// As backslashes are escaped here, a literal "\x41" in the text stays distinct from an escaped
// byte; Shown cannot make that distinction.
std::string Quoted(std::string_view text) { return '"' + Escaped(text, true) + '"'; }

std::string Shown(std::string_view text) { return Escaped(text, false); }

std::string SourceAndTarget(std::uint64_t source_size, std::uint64_t target_size,
                            const PatchFooter& footer) {
  return "source " + Count(source_size, "byte") + " (CRC-32 " + Crc(footer.source_crc) +
         "), target " + Count(target_size, "byte") + " (CRC-32 " + Crc(footer.target_crc) + ")";
}

namespace {

// The part of a patch a walk stopped in.
std::string PartNamed(const WalkStop& stop) {
  // stop.index counts from 0 and the words count from 1, so index 1 is "hunk 2". The sizes and the
  // metadata occur without a number and leave it unused.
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
  // Reached only when part holds none of the values above; the phrase is then left without a name.
  return {};
}

// A CRC-32 as eight lowercase hexadecimal digits, as checksum tools print it.
std::string CrcDigits(std::uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
  return text;
}

}  // namespace

void AddSourceAndTarget(JsonObject& object, std::uint64_t source_size, std::uint64_t target_size,
                        const PatchFooter& footer) {
  // The checksums go in as text, which keeps their leading zeros: 0xABC becomes "00000abc" here,
  // while Crc gives "0x00000ABC" in the prose.
  object.Number("source_size", source_size)
      .Text("source_crc32", CrcDigits(footer.source_crc))
      .Number("target_size", target_size)
      .Text("target_crc32", CrcDigits(footer.target_crc));
}

std::string TooLarge(const WalkStop& stop) {
  // Two positions are told: where the part starts, and the byte at which its number outgrew 64
  // bits.
  return PartNamed(stop) + " at " + AtByte(stop.start) + " needs more than 64 bits at " +
         AtByte(stop.at);
}

std::string CutShort(const WalkStop& stop, std::uint64_t file_size) {
  // "hunk 2's bytes run", "hunk 2's skip runs"
  const bool plural = stop.part == PatchPart::kHunkData || stop.part == PatchPart::kActionData;
  std::string words = PartNamed(stop) + " at " + AtByte(stop.at);
  // needed is optional, and without it the sentence closes up: "hunk 2's skip at byte 10 runs past
  // the end". With 5 needed, the bytes of a hunk give "need 5 bytes but run past the end".
  if (stop.needed) words += (plural ? " need " : " needs ") + Count(*stop.needed, "byte") + " but";
  // The size is printed as it is, not through AtByte: counted from 1, the last byte of a 12-byte
  // file is byte 12.
  return words + (plural ? " run" : " runs") + " past the end of the file at byte " +
         std::to_string(file_size);
}

std::string TooFewForFooter(std::string_view parts, std::uint64_t end, std::uint64_t file_size) {
  // end is the offset just past the parts and must not exceed file_size, or the unsigned
  // subtraction wraps. With end 90 in a file of 95 bytes, "5 bytes follow".
  return "the " + std::string(parts) + " end before " + AtByte(end) + ", and only " +
         Follow(file_size - end) + " them, too few for the 12-byte footer";
}

std::string ChecksumDiffers(std::uint64_t footer, std::uint32_t stored, std::uint32_t computed) {
  // footer is the offset where the footer starts; the patch's own checksum is the last 4 of its 12
  // bytes, hence the 8.
  return "the patch's CRC-32 at " + AtByte(footer + 8) + " is " + Crc(stored) +
         ", but its bytes give " + Crc(computed);
}
