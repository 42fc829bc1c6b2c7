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
#include "ips/input_bytes.h"
#include "ips/record_format.h"
#include "ips/record_stream_check.h"
#include "ips/record_sweep.h"
#include "ips/record_walk.h"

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

// A plain walk from one header: where it ends, its records, and its breaches of the
// patchers' rules.
struct PlainWalk {
  bool reaches = false;
  Offset terminator = 0;
  std::uint64_t records = 0;
  std::uint64_t breaches = 0;
};

PlainWalk WalkFrom(const RecordFormat& format, std::string_view image, Offset header) {
  PlainWalk walk;
  const std::size_t width = format.offset_bytes;
  for (Offset at = header + format.header.size();;) {
    const RecordStep step = DecodeRecord(format, image.data() + at, image.size() - at);
    if (step.kind == StepKind::kCutShort) return walk;
    if (step.kind == StepKind::kTerminator) {
      walk.reaches = true;
      walk.terminator = at;
      return walk;
    }
    ++walk.records;
    if (step.run_length && step.written == 0) ++walk.breaches;
    const Offset next = at + step.length;
    if (image.size() - next >= width && image.compare(next, width, format.terminator) != 0 &&
        BigEndianAt(image.data() + next, width) < step.target_offset) {
      ++walk.breaches;
    }
    at = next;
  }
}

class Settlements final : public SettledSink {
 public:
  void Settled(SettledTerminator&& settled) override {
    Require(by_terminator.count(settled.terminator) == 0, "a terminator settled twice");
    by_terminator[settled.terminator] = std::move(settled);
  }
  std::map<Offset, SettledTerminator> by_terminator;
};

std::size_t TerminatorWidth(const RecordFormat& format) { return format.terminator.size(); }

bool Outranks(const PlainWalk& a, Offset a_header, const PlainWalk& b, Offset b_header) {
  if (a.breaches != b.breaches) return a.breaches < b.breaches;
  if (a.records != b.records) return a.records > b.records;
  return a_header < b_header;
}

// Everything above, for the records of one format.
void FuzzRecords(const RecordFormat& format, std::string_view image) {
  std::vector<Offset> headers;
  FindHeaders(image).headers.ForEach([&](HeaderAt header) {
    if (header.format() == format.format) headers.push_back(header.offset());
  });

  // The walks of the sweep, through the smallest windows, against the plain walks.
  Bytes bytes(image, kMinInputWindow);
  Settlements settlements;
  RecordSweep sweep(format, bytes, true, settlements);
  for (Offset header : headers) sweep.AddHeader(header);
  sweep.Finish();
  std::map<Offset, std::vector<Offset>> expected;  // the headers whose walk ends at each
  std::map<Offset, PlainWalk> plain;
  for (Offset header : headers) {
    plain[header] = WalkFrom(format, image, header);
    if (plain[header].reaches) expected[plain[header].terminator].push_back(header);
  }
  Require(settlements.by_terminator.size() == expected.size(), "terminators settled or missed");
  for (const auto& [terminator, walks] : expected) {
    const auto settled = settlements.by_terminator.find(terminator);
    Require(settled != settlements.by_terminator.end(), "a reached terminator not settled");
    Offset best = walks.front();
    for (Offset header : walks) {
      if (Outranks(plain[header], header, plain[best], best)) best = header;
    }
    Require(settled->second.reported.header == best, "another walk reported than the rule's");
    Require(settled->second.reported.records == plain[best].records, "records miscounted");
    Require(settled->second.merged.size() + 1 == walks.size(), "merged walks missed");
    for (const RecordWalk& walk : settled->second.merged) {
      Require(plain[walk.header].reaches && plain[walk.header].terminator == terminator &&
                  plain[walk.header].records == walk.records,
              "a merged walk that is not one");
    }
    // The reported patch's bytes hold as they stream past in pieces of any size, and no
    // longer with its header changed.
    const std::string_view patch = image.substr(best, terminator + TerminatorWidth(format) - best);
    const std::size_t piece = 1 + patch.size() % 7;
    RecordStreamCheck check(format, terminator - best);
    for (std::size_t at = 0; at < patch.size(); at += piece) check.Feed(patch.substr(at, piece));
    Require(check.Holds(), "a reported patch's bytes do not hold");
    std::string changed(patch);
    changed[0] = 'p';
    RecordStreamCheck changed_check(format, terminator - best);
    changed_check.Feed(changed);
    Require(!changed_check.Holds(), "a changed header still holds");
  }

  // The image as a file of its own: consistent with the walk from its first byte.
  Bytes walked(image, kMinInputWindow);
  Bytes scanned(image, kMinInputWindow);
  const PatchCheck check = CheckRecords(format, walked, scanned);
  Require(check.file_size == image.size(), "file size misreported");
  if (!image.starts_with(format.header)) {
    Require(check.verdict == PatchVerdict::kNoHeader, "header seen where there is none");
    return;
  }
  const PlainWalk own = plain[0];
  if (!own.reaches) {
    Require(check.verdict == PatchVerdict::kCutShort, "a walk cut short not said so");
    Require(check.record + check.needed > image.size(), "a cut-short record fits the file");
    return;
  }
  Require(check.terminator == own.terminator && check.statistics.records == own.records,
          "the file's walk misread");
  // Only IPS has a truncation size after its terminator.
  const std::size_t trailing = image.size() - own.terminator - TerminatorWidth(format);
  if (trailing != 0 && (trailing != 3 || format.format != PatchFormat::kIps)) {
    Require(check.verdict == PatchVerdict::kTrailingBytes && check.trailing == trailing,
            "trailing bytes misjudged");
    return;
  }
  const Offset reported = settlements.by_terminator.at(own.terminator).reported.header;
  Require(check.verdict == (reported == 0 ? PatchVerdict::kPatch : PatchVerdict::kRunsIntoPatch),
          "the file's verdict and the sweep disagree");
  Require(reported == 0 || check.inner_patch == reported, "the inner patch misplaced");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  FuzzRecords(kIpsRecords, image);
  FuzzRecords(kIps32Records, image);
  return 0;
}
