// SPDX-License-Identifier: MIT
// What VCDIFF patches say: their windows and instructions, their code table, what was not
// decoded, the Adler-32 that cannot be checked without the target, and why a walk of one, or
// of its code table, is no patch.

#include <cstdio>

#include "cli/format_words.h"
#include "cli/words.h"

namespace {

std::string CompressorNamed(std::uint8_t id) {
  switch (id) {
    case kVcdiffDjw:
      return "DJW";
    case kVcdiffLzma:
      return "LZMA";
    case kVcdiffFgk:
      return "FGK";
    default:
      return std::to_string(id);
  }
}

// ", secondary compressor DJW, compressed sections of 2 windows not decoded": the header's
// announcements and what the walk took on trust.
std::string UndecodedWords(const VcdiffDetails& details) {
  std::string words;
  if (details.secondary_id) {
    words += ", secondary compressor " + CompressorNamed(*details.secondary_id);
  }
  if (details.code_table_length) {
    words += ", its own code table of " + Count(*details.code_table_length, "byte") + " (" +
             Count(details.changed_codes, "code") + " changed, near cache " +
             std::to_string(details.near_cache) + ", same cache " +
             std::to_string(details.same_cache) + ")";
  }
  if (details.decompressed_windows > 0) {
    words +=
        ", compressed sections of " + Count(details.decompressed_windows, "window") + " decoded";
  }
  if (details.undecoded_windows == 0) return words;
  words +=
      ", compressed sections of " + Count(details.undecoded_windows, "window") + " not decoded";
  if (details.undecoded == VcdiffUndecoded::kLzmaMemory) {
    return words + ", their LZMA streams needing more than " +
           std::to_string(kLzmaMemoryLimit >> 20) + " MiB";
  }
  if (!kLzmaDecodes && details.secondary_id == kVcdiffLzma) {
    return words + ": this build has no LZMA decoder";
  }
  return words;
}

// The Adler-32 stored of a target window covers bytes the patch does not hold.
std::string AdlerWords(const VcdiffDetails& details) {
  if (!details.first_adler32) return {};
  const std::string value = Hex(*details.first_adler32, 8);
  if (details.adler32s == 1) return ", Adler-32 " + value + " not checked: it covers the target";
  return ", " + Count(details.adler32s, "Adler-32") + ", the first " + value +
         ", not checked: they cover the target";
}

std::string VcdiffDescription(const VcdiffDetails& details) {
  std::string words = "VCDIFF patch, " + Count(details.windows, "window") + ", target " +
                      Count(details.target_bytes, "byte");
  if (details.undecoded_windows < details.windows) {
    words += ", " + Count(details.adds + details.runs + details.copies, "instruction") + " (" +
             std::to_string(details.adds) + " add, " + std::to_string(details.runs) + " run, " +
             std::to_string(details.copies) + " copy)";
  }
  if (details.largest_segment > 0) {
    words += ", largest segment " + Count(details.largest_segment, "byte");
  }
  if (details.target_segments > 0) {
    words += ", " + Count(details.target_segments, "segment") + " in the target";
  }
  if (details.app_data_length) {
    words += ", " + Count(*details.app_data_length, "byte") + " of application data";
  }
  return words + UndecodedWords(details) + AdlerWords(details);
}

std::string PartNamed(VcdiffPart part) {
  switch (part) {
    case VcdiffPart::kHeaderIndicator:
      return "header indicator";
    case VcdiffPart::kSecondaryId:
      return "secondary compressor's id";
    case VcdiffPart::kCodeTableLength:
      return "code table's length";
    case VcdiffPart::kCodeTable:
      return "code table";
    case VcdiffPart::kAppDataLength:
      return "application data's length";
    case VcdiffPart::kAppData:
      return "application data";
    case VcdiffPart::kWindowIndicator:
      return "indicator";
    case VcdiffPart::kSegmentSize:
      return "segment size";
    case VcdiffPart::kSegmentPosition:
      return "segment position";
    case VcdiffPart::kDeltaLength:
      return "delta encoding's length";
    case VcdiffPart::kDeltaEncoding:
      return "delta encoding";
    case VcdiffPart::kTargetSize:
      return "target size";
    case VcdiffPart::kDeltaIndicator:
      return "delta indicator";
    case VcdiffPart::kDataLength:
      return "data section's length";
    case VcdiffPart::kInstructionsLength:
      return "instructions section's length";
    case VcdiffPart::kAddressesLength:
      return "addresses section's length";
    case VcdiffPart::kAdler32:
      return "Adler-32";
    case VcdiffPart::kSections:
      return "sections";
    case VcdiffPart::kInstruction:
      return "instruction";
    case VcdiffPart::kInstructionSize:
      return "instruction's size";
    case VcdiffPart::kAddress:
      return "copy's address";
    case VcdiffPart::kDataSize:
      return "data section's decompressed size";
    case VcdiffPart::kDataStream:
      return "data section's LZMA stream";
    case VcdiffPart::kInstructionsSize:
      return "instructions section's decompressed size";
    case VcdiffPart::kInstructionsStream:
      return "instructions section's LZMA stream";
    case VcdiffPart::kAddressesSize:
      return "addresses section's decompressed size";
    case VcdiffPart::kAddressesStream:
      return "addresses section's LZMA stream";
  }
  return {};
}

// "the ", "window 2's ": whose part the walk stopped in, the header's or a window's.
std::string Owner(const VcdiffStop& stop) {
  return stop.window == 0 ? "the " : "window " + std::to_string(stop.window) + "'s ";
}

std::string PartAt(const VcdiffStop& stop) {
  return Owner(stop) + PartNamed(stop.part) + " at " + AtByte(stop.at);
}

// "byte 13", or for an instruction's fault in a compressed section "byte 2 of the
// instructions decompressed from byte 13".
std::string StopByte(const VcdiffStop& stop) {
  if (!stop.decompressed_at) return AtByte(stop.at);
  const char* section = stop.part == VcdiffPart::kAddress ? "addresses" : "instructions";
  return AtByte(*stop.decompressed_at) + " of the " + section + " decompressed from " +
         AtByte(stop.at);
}

std::string Window(const VcdiffStop& stop) {
  return "window " + std::to_string(stop.window) + " at " + AtByte(stop.window_start);
}

// "a copy of 4 bytes (code 20, mode 1)": the instruction the decode stopped at; "a copy (code
// 19, mode 0)" where its size could not be read.
std::string InstructionNamed(const VcdiffInstruction& instruction, bool sized = true) {
  static constexpr const char* kTypes[] = {"a no-op", "an add", "a run", "a copy"};
  std::string words = kTypes[static_cast<int>(instruction.type)];
  if (sized) words += " of " + Count(instruction.size, "byte");
  words += " (code " + std::to_string(instruction.code);
  if (instruction.type == VcdiffInstructionType::kCopy) {
    words += ", mode " + std::to_string(instruction.mode);
  }
  return words + ")";
}

// "in window 2 at byte 40, ": the window whose instructions the decode stopped in.
std::string InWindow(const VcdiffStop& stop) { return "in " + Window(stop) + ", "; }

std::string CopyOutside(const VcdiffCheck& check) {
  const VcdiffInstruction& copy = check.instruction;
  const std::string from = copy.address ? "address " + std::to_string(*copy.address)
                                        : "an address before 0 or past 2^64 - 1";
  return InWindow(check.stop) + InstructionNamed(copy) + " whose address is at " +
         StopByte(check.stop) + " reads from " + from + ", past the " + Count(copy.here, "byte") +
         " of the segment and the target window written so far";
}

std::string FileEndsInside(const VcdiffCheck& check) {
  std::string words = PartAt(check.stop);
  if (check.stop.needed) words += " needs " + Count(*check.stop.needed, "byte") + " but";
  return words + " runs past the end of the file at byte " + std::to_string(check.file_size);
}

std::string DeltaMismatch(const VcdiffStop& stop) {
  if (stop.part == VcdiffPart::kSections) {
    return PartAt(stop) + " do not fill the rest of its delta encoding exactly";
  }
  return PartAt(stop) + " runs past the end of its delta encoding";
}

std::string StreamSize(const VcdiffCheck& check) {
  const VcdiffStream& stream = check.stream;
  const std::string stated = Count(stream.stated, "byte") + " its section states";
  if (stream.decompressed > stream.stated) {
    return PartAt(check.stop) + " decompresses to more than the " + stated;
  }
  return PartAt(check.stop) + " decompresses to " + Count(stream.decompressed, "byte") +
         ", not the " + stated;
}

// "in window 1 at byte 6, a run of 3 bytes (code 0) at byte 13": the instruction at fault.
std::string InstructionAt(const VcdiffCheck& check) {
  return InWindow(check.stop) + InstructionNamed(check.instruction) + " at " + StopByte(check.stop);
}

// "in the code table's window 2, ": the window of the table's delta its read stopped in.
std::string InTableWindow(const VcdiffTableStop& table) {
  return "in the code table's window " + std::to_string(table.window) + ", ";
}

std::string TableEntry(const VcdiffTableStop& table) {
  return "the code table gives code " + std::to_string(table.code) + "'s " +
         (table.half == 1 ? "first" : "second") + " instruction ";
}

// Why a code table in the header is none, its fault at byte at.
std::string BadTable(const VcdiffCheck& check) {
  const VcdiffTableStop& table = check.table;
  const std::string in = InTableWindow(table);
  const std::string at = AtByte(check.stop.at);
  switch (table.fault) {
    case VcdiffTableFault::kTooLong:
      return "the code table at " + at + " takes " +
             Count(check.details.code_table_length.value_or(0), "byte") + ", more than the " +
             std::to_string(kMaxCodeTableData) + " a code table may take";
    case VcdiffTableFault::kCutShort:
      return table.window == 0 ? "the code table's cache sizes or delta header at " + at +
                                     " run past the end of the table"
                               : in + "a number or the delta encoding at " + at +
                                     " runs past the end of the table";
    case VcdiffTableFault::kBadDeltaHeader:
      return "the code table's delta at " + at +
             " has a header other than VCDIFF's with indicator 0";
    case VcdiffTableFault::kTooManyWindows:
      return "the code table has more than " + Count(kMaxCodeTableWindows, "window") +
             ", the next at " + at;
    case VcdiffTableFault::kBadWindowIndicator:
      return in + "the indicator at " + at +
             " has bits other than 0x01, 0x02 and 0x04, or both 0x01 and 0x02";
    case VcdiffTableFault::kCompressed:
      return in + "the delta indicator at " + at + " marks sections compressed";
    case VcdiffTableFault::kNumberTooLarge:
      return in + "a number needs more than 64 bits at " + at;
    case VcdiffTableFault::kDeltaLengthMismatch:
      return in + "the fields and sections at " + at + " do not fill the delta encoding exactly";
    case VcdiffTableFault::kSegmentOutside:
      return in + "the segment at " + at +
             " reaches past the default table or the table written before it";
    case VcdiffTableFault::kPastTable:
      return in + "the target size at " + at + " makes the table " + Count(table.written, "byte") +
             ", past " + std::to_string(kVcdiffCodeTableBytes);
    case VcdiffTableFault::kSectionOverrun:
      return in + "the instruction at " + at +
             " takes its size, data or address past the end of its section";
    case VcdiffTableFault::kPastWindow:
      return in + "the instruction at " + at + " writes past the window's target size";
    case VcdiffTableFault::kCopyOutside:
      return in + "a copy whose address is at " + at +
             " reads from outside the segment and the window written so far";
    case VcdiffTableFault::kWindowMismatch:
      return in + "which ends at " + at +
             ", the instructions write less than the window's target size or leave bytes "
             "unused";
    case VcdiffTableFault::kTableShort:
      return "the code table's windows write " + Count(table.written, "byte") + ", not " +
             std::to_string(kVcdiffCodeTableBytes);
    case VcdiffTableFault::kBadType:
      return TableEntry(table) + "type " + std::to_string(table.value) + ", past 3";
    case VcdiffTableFault::kBadMode:
      return TableEntry(table) + "mode " + std::to_string(table.value) + ", while near cache " +
             std::to_string(check.details.near_cache) + " and same cache " +
             std::to_string(check.details.same_cache) + " allow modes up to " +
             std::to_string(1 + check.details.near_cache + check.details.same_cache);
    case VcdiffTableFault::kNone:
      break;
  }
  return {};
}

}  // namespace

