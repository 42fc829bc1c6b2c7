// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_BPS_WALK_H_
#define PATCHSIEVE_FORMATS_BPS_WALK_H_

// BPS patches: the header "BPS1", the source, target and metadata sizes as variable-length
// numbers, the metadata, then actions until they have written the whole target, and last
// the footer. Each action is a number holding its length less 1 above its kind in the low 2
// bits; a target read's bytes follow it, and a copy's relative offset, a number whose low
// bit is its sign and the rest its magnitude. Offsets count from 0.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/input_bytes.h"
#include "formats/patch_footer.h"
#include "formats/walk_stop.h"

// As the low 2 bits of an action's number hold them.
enum class BpsActionKind {
  kSourceRead,  // the source's bytes at the target's own offset
  kTargetRead,  // the bytes that follow the action
  kSourceCopy,  // source bytes from the source cursor, which the offset moves first
  kTargetCopy,  // bytes written before, from the target cursor, which the offset moves first
};

inline constexpr std::string_view kBpsHeader = "BPS1";

// What a BPS patch says of itself.
struct BpsDetails {
  std::uint64_t source_size = 0;
  std::uint64_t target_size = 0;
  std::uint64_t metadata_size = 0;
  // The actions walked, by kind: indexed by BpsActionKind.
  std::array<std::uint64_t, 4> actions{};
  // As stored; only the patch's own checksum can be checked without the source.
  PatchFooter footer;

  bool operator==(const BpsDetails&) const = default;

  // The actions of every kind together.
  std::uint64_t AllActions() const { return actions[0] + actions[1] + actions[2] + actions[3]; }
};

enum class BpsVerdict {
  kPatch,
  kNoHeader,
  kNumberTooLarge,          // a size, an action or a copy's offset needs more than 64 bits
  kCutShort,                // the file ends inside a number, the metadata or a target read
  kPastTarget,              // an action writes past the target size
  kOutsideSource,           // a source read or copy reads past the end of the source
  kBeforeStart,             // a copy's offset moves its cursor before offset 0
  kTargetCopyAhead,         // a target copy starts at or past the bytes written so far
  kActionsOverrunFooter,    // the actions end fewer than 12 bytes before the end of the file
  kActionsEndBeforeFooter,  // more than 12 bytes follow the actions, and they are no patch
  kChecksumMismatch,        // the actions end at the footer, whose patch checksum differs
  kTrailingBytes,           // a footer with a matching checksum follows the actions, then more
};

// The action a walk stopped at for kPastTarget, kOutsideSource, kBeforeStart and
// kTargetCopyAhead.
struct BpsAction {
  BpsActionKind kind = BpsActionKind::kSourceRead;
  std::uint64_t length = 0;
  std::uint64_t output = 0;  // the target offset it writes at: the bytes written before it
  // Copies: their cursor before the offset moves it, and the offset.
  std::uint64_t cursor = 0;
  std::int64_t relative = 0;

  bool operator==(const BpsAction&) const = default;
};

// Where a copy reads from: its cursor moved by its offset; none when that lies before offset 0
// or past 2^64 - 1.
std::optional<std::uint64_t> CopyStart(const BpsAction& copy);

// A whole file read as a BPS patch.
struct BpsCheck {
  BpsVerdict verdict = BpsVerdict::kNoHeader;
  // The sizes once read and the actions walked before the walk stopped. The footer for
  // kPatch, kChecksumMismatch and kTrailingBytes.
  BpsDetails details;
  // kNumberTooLarge, kCutShort and the faults of an action: where the walk stopped.
  WalkStop stop;
  BpsAction action;  // the faults of an action
  // kActionsOverrunFooter, kActionsEndBeforeFooter, kChecksumMismatch and kTrailingBytes:
  // where the actions end, having written the whole target.
  std::uint64_t actions_end = 0;
  // kChecksumMismatch: what the patch's bytes give; details.footer.patch_crc is the stored.
  std::uint32_t computed_crc = 0;
  // kPatch and kTrailingBytes: just past the footer; kTrailingBytes: the bytes after it.
  std::uint64_t end = 0;
  std::uint64_t trailing = 0;
  std::uint64_t file_size = 0;

  bool operator==(const BpsCheck&) const = default;
};

// A file is a BPS patch when its actions stay inside the source and inside what the target
// holds, write exactly the target size, are followed by exactly the footer, and its own
// checksum matches.
BpsCheck CheckBps(InputBytes& file);

struct BpsFound {
  std::uint64_t end = 0;  // just past the footer
  BpsDetails details;

  bool operator==(const BpsFound&) const = default;
};

// The patch whose "BPS1" is at offset header of input: its actions up to the target size,
// when a footer with a matching patch checksum follows them. The walk reads each byte once;
// the whole-file check of the bytes found says they are a patch, with these details.
std::optional<BpsFound> FindBps(InputBytes& input, std::uint64_t header);

// The walk FindBps makes from the header at header of input, with every position counted in
// input: where it finds no patch, why not. Inside an input the footer follows the actions, so
// actions that end before more than a footer's bytes are a checksum mismatch.
BpsCheck WalkBpsAt(InputBytes& input, std::uint64_t header);
// The patch that walk found, if any.
std::optional<BpsFound> FoundIn(const BpsCheck& walk);

#endif  // PATCHSIEVE_FORMATS_BPS_WALK_H_
