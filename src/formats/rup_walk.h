// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_RUP_WALK_H_
#define PATCHSIEVE_FORMATS_RUP_WALK_H_

// RUP patches (NINJA 2.0): a header of 2,048 bytes, "NINJA2", an encoding byte and eight text
// fields of fixed sizes, then commands, each a byte: 0x01 opens a file (its name, type, source
// and target sizes, both MD5 sums and, where the sizes differ, the bytes one has past the
// other), 0x02 is an XOR record of the open file (an offset, a length and that many bytes to
// XOR there), 0x00 ends the patch. Every number is a byte holding how many bytes follow, then
// those bytes, least significant first. Offsets count from 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/copy_check.h"
#include "formats/input_bytes.h"

inline constexpr std::string_view kRupHeader = "NINJA2";
inline constexpr std::uint64_t kRupHeaderBytes = 2048;
// Details keep the first few files, and of each name its first bytes, so that a walk holds
// little whatever the patch says.
inline constexpr std::size_t kRupFilesKept = 4;
inline constexpr std::size_t kRupNameKept = 256;

// The header's text fields, with the blanks and NULs around them left out.
struct RupInfo {
  unsigned encoding = 0;  // 0: the system's code page, 1: UTF-8
  std::string author;
  std::string version;
  std::string title;
  std::string genre;
  std::string language;
  std::string date;  // YYYYMMDD
  std::string website;
  std::string description;

  bool operator==(const RupInfo&) const = default;
};

using Md5Sum = std::array<unsigned char, 16>;

// A file the patch opens; the sums as stored, as they cannot be checked without the files.
struct RupFile {
  std::string name;  // its first kRupNameKept bytes; empty for a patch of a single file
  std::uint64_t name_size = 0;
  unsigned type = 0;  // the byte saying what kind of file it is
  std::uint64_t source_size = 0;
  std::uint64_t target_size = 0;
  Md5Sum source_md5{};
  Md5Sum target_md5{};
  std::uint64_t overflow_size = 0;  // the bytes one size has past the other
  std::uint64_t xor_records = 0;

  bool operator==(const RupFile&) const = default;
};

// What a RUP patch says of itself.
struct RupDetails {
  RupInfo info;
  std::uint64_t files = 0;
  std::vector<RupFile> first_files;  // the first kRupFilesKept of them
  std::uint64_t xor_records = 0;
  std::uint64_t xor_bytes = 0;
  std::uint64_t bytes_changed = 0;  // the XOR bytes that are not 0

  bool operator==(const RupDetails&) const = default;
};

enum class RupVerdict {
  kPatch,
  kNoHeader,
  kUnknownEncoding,    // the encoding byte is neither 0 nor 1
  kCutShort,           // the input ends inside the header or a command, or before 0x00
  kNumberTooLarge,     // a number's value needs more than 64 bits
  kUnknownCommand,     // a command byte other than 0x00, 0x01 and 0x02
  kOverflowMagic,      // the byte before the overflow is not "M" (source larger) or "A"
  kOverflowLength,     // the overflow's length is not the difference of the two sizes
  kXorBeforeFile,      // an XOR record before any file is open
  kEmptyXor,           // an XOR record of no bytes
  kXorOutOfOrder,      // an XOR record starts before the previous one of its file ends
  kXorPastLargerSize,  // an XOR record reaches past the larger of its file's two sizes
  kNoFiles,            // the patch ends before it opens a file
  kTrailingBytes,      // a patch ends before the file does
};

// The part of a patch a walk was reading.
enum class RupPart {
  kHeader,
  kCommand,
  kNameLength,
  kName,
  kFileType,
  kSourceSize,
  kTargetSize,
  kSourceMd5,
  kTargetMd5,
  kOverflowMagic,
  kOverflowLength,
  kOverflow,
  kXorOffset,
  kXorLength,
  kXorData,
};

// Where a walk stopped.
struct RupStop {
  RupPart part = RupPart::kHeader;
  // The command, from 0 and the offset of its command byte; the header's own offset for it.
  std::uint64_t command = 0;
  std::uint64_t start = 0;
  // Where the part starts; for a number too large, its first byte past 64 bits; for the
  // encoding, the encoding byte.
  std::uint64_t at = 0;
  // For a part cut short: the bytes it needs from at, where its length is known.
  std::optional<std::uint64_t> needed;

  bool operator==(const RupStop&) const = default;
};

// The numbers at fault. kEmptyXor, kXorOutOfOrder and kXorPastLargerSize: the record's
// offset and length (0 while unread), limit the previous record's end or the larger size.
// kOverflowLength: offset the smaller size, length the one stored, limit the difference.
struct RupRecord {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t limit = 0;

  bool operator==(const RupRecord&) const = default;
};

// A whole file read as a RUP patch.
struct RupCheck {
  RupVerdict verdict = RupVerdict::kNoHeader;
  // What was read before the walk stopped: whole files and records only. For kTrailingBytes
  // the patch's that ends first.
  RupDetails details;
  RupStop stop;  // every verdict but kPatch, kNoHeader and kTrailingBytes
  RupRecord record;
  // kUnknownEncoding, kUnknownCommand, kOverflowMagic: the byte at fault.
  unsigned byte = 0;
  // kPatch and kTrailingBytes: just past the 0x00 command; kTrailingBytes: the bytes after.
  std::uint64_t end = 0;
  std::uint64_t trailing = 0;
  std::uint64_t file_size = 0;

  bool operator==(const RupCheck&) const = default;
};

// A file is a RUP patch when its commands end with 0x00 at its last byte, after at least one
// file was opened, every XOR record of a file starting at or past the end of the one before
// it and lying within the larger of the file's sizes.
RupCheck CheckRup(InputBytes& file);

// The walk from the "NINJA2" at offset header of input, up to its 0x00 command, with every
// position counted in input. It reads each byte once.
RupCheck WalkRupAt(InputBytes& input, std::uint64_t header);

struct RupFound {
  std::uint64_t end = 0;  // just past the 0x00 command
  RupDetails details;

  bool operator==(const RupFound&) const = default;
};

// The patch that walk found, if any.
std::optional<RupFound> FoundIn(const RupCheck& walk);

// The check of a copy of the patch found with its header at start: the same commands walked
// again, ending at the same offset with the same details.
std::unique_ptr<CopyCheck> RupCopyCheck(const RupFound& found, std::uint64_t start);

#endif  // PATCHSIEVE_FORMATS_RUP_WALK_H_
