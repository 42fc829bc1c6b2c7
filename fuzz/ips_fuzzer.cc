// SPDX-License-Identifier: MIT
// Differential fuzzer for the IPS record walkers: the sweep of every walk at once must agree
// with a plain walk of the bytes from each header, settle each terminator once and report for
// it the walk the rule picks; the whole-file check must agree with the sweep; and a reported
// patch's bytes must hold as they stream past.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "carve/marker_scan.h"
#include "formats/format_scan.h"
#include "formats/format_table.h"
#include "formats/input_bytes.h"
#include "formats/record_format.h"
#include "formats/record_stream_check.h"
#include "formats/record_sweep.h"
#include "formats/record_walk.h"
#include "formats/sweep_parts.h"
#include "formats/walk_evidence.h"
#include "reference_sweep.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "ips_fuzzer: %s\n", what);
  std::abort();
}

// Bytes in memory, handed out through the smallest windows, each a copy of its own.
class Bytes final : public InputBytes {
 public:
  explicit Bytes(std::string_view bytes, std::size_t window) : bytes_(bytes), window_(window) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t WindowSize() const override { return window_; }
  std::string_view Read(std::uint64_t offset, std::size_t length) override {
    copy_.assign(bytes_.substr(offset, std::min(length, window_)));
    return copy_;
  }

 private:
  std::string_view bytes_;
  std::size_t window_;
  std::string copy_;
};

class Settlements final : public SettledSink {
 public:
  void Settled(SettledTerminator&& settled) override {
    Require(by_terminator.count(settled.terminator) == 0, "a terminator settled twice");
    by_terminator[settled.terminator] = std::move(settled);
  }
  void Unended(UnendedWalks&& walks) override {
    Require(by_end.count(walks.end) == 0, "walks ended unsettled twice at one record");
    by_end[walks.end] = walks;
  }
  std::map<Offset, SettledTerminator> by_terminator;
  std::map<Offset, UnendedWalks> by_end;
};

// The sweep of headers, through the smallest windows, as --find makes it: with --all, every
// walk kept; without, walks dropped at their first run-length record of count 0.
void SweepAll(const RecordFormat& format, std::string_view image,
              const std::vector<Offset>& headers, Settlements& settlements, bool all = true) {
  Bytes bytes(image, kMinInputWindow);
  RecordSweep sweep(format, bytes, all, settlements);
  sweep.DropWalksWithEmptyRuns();
  if (const auto last = ReferenceLastTerminator(format, image)) sweep.SetLastTerminator(*last);
  for (Offset header : headers) sweep.AddHeader(header);
  sweep.Finish();
}

template <typename T>
std::vector<T> Values(const std::map<Offset, T>& by_offset) {
  std::vector<T> values;
  values.reserve(by_offset.size());
  for (const auto& [offset, value] : by_offset) values.push_back(value);
  return values;
}

// Without --all, the walks kept are those the whole sweep reports with no run-length record of
// count 0, each as it reports them.
void FuzzDropped(const RecordFormat& format, std::string_view image,
                 const std::vector<Offset>& headers, const Settlements& whole) {
  Settlements kept;
  SweepAll(format, image, headers, kept, false);
  std::vector<RecordWalk> expected;
  for (const auto& [terminator, settled] : whole.by_terminator) {
    if (settled.reported.evidence.empty_runs == 0) expected.push_back(settled.reported);
  }
  std::vector<RecordWalk> got;
  for (const auto& [terminator, settled] : kept.by_terminator) got.push_back(settled.reported);
  Require(got == expected, "dropping walks with empty runs changed another walk");
}

// The headers swept in parts, as --find sweeps them on several threads: combined, what the
// parts settle is what the sweep of all of them settles.
void FuzzParts(const RecordFormat& format, std::string_view image,
               const std::vector<Offset>& headers, const Settlements& whole) {
  for (const std::size_t parts : {std::size_t{2}, std::size_t{3}}) {
    std::vector<std::vector<SettledTerminator>> settled;
    std::vector<std::vector<UnendedWalks>> unended;
    for (std::size_t part = 0; part < parts; ++part) {
      Settlements own;
      SweepAll(format, image, HeadersOfPart(headers, part, parts), own);
      settled.push_back(Values(own.by_terminator));
      unended.push_back(Values(own.by_end));
    }
    Require(CombinedSettlements(std::move(settled), true) == Values(whole.by_terminator),
            "the parts settled otherwise than the whole sweep");
    Require(CombinedUnended(std::move(unended)) == Values(whole.by_end),
            "the parts left walks unended otherwise than the whole sweep");
  }
}

std::size_t TerminatorWidth(const RecordFormat& format) { return format.terminator.size(); }

