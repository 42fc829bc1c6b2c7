// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_UPS_WALK_H_
#define PATCHSIEVE_FORMATS_UPS_WALK_H_

// UPS patches: the header "UPS1", the source and target sizes as variable-length numbers,
// then hunks, each a number of target bytes to leave as they are followed by XOR bytes up to
// and including a 0 byte, and last the footer. Offsets count from 0.

#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/input_bytes.h"
#include "formats/patch_footer.h"
#include "formats/walk_stop.h"

inline constexpr std::string_view kUpsHeader = "UPS1";

// What a UPS patch says of itself.
struct UpsDetails {
  std::uint64_t source_size = 0;
  std::uint64_t target_size = 0;
  std::uint64_t hunks = 0;
  std::uint64_t xor_bytes = 0;  // the hunks' XOR bytes, their closing 0s left out
  // As stored; only the patch's own checksum can be checked without the source.
  PatchFooter footer;

  bool operator==(const UpsDetails&) const = default;
};

enum class UpsVerdict {
  kPatch,
  kNoHeader,
  kNumberTooLarge,      // a size or a hunk's skip needs more than 64 bits
  kCutShort,            // the file ends inside a size, a skip or a hunk's XOR bytes
  kPastLargerSize,      // a hunk's XOR bytes reach past the larger of the two sizes
  kHunksOverrunFooter,  // the hunks end fewer than 12 bytes before the end of the file
  kChecksumMismatch,    // the hunks end at the footer, whose patch checksum differs
  kTrailingBytes,       // a patch ends at a hunk boundary before the file does
};

// The hunk a walk stopped at for kPastLargerSize. Its XOR bytes would start at target offset
// output + skip: past the larger size, or with fewer bytes before it than the hunk has.
struct UpsHunk {
  // The target offset the hunk starts at, just past the previous hunk's closing 0; 2^64 - 1
  // should that 0 itself fall there.
  std::uint64_t output = 0;
  std::uint64_t skip = 0;

  bool operator==(const UpsHunk&) const = default;
};

// A whole file read as a UPS patch.
struct UpsCheck {
  UpsVerdict verdict = UpsVerdict::kNoHeader;
  // The sizes once read and the hunks walked before the walk stopped. The footer for
  // kPatch and kChecksumMismatch; for kTrailingBytes all of it is the patch's that ends first.
  UpsDetails details;
  // kNumberTooLarge, kCutShort, kPastLargerSize: where the walk stopped.
  WalkStop stop;
  UpsHunk hunk;  // kPastLargerSize
  // kHunksOverrunFooter and kChecksumMismatch: where the hunks end. kHunksOverrunFooter:
  // fewer than 12 bytes follow; kChecksumMismatch: the footer starts there.
  std::uint64_t hunks_end = 0;
  // kChecksumMismatch: what the patch's bytes give; details.footer.patch_crc is the stored.
  std::uint32_t computed_crc = 0;
  // kPatch and kTrailingBytes: just past the patch's footer; kTrailingBytes: the bytes after.
  std::uint64_t end = 0;
  std::uint64_t trailing = 0;
  std::uint64_t file_size = 0;

  bool operator==(const UpsCheck&) const = default;
};

// A file is a UPS patch when its hunks end exactly where its last 12 bytes begin, every
// hunk's XOR bytes lie within the larger of the two sizes (the closing 0 may fall one past
// it) and its own checksum matches. Should the walk meet a hunk boundary before that whose
// next 12 bytes are a footer with a matching checksum, and the file not be a patch, the
// verdict is kTrailingBytes for the patch ending there.
UpsCheck CheckUps(InputBytes& file);

struct UpsFound {
  std::uint64_t end = 0;  // just past the footer
  UpsDetails details;

  bool operator==(const UpsFound&) const = default;
};

// The patch whose "UPS1" is at offset header of input: its hunks up to the first boundary
// whose next 12 bytes are a footer with a matching patch checksum. The walk reads each byte
// once; the whole-file check of the bytes found says they are a patch, with these details.
std::optional<UpsFound> FindUps(InputBytes& input, std::uint64_t header);

// The walk FindUps makes from the header at header of input, with every position counted in
// input: where it finds no patch, why not.
UpsCheck WalkUpsAt(InputBytes& input, std::uint64_t header);
// The patch that walk found, if any.
std::optional<UpsFound> FoundIn(const UpsCheck& walk);

#endif  // PATCHSIEVE_FORMATS_UPS_WALK_H_
