// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_VCDIFF_WALK_H_
#define PATCHSIEVE_FORMATS_VCDIFF_WALK_H_

// VCDIFF patches (RFC 3284, with the bits xdelta3 adds): the header 0xD6 0xC3 0xC4 0x00, a
// header indicator and what it announces (a secondary compressor's id, a custom code table,
// application data), then windows up to the end with no count and no terminator. A window
// names its source segment, the length of its delta encoding, and in that encoding the
// target window's size, the delta indicator, the lengths of its data, instructions and
// addresses sections, xdelta3's Adler-32 of the target window where the window says so, and
// the three sections. Numbers are base 128, most significant group first. Offsets count
// from 0.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "formats/copy_check.h"
#include "formats/input_bytes.h"
#include "formats/vcdiff_code_table.h"
#include "formats/vcdiff_lzma.h"

inline constexpr std::string_view kVcdiffHeader{"\xD6\xC3\xC4\x00", 4};

// The header indicator's bits.
inline constexpr unsigned kVcdSecondary = 0x01;  // a secondary compressor's id follows
inline constexpr unsigned kVcdCodeTable = 0x02;  // a custom code table follows
inline constexpr unsigned kVcdAppHeader = 0x04;  // application data follow (xdelta3)
// The window indicator's bits.
inline constexpr unsigned kVcdSource = 0x01;   // the segment lies in the source
inline constexpr unsigned kVcdTarget = 0x02;   // the segment lies in the target written before
inline constexpr unsigned kVcdAdler32 = 0x04;  // the target window's Adler-32 (xdelta3)
// The delta indicator's bits: which sections the secondary compressor compressed.
inline constexpr unsigned kVcdDataCompressed = 0x01;
inline constexpr unsigned kVcdInstructionsCompressed = 0x02;
inline constexpr unsigned kVcdAddressesCompressed = 0x04;

// The secondary compressors' ids as xdelta3 numbers them.
inline constexpr std::uint8_t kVcdiffDjw = 1;
inline constexpr std::uint8_t kVcdiffLzma = 2;
inline constexpr std::uint8_t kVcdiffFgk = 16;

// Why some windows' instructions were not decoded.
enum class VcdiffUndecoded {
  kNone,
  kCompressedSections,  // a secondary compressor this build does not decode compressed sections
  kLzmaMemory,          // their LZMA streams need more than kLzmaMemoryLimit to decode
};

// What a VCDIFF patch says of itself: its header and the windows walked.
struct VcdiffDetails {
  std::uint8_t header_indicator = 0;
  std::optional<std::uint8_t> secondary_id = std::nullopt;
  std::optional<std::uint64_t> code_table_length = std::nullopt;  // a custom code table's bytes
  // The cache sizes the code table gives, and how many of its codes differ from the default's.
  std::uint8_t near_cache = 4;
  std::uint8_t same_cache = 3;
  std::uint64_t changed_codes = 0;
  std::optional<std::uint64_t> app_data_length = std::nullopt;
  std::uint64_t windows = 0;
  std::uint64_t target_bytes = 0;     // the target windows' sizes together
  std::uint64_t largest_segment = 0;  // the largest source segment a window names
  std::uint64_t target_segments = 0;  // windows whose segment lies in the target written before
  // As stored: each covers a target window, which the patch alone cannot give.
  std::uint64_t adler32s = 0;
  std::optional<std::uint32_t> first_adler32 = std::nullopt;
  // The decoded windows' instructions.
  std::uint64_t adds = 0;
  std::uint64_t runs = 0;
  std::uint64_t copies = 0;
  std::uint64_t undecoded_windows = 0;
  std::uint64_t decompressed_windows = 0;  // windows whose compressed sections were decoded
  VcdiffUndecoded undecoded = VcdiffUndecoded::kNone;

  bool operator==(const VcdiffDetails&) const = default;
};

enum class VcdiffVerdict {
  kPatch,
  kNoHeader,
  kBadHeaderIndicator,      // the header indicator has bits other than the three known
  kNumberTooLarge,          // a number needs more than 64 bits
  kCutShort,                // the file ends inside the header or a window
  kNoWindows,               // the header is followed by no window
  kBadWindowIndicator,      // unknown bits, or the segment both in the source and the target
  kSegmentPastTarget,       // a segment in the target reaches past the target written before
  kDeltaLengthMismatch,     // the delta encoding's parts do not fill its length exactly
  kBadDeltaIndicator,       // the delta indicator has bits other than the three sections'
  kCompressedNoCompressor,  // sections marked compressed, but the header names no compressor
  kWindowTooLarge,          // a segment's end, its window's addresses or all targets pass 2^64 - 1
  kInstructionCutShort,     // the instructions section ends inside an instruction's size
  kAddressCutShort,         // the addresses section ends inside a copy's address
  kDataOverrun,             // an add or a run takes bytes past the end of the data section
  kPastTargetWindow,        // an instruction writes past the target window's size
  kCopyOutside,             // a copy starts outside the segment and the target written so far
  kTargetWindowShort,       // the instructions write less than the target window's size
  kSectionsLeftOver,        // the instructions leave data or addresses unused
  kTrailingBytes,           // windows end, then bytes follow that do not start a window
  kBadCodeTable,            // the header's code table does not decode or is no table
  // A compressed section's stream does not decode:
  kStreamCorrupt,       // damaged, or no .xz stream
  kStreamCutShort,      // the section ends inside its size or its stream
  kStreamEndsEarly,     // bytes of the section follow the stream's end
  kStreamSizeMismatch,  // it decompresses to more or fewer bytes than the section states
};

