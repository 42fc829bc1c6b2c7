// SPDX-License-Identifier: MIT
#include "formats/ups_walk.h"

#include <algorithm>
#include <limits>

#include "formats/byte_reader.h"
#include "formats/patch_numbers.h"

namespace {

// Where the next hunk's target bytes start.
struct Output {
  std::uint64_t offset = 0;
  // The previous hunk's closing 0 fell on the larger size, so that no hunk may follow; then
  // offset, which would be one past it, stops at 2^64 - 1 should it not fit.
  bool past_larger = false;
};

// Walks the hunk at the reader's offset; false, with the verdict set, when it is not one.
bool WalkHunk(ByteReader& reader, std::uint64_t larger, Output& output, UpsCheck& check) {
  UpsDetails& details = check.details;
  WalkStop stop = {PatchPart::kHunkSkip, details.hunks, reader.Offset(), reader.Offset(),
                   std::nullopt};
  const VarintRead skip = reader.NextVarint();
  if (skip.status != VarintStatus::kRead) {
    NumberFault(skip, stop, check);
    return false;
  }
  const auto past_larger = [&] {
    check.verdict = UpsVerdict::kPastLargerSize;
    check.stop = stop;
    check.hunk = {output.offset, skip.value};
    return false;
  };
  if (output.past_larger || skip.value > larger - output.offset) return past_larger();
  stop.part = PatchPart::kHunkData;
  stop.at = reader.Offset();
  const std::uint64_t data = output.offset + skip.value;
  const ZeroScanResult scan = reader.SkipThroughZero(larger - data);
  if (scan.scan == ZeroScan::kTooMany) return past_larger();
  if (scan.scan == ZeroScan::kEnd) {
    check.verdict = UpsVerdict::kCutShort;
    check.stop = stop;
    return false;
  }
  const std::uint64_t zero = data + scan.before;
  output.past_larger = zero == larger;
  output.offset = zero == std::numeric_limits<std::uint64_t>::max() ? zero : zero + 1;
  ++details.hunks;
  details.xor_bytes += scan.before;
  return true;
}

// Where a walk ends: at the file's last 12 bytes, or at the first footer that matches.
enum class WalkEnd { kFileEnd, kFirstFooter };

UpsCheck Walk(InputBytes& input, std::uint64_t header, WalkEnd end) {
  UpsCheck check;
  check.file_size = input.Size();
  if (header > input.Size()) return check;
  ByteReader reader(input, header, ReaderCrc::kOn);
  if (reader.Peek(kUpsHeader.size()) != kUpsHeader) return check;
  reader.Skip(kUpsHeader.size());
  UpsDetails& details = check.details;
  if (!ReadSize(reader, PatchPart::kSourceSize, details.source_size, check) ||
      !ReadSize(reader, PatchPart::kTargetSize, details.target_size, check)) {
    return check;
  }
  const std::uint64_t larger = std::max(details.source_size, details.target_size);
  Output output;
  std::optional<UpsCheck> first;  // kFileEnd: the patch that ends at the first matching footer
  for (;;) {
    const std::uint64_t boundary = reader.Offset();
    const std::optional<FooterRead> footer = ReadFooter(reader);
    const bool matches = footer && footer->computed_crc == footer->footer.patch_crc;
    const bool at_file_end = end == WalkEnd::kFileEnd && reader.Left() <= kFooterBytes;
    if (matches && (end == WalkEnd::kFirstFooter || at_file_end)) {
      check.verdict = UpsVerdict::kPatch;
      details.footer = footer->footer;
      check.end = boundary + kFooterBytes;
      return check;
    }
    if (at_file_end || !footer) {
      if (first) return *first;
      check.hunks_end = boundary;
      check.verdict = UpsVerdict::kHunksOverrunFooter;
      if (footer) {
        check.verdict = UpsVerdict::kChecksumMismatch;
        check.details.footer = footer->footer;
        check.computed_crc = footer->computed_crc;
      }
      return check;
    }
    if (matches && !first) {
      first = check;
      first->verdict = UpsVerdict::kTrailingBytes;
      first->details.footer = footer->footer;
      first->end = boundary + kFooterBytes;
      first->trailing = reader.Left() - kFooterBytes;
    }
    if (!WalkHunk(reader, larger, output, check)) return first ? *first : check;
  }
}

}  // namespace

UpsCheck CheckUps(InputBytes& file) { return Walk(file, 0, WalkEnd::kFileEnd); }

std::optional<UpsFound> FindUps(InputBytes& input, std::uint64_t header) {
  return FoundIn(WalkUpsAt(input, header));
}

std::optional<UpsFound> FoundIn(const UpsCheck& walk) {
  if (walk.verdict != UpsVerdict::kPatch) return std::nullopt;
  return UpsFound{walk.end, walk.details};
}

UpsCheck WalkUpsAt(InputBytes& input, std::uint64_t header) {
  return Walk(input, header, WalkEnd::kFirstFooter);
}
