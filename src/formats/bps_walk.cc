// SPDX-License-Identifier: MIT
#include "formats/bps_walk.h"

#include <limits>

#include "formats/byte_reader.h"
#include "formats/patch_numbers.h"

namespace {

// The target bytes written, the source and target cursors the copies move, and the actions
// walked.
struct Cursors {
  std::uint64_t output = 0;
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::uint64_t actions = 0;
};

// The low bit is the sign and the rest the magnitude: 6 gives 3, 7 gives -3, and both 0 and 1 give
// 0. The shift leaves a magnitude below 2^63, so neither the cast nor the negation can overflow.
std::int64_t SignedOffset(std::uint64_t number) {
  const auto magnitude = static_cast<std::int64_t>(number >> 1);
  return (number & 1u) != 0 ? -magnitude : magnitude;
}

// Walks the action at the reader's offset; false, with the verdict set, when it is not one.
bool WalkAction(ByteReader& reader, Cursors& at, BpsCheck& check) {
  BpsDetails& details = check.details;
  const std::uint64_t start = reader.Offset();
  // The stop starts out naming the action's own number. Target reads and copies repoint it once
  // that number is read, so a fault reports the part where the walk really stopped.
  WalkStop stop = {PatchPart::kActionWord, at.actions, start, start, std::nullopt};
  const VarintRead word = reader.NextVarint();
  if (word.status != VarintStatus::kRead) {
    NumberFault(word, stop, check);
    return false;
  }
  BpsAction action;
  action.kind = static_cast<BpsActionKind>(word.value & 3u);
  // A word of 13 is kind 1, a target read, with length (13 >> 2) + 1 = 4. The length is at least
  // 1, so every accepted action moves the output on and the loop in Walk must end.
  action.length = (word.value >> 2) + 1;
  action.output = at.output;
  const auto fault = [&](BpsVerdict verdict) {
    check.verdict = verdict;
    check.stop = stop;
    check.action = action;
    return false;
  };
  // Walk calls this only while output is below the target size, and this test keeps output from
  // passing it, so the subtraction cannot wrap. Adding the length to output instead could
  // overflow.
  if (action.length > details.target_size - at.output) return fault(BpsVerdict::kPastTarget);
  switch (action.kind) {
    case BpsActionKind::kSourceRead:
      // The target may be longer than the source, so output can already lie past the source's end;
      // the first test keeps the subtraction from wrapping. With a source of 10 bytes and output
      // at 8, a length of 3 exceeds the 2 left.
      if (at.output > details.source_size || action.length > details.source_size - at.output) {
        return fault(BpsVerdict::kOutsideSource);
      }
      break;
    case BpsActionKind::kTargetRead:
      stop.part = PatchPart::kActionData;
      stop.at = reader.Offset();
      stop.needed = action.length;
      if (!reader.Skip(action.length)) {
        check.verdict = BpsVerdict::kCutShort;
        check.stop = stop;
        return false;
      }
      break;
    case BpsActionKind::kSourceCopy:
    case BpsActionKind::kTargetCopy: {
      stop.part = PatchPart::kCopyOffset;
      stop.at = reader.Offset();
      const VarintRead offset = reader.NextVarint();
      if (offset.status != VarintStatus::kRead) {
        NumberFault(offset, stop, check);
        return false;
      }
      const bool source = action.kind == BpsActionKind::kSourceCopy;
      // Source and target copies each keep a cursor of their own from one action to the next. The
      // reference lets the code below move the right one, while action.cursor keeps its value from
      // before the move.
      std::uint64_t& cursor = source ? at.source : at.target;
      action.cursor = cursor;
      action.relative = SignedOffset(offset.value);
      const std::optional<std::uint64_t> start = CopyStart(action);
      if (!start) {
        // CopyStart returns nothing both for a start below 0 and for one past 64 bits; the sign of
        // the offset tells which it was.
        if (action.relative < 0) return fault(BpsVerdict::kBeforeStart);
        return fault(source ? BpsVerdict::kOutsideSource : BpsVerdict::kTargetCopyAhead);
      }
      const std::uint64_t from = *start;
      if (source && (from > details.source_size || action.length > details.source_size - from)) {
        return fault(BpsVerdict::kOutsideSource);
      }
      // A target copy may run on into the bytes it writes, as encoders use it for runs.
      if (!source && from >= at.output) return fault(BpsVerdict::kTargetCopyAhead);
      // The next copy of this kind counts its offset from the end of this one: a cursor of 100, an
      // offset of -20 and a length of 8 read from 80 and leave the cursor at 88. The checks above
      // keep the sum within the source or target size.
      cursor = from + action.length;
      break;
    }
  }
  // Reached only when the action passed every check, so the counts cover whole actions and leave
  // out the one a walk stops at.
  at.output += action.length;
  ++at.actions;
  ++details.actions[static_cast<std::size_t>(action.kind)];
  return true;
}

// The walk from a header up to the input's end, which it takes for the file's. mismatch: for
// kActionsEndBeforeFooter, the footer read after the actions.
BpsCheck Walk(InputBytes& input, std::uint64_t header, FooterRead& mismatch) {
  BpsCheck check;
  check.file_size = input.Size();
  // ByteReader must not start past the input's size. The verdict is still kNoHeader here, its
  // starting value.
  if (header > input.Size()) return check;
  // The CRC starts at the header, not at the input's start, so a patch inside a larger input gets
  // the checksum of its own bytes.
  ByteReader reader(input, header, ReaderCrc::kOn);
  if (reader.Peek(kBpsHeader.size()) != kBpsHeader) return check;
  reader.Skip(kBpsHeader.size());
  BpsDetails& details = check.details;
  if (!ReadSize(reader, PatchPart::kSourceSize, details.source_size, check) ||
      !ReadSize(reader, PatchPart::kTargetSize, details.target_size, check) ||
      !ReadSize(reader, PatchPart::kMetadataSize, details.metadata_size, check)) {
    return check;
  }
  const std::uint64_t metadata = reader.Offset();
  if (!reader.Skip(details.metadata_size)) {
    check.verdict = BpsVerdict::kCutShort;
    check.stop = {PatchPart::kMetadata, 0, metadata, metadata, details.metadata_size};
    return check;
  }
  Cursors at;
  // No count of actions is stored; reaching the target size is what ends them. A target size of 0
  // goes straight on to the footer.
  while (at.output < details.target_size) {
    if (!WalkAction(reader, at, check)) return check;
  }
  check.actions_end = reader.Offset();
  const std::optional<FooterRead> footer = ReadFooter(reader);
  if (!footer) {
    check.verdict = BpsVerdict::kActionsOverrunFooter;
    return check;
  }
  const bool matches = footer->computed_crc == footer->footer.patch_crc;
  const std::uint64_t after = reader.Left() - kFooterBytes;
  // The footer is kept only where its place is certain: at the input's very end, or where its
  // checksum matches. Otherwise it goes to the caller through mismatch.
  if (after == 0 || matches) details.footer = footer->footer;
  if (matches) check.end = check.actions_end + kFooterBytes;
  if (after == 0) {
    check.verdict = matches ? BpsVerdict::kPatch : BpsVerdict::kChecksumMismatch;
    if (!matches) check.computed_crc = footer->computed_crc;
  } else {
    check.verdict = matches ? BpsVerdict::kTrailingBytes : BpsVerdict::kActionsEndBeforeFooter;
    if (matches) check.trailing = after;
    if (!matches) mismatch = *footer;
  }
  return check;
}

}  // namespace