std::string CheckWords(PatchFormat, const VcdiffCheck& check) {
  if (check.verdict == VcdiffVerdict::kPatch) return VcdiffDescription(check.details);
  return "not a VCDIFF patch: " + WhyNot(check);
}

std::string WhyNot(const VcdiffCheck& check) {
  const VcdiffStop& stop = check.stop;
  switch (check.verdict) {
    case VcdiffVerdict::kBadHeaderIndicator:
      return PartAt(stop) +
             " has bits other than those of a secondary compressor, a code table and "
             "application data";
    case VcdiffVerdict::kNumberTooLarge:
      return Owner(stop) + PartNamed(stop.part) + " needs more than 64 bits at " + StopByte(stop);
    case VcdiffVerdict::kCutShort:
      return FileEndsInside(check);
    case VcdiffVerdict::kNoWindows:
      return "no window follows the header, which ends at byte " + std::to_string(stop.at);
    case VcdiffVerdict::kBadWindowIndicator:
      return PartAt(stop) + " has bits other than 0x01, 0x02 and 0x04, or both 0x01 and 0x02";
    case VcdiffVerdict::kSegmentPastTarget:
      return Owner(stop) + "segment at " + AtByte(stop.at) + " reaches past the target's " +
             Count(check.details.target_bytes, "byte") + " written before it";
    case VcdiffVerdict::kDeltaLengthMismatch:
      return DeltaMismatch(stop);
    case VcdiffVerdict::kBadDeltaIndicator:
      return PartAt(stop) + " has bits other than 0x01, 0x02 and 0x04";
    case VcdiffVerdict::kCompressedNoCompressor:
      return PartAt(stop) + " marks sections compressed, but the header names no compressor";
    case VcdiffVerdict::kWindowTooLarge:
      return PartAt(stop) + (stop.part == VcdiffPart::kSegmentSize
                                 ? " makes the segment end past 2^64 - 1"
                                 : " makes its addresses or the whole target pass 2^64 - 1");
    case VcdiffVerdict::kInstructionCutShort:
      return InWindow(stop) + "the instructions section ends inside the size of " +
             InstructionNamed(check.instruction, false) + " at " + StopByte(stop);
    case VcdiffVerdict::kAddressCutShort:
      return InWindow(stop) + "the addresses section ends inside the address of " +
             InstructionNamed(check.instruction) + " at " + StopByte(stop);
    case VcdiffVerdict::kDataOverrun:
      return InstructionAt(check) +
             (check.instruction.type == VcdiffInstructionType::kRun ? " takes its byte"
                                                                    : " takes bytes") +
             " past the end of the data section";
    case VcdiffVerdict::kPastTargetWindow:
      return InstructionAt(check) + ", after " + Count(check.instruction.written, "byte") +
             " written, writes past the target window's end";
    case VcdiffVerdict::kCopyOutside:
      return CopyOutside(check);
    case VcdiffVerdict::kTargetWindowShort:
      return InWindow(stop) + "the instructions write less than the target window's size";
    case VcdiffVerdict::kSectionsLeftOver:
      return InWindow(stop) +
             "the instructions leave bytes of the data or addresses section unused";
    case VcdiffVerdict::kTrailingBytes:
      return PatchFollowedBy(check.end, check.trailing);
    case VcdiffVerdict::kStreamCorrupt:
      return PartAt(stop) + " is damaged or not an .xz stream";
    case VcdiffVerdict::kStreamCutShort:
      return PartAt(stop) + " runs past the section's end at " + AtByte(check.stream.section_end);
    case VcdiffVerdict::kStreamEndsEarly:
      return PartAt(stop) + " ends " + Count(check.stream.left, "byte") +
             " before the section's end at " + AtByte(check.stream.section_end);
    case VcdiffVerdict::kStreamSizeMismatch:
      return StreamSize(check);
    case VcdiffVerdict::kBadCodeTable:
      return BadTable(check);
    case VcdiffVerdict::kNoHeader:
    case VcdiffVerdict::kPatch:
      break;
  }
  return {};
}