// The part of a patch a walk was reading.
enum class VcdiffPart {
  kHeaderIndicator,
  kSecondaryId,
  kCodeTableLength,
  kCodeTable,
  kAppDataLength,
  kAppData,
  kWindowIndicator,
  kSegmentSize,
  kSegmentPosition,
  kDeltaLength,
  kDeltaEncoding,  // the bytes the delta encoding's length covers
  kTargetSize,
  kDeltaIndicator,
  kDataLength,
  kInstructionsLength,
  kAddressesLength,
  kAdler32,
  kSections,  // the data, instructions and addresses sections together
  kInstruction,
  kInstructionSize,
  kAddress,
  // A compressed section's decompressed size and its stream, which follows the size.
  kDataSize,
  kDataStream,
  kInstructionsSize,
  kInstructionsStream,
  kAddressesSize,
  kAddressesStream,
};

struct VcdiffStop {
  VcdiffPart part = VcdiffPart::kHeaderIndicator;
  // The window, counted from 1 (0 in the file's header), and the offset of its indicator.
  std::uint64_t window = 0;
  std::uint64_t window_start = 0;
  // Where the part starts; for a number too large, the byte at which it overflows 64 bits.
  std::uint64_t at = 0;
  // For a part cut short whose length is known: the bytes it needs from at.
  std::optional<std::uint64_t> needed;
  // For an instruction's fault in a compressed section: where in its decompressed bytes, at
  // being where its stream starts.
  std::optional<std::uint64_t> decompressed_at = std::nullopt;

  bool operator==(const VcdiffStop&) const = default;
};

// The instruction a decode stopped at.
struct VcdiffInstruction {
  VcdiffInstructionType type = VcdiffInstructionType::kNoop;
  std::uint8_t code = 0;  // its index in the code table
  std::uint8_t mode = 0;  // a copy's address mode
  std::uint64_t size = 0;
  std::uint64_t written = 0;  // the target window's bytes written before it
  // A copy's: the segment's size plus written, which its address must lie below, and that
  // address, none where it falls before 0 or past 2^64 - 1.
  std::uint64_t here = 0;
  std::optional<std::uint64_t> address;

  bool operator==(const VcdiffInstruction&) const = default;
};

// A compressed section whose stream does not decode.
struct VcdiffStream {
  std::uint64_t stated = 0;  // the decompressed size the section states
  // kStreamSizeMismatch and kStreamEndsEarly: what the stream decompressed to, at most
  // stated + 1; kStreamEndsEarly: the section's bytes after the stream's end.
  std::uint64_t decompressed = 0;
  std::uint64_t left = 0;
  std::uint64_t section_end = 0;  // where the section ends, but for a size past 64 bits

  bool operator==(const VcdiffStream&) const = default;
};

// A whole file read as a VCDIFF patch.
struct VcdiffCheck {
  VcdiffVerdict verdict = VcdiffVerdict::kNoHeader;
  // The header once read and the windows that parsed before the walk stopped.
  VcdiffDetails details;
  VcdiffStop stop;                // where the walk stopped, for any verdict but kPatch
  VcdiffInstruction instruction;  // the faults of an instruction
  VcdiffStream stream;            // the faults of a compressed section's stream
  VcdiffTableStop table;          // kBadCodeTable: why, where in the code table data
  // Where windows parsed: just past the last; the bytes after it, where a window fails.
  std::uint64_t end = 0;
  std::uint64_t trailing = 0;
  // kPatch and kTrailingBytes: the CRC-32 of the patch's bytes, for the check of a copy.
  std::uint32_t patch_crc = 0;
  std::uint64_t file_size = 0;

  bool operator==(const VcdiffCheck&) const = default;
};

// A file is a VCDIFF patch when its windows parse up to its end and, where their sections
// are plain or compressed by LZMA (in a build with liblzma), their compressed sections decode
// and their instructions, in the default code table or the patch's own, write
// exactly each target window with every copy inside the segment and the target written so
// far. Where bytes after some windows do not start a window, the verdict is kTrailingBytes;
// where a window fails otherwise, its fault, with end and trailing for the windows before it.
VcdiffCheck CheckVcdiff(InputBytes& file);

struct VcdiffFound {
  std::uint64_t end = 0;  // just past the last window
  VcdiffDetails details;
  std::uint32_t patch_crc = 0;

  bool operator==(const VcdiffFound&) const = default;
};

// The walk from the header at header of input, with every position counted in input: its
// windows while each parses, up to and including the first whose target window's size
// differs from the first window's (xdelta3 makes all windows but the last the same size).
// kPatch when one window or more parse; otherwise why not.
VcdiffCheck WalkVcdiffAt(InputBytes& input, std::uint64_t header);
// The patch that walk found, if any.
std::optional<VcdiffFound> FoundIn(const VcdiffCheck& walk);

// The check of a copy of the patch found from the header at start: the same length, and the
// same CRC-32 of its bytes, so the same windows and details.
std::unique_ptr<CopyCheck> VcdiffCopyCheck(const VcdiffFound& found, std::uint64_t start);

#endif  // PATCHSIEVE_FORMATS_VCDIFF_WALK_H_