std::optional<std::uint64_t> CopyStart(const BpsAction& copy) {
  // The magnitude is below 2^63, so that it and its negation fit.
  if (copy.relative < 0) {
    const auto back = static_cast<std::uint64_t>(-copy.relative);
    // Comparing first keeps the unsigned subtraction from wrapping: from a cursor of 5, an offset
    // of -5 starts at 0 and one of -6 has no start.
    if (back > copy.cursor) return std::nullopt;
    return copy.cursor - back;
  }
  const auto ahead = static_cast<std::uint64_t>(copy.relative);
  if (ahead > std::numeric_limits<std::uint64_t>::max() - copy.cursor) return std::nullopt;
  return copy.cursor + ahead;
}

BpsCheck CheckBps(InputBytes& file) {
  FooterRead unused;
  return Walk(file, 0, unused);
}

std::optional<BpsFound> FindBps(InputBytes& input, std::uint64_t header) {
  return FoundIn(WalkBpsAt(input, header));
}

// Trailing bytes count as found, since a patch inside a larger input usually has data after it.
// Both verdicts need a matching checksum, so walk.end is set.
std::optional<BpsFound> FoundIn(const BpsCheck& walk) {
  if (walk.verdict != BpsVerdict::kPatch && walk.verdict != BpsVerdict::kTrailingBytes) {
    return std::nullopt;
  }
  return BpsFound{walk.end, walk.details};
}

BpsCheck WalkBpsAt(InputBytes& input, std::uint64_t header) {
  FooterRead footer;
  BpsCheck walk = Walk(input, header, footer);
  if (walk.verdict == BpsVerdict::kActionsEndBeforeFooter) {
    walk.verdict = BpsVerdict::kChecksumMismatch;
    walk.details.footer = footer.footer;
    walk.computed_crc = footer.computed_crc;
  }
  return walk;
}