namespace {

// An Adler-32 as eight lowercase hexadecimal digits, as the CRC-32s are.
std::string AdlerDigits(std::uint32_t adler) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(adler));
  return text;
}

void AddVcdiffFields(JsonObject& object, const VcdiffDetails& details) {
  object.Number("windows", details.windows)
      .Number("target_size", details.target_bytes)
      .Number("adds", details.adds)
      .Number("runs", details.runs)
      .Number("copies", details.copies)
      .Number("largest_segment", details.largest_segment)
      .Number("target_segments", details.target_segments);
  if (details.app_data_length) object.Number("app_data_size", *details.app_data_length);
  if (details.secondary_id) {
    object.Number("secondary_id", *details.secondary_id)
        .Text("secondary_compressor", CompressorNamed(*details.secondary_id));
  }
  if (details.code_table_length) {
    object.Number("code_table_size", *details.code_table_length)
        .Number("near_cache", details.near_cache)
        .Number("same_cache", details.same_cache)
        .Number("changed_codes", details.changed_codes);
  }
  object.Number("undecoded_windows", details.undecoded_windows)
      .Number("decompressed_windows", details.decompressed_windows);
  if (details.first_adler32) {
    object.Number("adler32s", details.adler32s)
        .Text("first_adler32", AdlerDigits(*details.first_adler32))
        .Boolean("adler32_checked", false);
  }
}

}  // namespace

void AddCheckFields(JsonObject& object, const VcdiffCheck& check) {
  AddVcdiffFields(object, check.details);
}

FoundPhrases FoundWords(const VcdiffFound& found) {
  FoundPhrases phrases;
  phrases.after_length = ", target " + Count(found.details.target_bytes, "byte") +
                         UndecodedWords(found.details) + AdlerWords(found.details);
  return phrases;
}

void AddFoundFields(JsonObject& object, const VcdiffFound& found) {
  AddVcdiffFields(object, found.details);
}

std::string DamageWords(PatchFormat, const VcdiffCheck& damage) { return WhyNot(damage); }

void AddDamageFields(JsonObject&, const VcdiffCheck&) {}
