// SPDX-License-Identifier: MIT
#include "formats/record_walk.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "carve/chunk_scan.h"
#include "formats/byte_window.h"
#include "formats/format_scan.h"
#include "formats/record_breach.h"
#include "formats/record_sweep.h"
#include "formats/walk_evidence.h"

namespace {

// Judges whether a whole file is one patch, and gathers what the records after a header say of
// themselves. CheckRecords goes from cheap to costly: the header, a walk to the terminator, the
// bytes after it, and only then a sweep from every header to learn which walk is reported for that
// terminator. WalkRecords fills in the RecordsCheck that CheckRecords then refines, and
// RecordsBetween uses the same walk for a header at any offset. WalkUntilDamage has a loop of its
// own, as it must stop at records that WalkRecords merely counts.
bool StartsWith(InputBytes& file, std::string_view header) {
  if (file.Size() < header.size()) return false;
  const std::string_view head = file.Read(0, header.size());
  return head.size() == header.size() && head == header;
}

// Walks the records from the one at at on; returns at the terminator or where a record is cut
// short, having filled in the statistics.
void WalkRecords(const RecordFormat& format, ByteWindow& window, Offset at, RecordsCheck& check) {
  PatchStatistics& statistics = check.statistics;
  std::uint32_t last_offset = 0;
  for (;;) {
    std::size_t left = 0;
    const char* bytes = window.At(at, format.LongestRecord(), left);
    const RecordStep step = DecodeRecord(format, bytes, left);
    if (step.kind == StepKind::kCutShort) {
      // Set only here: at a terminator the verdict keeps its default, so callers test for
      // kCutShort and nothing else.
      check.verdict = RecordsVerdict::kCutShort;
      check.record = at;
      check.needed = step.length;
      return;
    }
    if (step.kind == StepKind::kTerminator) {
      check.terminator = at;
      return;
    }
    // The first record has none before it; last_offset is only a placeholder until then.
    if (statistics.records > 0 && GoesBelow(last_offset, step.target_offset)) {
      ++statistics.going_back;
    }
    last_offset = step.target_offset;
    // The first record sets the lowest offset outright, since the initial 0 would win every
    // comparison.
    statistics.lowest_offset = statistics.records == 0
                                   ? step.target_offset
                                   : std::min(statistics.lowest_offset, step.target_offset);
    statistics.highest_offset = std::max(statistics.highest_offset, step.target_offset);
    // Added up in 64 bits: offset 0xFFFFFFF0 with 0x20 bytes written ends at 0x100000010, where 32
    // bits would wrap to 0x10.
    statistics.written_end =
        std::max(statistics.written_end, std::uint64_t{step.target_offset} + step.written);
    statistics.empty_runs += EmptyRun(step) ? 1 : 0;
    ++statistics.records;
    statistics.run_length_records += step.run_length ? 1 : 0;
    statistics.bytes_written += step.written;
    at += step.length;
  }
}

// The header whose walk the sweep of every header in the file reports for terminator.
class ReportedAt final : public SettledSink {
 public:
  explicit ReportedAt(Offset terminator) : terminator_(terminator) {}
  void Settled(SettledTerminator&& settled) override {
    if (settled.terminator == terminator_) reported_ = settled.reported.header;
  }
  Offset reported() const { return reported_; }

 private:
  Offset terminator_;
  // Stays 0 when nothing was settled at the terminator, which CheckRecords takes the same way as
  // the file's own header at offset 0.
  Offset reported_ = 0;
};

// Walks from every header of the format in file, and returns the header reported for the
// terminator at terminator.
Offset ReportedHeader(const RecordFormat& format, InputBytes& file, InputBytes& headers,
                      Offset terminator) {
  ReportedAt reported(terminator);
  RecordSweep sweep(format, file, false, reported);
  for (Offset first = 0; first < file.Size();) {
    const std::string_view bytes = headers.Read(first, headers.WindowSize());
    // Every chunk but the last leaves its final kMarkerLookahead bytes to the next one, which
    // starts there, so a header across the border is seen whole. The window must be larger than
    // that, or first would not advance.
    const std::size_t own =
        first + bytes.size() == file.Size() ? bytes.size() : bytes.size() - kMarkerLookahead;
    const HeaderIndex found = FindFormatHeadersInChunk(bytes, own, first);
    first += own;
    found.headers.ForEach([&](HeaderAt header) {
      // Walks only move forward, so a header past the terminator cannot lead to it.
      if (FormatOf(header) == format.format && header.offset() <= terminator) {
        sweep.AddHeader(header.offset());
      }
    });
  }
  // The limit is exclusive: one more than the terminator settles the terminator itself and nothing
  // after it.
  sweep.SettleBefore(terminator + 1);
  return reported.reported();
}

}  // namespace

