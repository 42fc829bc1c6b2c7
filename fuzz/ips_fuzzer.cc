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

PlainWalk WalkFrom(std::string_view image, Offset header) {
  PlainWalk walk;
  for (Offset at = header + kIpsHeader.size();;) {
    const RecordStep step = DecodeRecord(kIpsRecords, image.data() + at, image.size() - at);
    if (step.kind == StepKind::kCutShort) return walk;
    if (step.kind == StepKind::kTerminator) {
      walk.reaches = true;
      walk.terminator = at;
      return walk;
    }
    ++walk.records;
    if (step.run_length && step.written == 0) ++walk.breaches;
    const Offset next = at + step.length;
    if (image.size() - next >= 3 && image.compare(next, 3, kIpsTerminator) != 0 &&
        BigEndianAt(image.data() + next, 3) < step.target_offset) {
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

bool Outranks(const PlainWalk& a, Offset a_header, const PlainWalk& b, Offset b_header) {
  if (a.breaches != b.breaches) return a.breaches < b.breaches;
  if (a.records != b.records) return a.records > b.records;
  return a_header < b_header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  std::vector<Offset> headers;
  FindHeaders(image).headers.ForEach([&](HeaderAt header) {
    if (header.format() == PatchFormat::kIps) headers.push_back(header.offset());
  });

  // The walks of the sweep, through the smallest windows, against the plain walks.
  Bytes bytes(image, kMinInputWindow);
  Settlements settlements;
  RecordSweep sweep(kIpsRecords, bytes, true, settlements);
  for (Offset header : headers) sweep.AddHeader(header);
  sweep.Finish();
  std::map<Offset, std::vector<Offset>> expected;  // the headers whose walk ends at each
  std::map<Offset, PlainWalk> plain;
  for (Offset header : headers) {
    plain[header] = WalkFrom(image, header);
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
    const std::string_view patch = image.substr(best, terminator + 3 - best);
    const std::size_t piece = 1 + patch.size() % 7;
    RecordStreamCheck check(kIpsRecords, terminator - best);
    for (std::size_t at = 0; at < patch.size(); at += piece) check.Feed(patch.substr(at, piece));
    Require(check.Holds(), "a reported patch's bytes do not hold");
    std::string changed(patch);
    changed[0] = 'p';
    RecordStreamCheck changed_check(kIpsRecords, terminator - best);
    changed_check.Feed(changed);
    Require(!changed_check.Holds(), "a changed header still holds");
  }

  // The image as a file of its own: consistent with the walk from its first byte.
  Bytes walked(image, kMinInputWindow);
  Bytes scanned(image, kMinInputWindow);
  const PatchCheck check = CheckRecords(kIpsRecords, walked, scanned);
  Require(check.file_size == image.size(), "file size misreported");
  if (!image.starts_with(kIpsHeader)) {
    Require(check.verdict == PatchVerdict::kNoHeader, "header seen where there is none");
    return 0;
  }
  const PlainWalk own = plain[0];
  if (!own.reaches) {
    Require(check.verdict == PatchVerdict::kCutShort, "a walk cut short not said so");
    Require(check.record + check.needed > image.size(), "a cut-short record fits the file");
    return 0;
  }
  Require(check.terminator == own.terminator && check.statistics.records == own.records,
          "the file's walk misread");
  const std::size_t trailing = image.size() - own.terminator - 3;
  if (trailing != 0 && trailing != 3) {
    Require(check.verdict == PatchVerdict::kTrailingBytes && check.trailing == trailing,
            "trailing bytes misjudged");
    return 0;
  }
  const Offset reported = settlements.by_terminator.at(own.terminator).reported.header;
  Require(check.verdict == (reported == 0 ? PatchVerdict::kPatch : PatchVerdict::kRunsIntoPatch),
          "the file's verdict and the sweep disagree");
  Require(reported == 0 || check.inner_patch == reported, "the inner patch misplaced");
  return 0;
}