// Everything above, for the records of one format.
void FuzzRecords(const RecordFormat& format, std::string_view image) {
  std::vector<Offset> headers;
  FindFormatHeaders(image).headers.ForEach([&](HeaderAt header) {
    if (FormatOf(header) == format.format) headers.push_back(header.offset());
  });

  // The walks of the sweep, through the smallest windows, as --find makes them, against the
  // plain walks.
  Settlements settlements;
  SweepAll(format, image, headers, settlements);
  FuzzParts(format, image, headers, settlements);
  FuzzDropped(format, image, headers, settlements);
  const std::vector<ReferenceWalk> walks = ReferenceSweep(format, image, headers);
  std::map<Offset, std::size_t> walks_per_terminator;
  for (const ReferenceWalk& walk : walks) ++walks_per_terminator[walk.terminator];
  Require(settlements.by_terminator.size() == walks_per_terminator.size(),
          "terminators settled or missed");
  for (const ReferenceWalk& walk : walks) {
    const auto settled = settlements.by_terminator.find(walk.terminator);
    Require(settled != settlements.by_terminator.end(), "a reached terminator not settled");
    const SettledTerminator& there = settled->second;
    Require(there.merged.size() + 1 == walks_per_terminator[walk.terminator],
            "merged walks missed");
    if (walk.joins) {
      Require(there.reported.header == *walk.joins, "another walk reported than the rule's");
      Require(
          std::find(there.merged.begin(), there.merged.end(),
                    // a merged walk's written end is not told
                    RecordWalk{walk.header, walk.evidence - WalkEvidence{}}) != there.merged.end(),
          "a merged walk missed or miscounted");
      continue;
    }
    Require(there.reported == (RecordWalk{walk.header, walk.evidence}),
            "another walk reported than the rule's, or its records miscounted");
    // The reported patch's bytes hold as they stream past in pieces of any size, and no
    // longer with its header changed.
    const std::string_view patch =
        image.substr(walk.header, walk.terminator + TerminatorWidth(format) - walk.header);
    const std::size_t piece = 1 + patch.size() % 7;
    RecordStreamCheck check(format, walk.terminator - walk.header);
    for (std::size_t at = 0; at < patch.size(); at += piece) check.Feed(patch.substr(at, piece));
    Require(check.Holds(), "a reported patch's bytes do not hold");
    std::string changed(patch);
    changed[0] = 'p';
    RecordStreamCheck changed_check(format, walk.terminator - walk.header);
    changed_check.Feed(changed);
    Require(!changed_check.Holds(), "a changed header still holds");
  }

  // The image as a file of its own: consistent with the walk from its first byte.
  Bytes walked(image, kMinInputWindow);
  Bytes scanned(image, kMinInputWindow);
  const RecordsCheck check = CheckRecords(format, walked, scanned);
  Require(check.file_size == image.size(), "file size misreported");
  if (!image.starts_with(format.header)) {
    Require(check.verdict == RecordsVerdict::kNoHeader, "header seen where there is none");
    return;
  }
  const std::optional<ReferenceWalk> own = PlainWalk(format, image, 0);
  if (!own) {
    Require(check.verdict == RecordsVerdict::kCutShort, "a walk cut short not said so");
    Require(check.record + check.needed > image.size(), "a cut-short record fits the file");
    return;
  }
  Require(check.terminator == own->terminator && check.statistics.records == own->evidence.records,
          "the file's walk misread");
  // Only IPS has a truncation size after its terminator.
  const std::size_t trailing = image.size() - own->terminator - TerminatorWidth(format);
  if (trailing != 0 && (trailing != 3 || format.format != PatchFormat::kIps)) {
    Require(check.verdict == RecordsVerdict::kTrailingBytes && check.trailing == trailing,
            "trailing bytes misjudged");
    return;
  }
  const Offset reported = settlements.by_terminator.at(own->terminator).reported.header;
  const RecordsVerdict expected = reported != 0 ? RecordsVerdict::kRunsIntoPatch
                                  : NoPatcherWrites(own->evidence)
                                      ? RecordsVerdict::kNoPatcherWrites
                                      : RecordsVerdict::kPatch;
  Require(check.verdict == expected, "the file's verdict and the sweep disagree");
  Require(check.statistics.going_back == own->evidence.going_back &&
              check.statistics.empty_runs == own->evidence.empty_runs,
          "the file's records read otherwise than its walk");
  Require(reported == 0 || check.inner_patch == reported, "the inner patch misplaced");
}

// Inputs whose first byte is odd are read as runs: each pair of bytes after it a byte and how
// many times it repeats (1 to 4096, the second byte's square over 16), so that short inputs
// make the long runs of zeros and of one byte that dumps and disk images are full of.
std::string Expanded(std::string_view runs) {
  std::string image;
  for (std::size_t at = 0; at + 1 < runs.size() && image.size() < (std::size_t{1} << 19); at += 2) {
    const std::size_t length = static_cast<unsigned char>(runs[at + 1]);
    image.append(1 + length * length / 16, runs[at]);
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1) != 0) {
    const std::string image = Expanded(input.substr(1));
    FuzzRecords(kIpsRecords, image);
    FuzzRecords(kIps32Records, image);
    return 0;
  }
  FuzzRecords(kIpsRecords, input);
  FuzzRecords(kIps32Records, input);
  return 0;
}