RecordsCheck CheckRecords(const RecordFormat& format, InputBytes& file, InputBytes& headers,
                          std::uint64_t own_tail) {
  RecordsCheck check;
  check.format = format.format;
  check.file_size = file.Size();
  if (!StartsWith(file, format.header)) return check;
  ByteWindow window(file);
  WalkRecords(format, window, format.header.size(), check);
  if (check.verdict == RecordsVerdict::kCutShort) return check;
  const std::uint64_t after = check.terminator + format.terminator.size();
  const std::uint64_t trailing = file.Size() - after;
  // Tested before the truncation size, so a tail of the patch's own that is 3 bytes long is not
  // read as one.
  const bool own = own_tail > 0 && trailing == own_tail;
  if (!own && format.format == PatchFormat::kIps && trailing == kTruncationSizeBytes) {
    const std::string_view size = file.Read(after, kTruncationSizeBytes);
    check.statistics.truncation_size = BigEndianAt(size.data(), kTruncationSizeBytes);
  } else if (!own && trailing != 0) {
    check.verdict = RecordsVerdict::kTrailingBytes;
    check.trailing = trailing;
    return check;
  }
  const Offset reported = ReportedHeader(format, file, headers, check.terminator);
  if (reported != 0) {
    check.verdict = RecordsVerdict::kRunsIntoPatch;
    check.inner_patch = reported;
    return check;
  }
  const WalkEvidence evidence{check.statistics.records, check.statistics.going_back,
                              check.statistics.empty_runs};
  check.verdict =
      NoPatcherWrites(evidence) ? RecordsVerdict::kNoPatcherWrites : RecordsVerdict::kPatch;
  return check;
}

std::optional<PatchStatistics> RecordsBetween(const RecordFormat& format, ByteWindow& window,
                                              Offset header) {
  RecordsCheck check;
  WalkRecords(format, window, header + format.header.size(), check);
  if (check.verdict == RecordsVerdict::kCutShort) return std::nullopt;
  check.statistics.terminator = check.terminator;
  return check.statistics;
}

RecordsDamage WalkUntilDamage(const RecordFormat& format, ByteWindow& window, Offset header) {
  RecordsDamage damage;
  damage.input_size = window.Size();
  std::uint64_t going_back = 0;
  std::uint32_t last_offset = 0;
  for (Offset at = header + format.header.size();;) {
    std::size_t left = 0;
    const char* bytes = window.At(at, format.LongestRecord(), left);
    const RecordStep step = DecodeRecord(format, bytes, left);
    // Set before any test, so that at names the record or terminator the walk stops at, which
    // records does not count.
    damage.at = at;
    if (step.kind == StepKind::kCutShort) {
      damage.end = RecordsEnd::kCutShort;
      damage.needed = step.length;
      return damage;
    }
    if (step.kind == StepKind::kTerminator) {
      damage.end = RecordsEnd::kTerminator;
      return damage;
    }
    if (EmptyRun(step)) {
      damage.end = RecordsEnd::kEmptyRun;
      return damage;
    }
    // One step back is let pass. With offsets 10, 5, 8, 3 the walk goes on after 5 and stops at 3,
    // with 3 records counted.
    if (damage.records > 0 && GoesBelow(last_offset, step.target_offset) && ++going_back == 2) {
      damage.end = RecordsEnd::kSecondBack;
      return damage;
    }
    last_offset = step.target_offset;
    ++damage.records;
    at += step.length;
  }
}
