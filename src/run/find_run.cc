// SPDX-License-Identifier: MIT
#include "run/find_run.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <queue>
#include <utility>
#include <vector>

#include "carve/candidate_files.h"
#include "formats/bps_walk.h"
#include "formats/format_table.h"
#include "formats/patch_footer.h"
#include "formats/record_sweep.h"
#include "formats/record_walk.h"
#include "formats/ups_walk.h"
#include "formats/walk_evidence.h"
#include "os/io_failure.h"
#include "run/checked_copy.h"

namespace {

// Headers are held back until the scan has found the last "EOF", past which no walk needs
// following; beyond this many the walks start at once instead, so memory stays bounded.
constexpr std::size_t kMostHeldHeaders = std::size_t{1} << 20;

struct LaterStart {
  bool operator()(const FoundPatch& a, const FoundPatch& b) const { return a.start > b.start; }
};

class PatchFinder {
 public:
  PatchFinder(Input& input, const FindOptions& options, ShownProgress& shown,
              ScanProgress& progress, FindConsole& console, OutputStore& store)
      : input_(input),
        options_(options),
        shown_(shown),
        progress_(progress),
        console_(console),
        store_(store),
        ips_reader_(input.NewReader()),
        ips32_reader_(input.NewReader()),
        formats_reader_(input.NewReader()),
        copy_reader_(input.NewReader()),
        tail_reader_(input.NewReader()),
        tail_(*tail_reader_),
        ips_settled_{*this, kIpsRecords},
        ips32_settled_{*this, kIps32Records},
        ips_(kIpsRecords, *ips_reader_, options.all, ips_settled_),
        ips32_(kIps32Records, *ips32_reader_, options.all, ips32_settled_) {}

  // The headers of the next stretch of the input, while the scan goes on.
  void Take(HeaderIndex&& headers) {
    if (headers.last_eof) last_eof_ = headers.last_eof;
    if (walking_) {
      Walk(headers.headers);
      return;
    }
    held_count_ += headers.headers.size();
    held_.push_back(std::move(headers.headers));
    if (held_count_ > kMostHeldHeaders) StartWalking();
  }

  // The scan is done: every walk goes to its end.
  void Finish() {
    // A walk past the last "EOF" can only run out of input; with none, no walk can end.
    const Offset last = last_eof_.value_or(0);
    ips_.SetLastTerminator(last);
    ips32_.SetLastTerminator(last == 0 ? 0 : last - 1);  // "EEOF" ends with an "EOF"
    StartWalking();
    ips_.Finish();
    ips32_.Finish();
    progress_.WalkedTo(input_.Size());
    Flush(std::numeric_limits<Offset>::max());
  }

  bool FoundAny() const { return found_any_; }

  // The walks one sweep settled at a terminator, to report once no earlier patch can come.
  void Settled(const RecordFormat& format, SettledTerminator&& settled) {
    const bool doubtful = NoPatcherWrites(settled.reported.evidence);
    if (doubtful && !options_.all) return;
    const std::uint64_t end = settled.terminator + format.terminator.size();
    const Offset reported = settled.reported.header;
    const auto walk_of = [&](const RecordWalk& walk, std::optional<Offset> joins) {
      FoundPatch patch;
      patch.kind = doubtful && !joins ? FoundKind::kDoubtful : FoundKind::kPatch;
      patch.format = format.format;
      patch.start = walk.header;
      patch.length = end - walk.header;
      patch.terminator = settled.terminator;
      patch.records = walk.evidence.records;
      patch.going_back = walk.evidence.going_back;
      patch.empty_runs = walk.evidence.empty_runs;
      patch.joins = joins;
      patch.joins_doubtful = joins && doubtful;
      // The sweep knows what the reported walk writes; a merged one is walked again for it.
      if (format.format == PatchFormat::kIps && !doubtful) {
        AddTruncationSize(
            patch, joins ? std::nullopt : std::optional<std::uint64_t>(walk.evidence.written_end));
      }
      return patch;
    };
    ready_.push(walk_of(settled.reported, std::nullopt));
    for (const RecordWalk& walk : settled.merged) ready_.push(walk_of(walk, reported));
  }

  // A walk that reached no terminator, from header: a damaged patch when its records are
  // what patchers write for long enough.
  void Unended(const RecordFormat& format, Offset header) {
    const RecordsDamage damage = WalkUntilDamage(format, tail_, header);
    if (damage.end == RecordsEnd::kTerminator || damage.records < kLeastDamagedRecords) return;
    FoundPatch patch = Damaged(format.format, header, damage.records);
    patch.length = damage.at - header;
    patch.damage = std::make_shared<const FoundDamage>(damage);
    ready_.push(std::move(patch));
  }

 private:
  struct SettledInto final : SettledSink {
    SettledInto(PatchFinder& finder, const RecordFormat& format) : finder(finder), format(format) {}
    void Settled(SettledTerminator&& settled) override {
      finder.Settled(format, std::move(settled));
    }
    void Unended(Offset header) override { finder.Unended(format, header); }
    PatchFinder& finder;
    const RecordFormat& format;
  };

  void StartWalking() {
    walking_ = true;
    for (const HeaderList& headers : held_) Walk(headers);
    held_.clear();
    held_.shrink_to_fit();
  }

  void Walk(const HeaderList& headers) {
    headers.ForEach([this](HeaderAt header) {
      switch (header.format()) {
        case PatchFormat::kIps:
          ips_.AddHeader(header.offset());
          break;
        case PatchFormat::kIps32:
          ips32_.AddHeader(header.offset());
          break;
        case PatchFormat::kUps:
          // One walk: the patch it finds, or with all, why it finds none.
          if (const UpsCheck walk = WalkUpsAt(*formats_reader_, header.offset());
              const std::optional<UpsFound> found = FoundIn(walk)) {
            ready_.push(FoundOf(PatchFormat::kUps, header.offset(), found->end,
                                found->details.hunks, found->details.source_size,
                                found->details.target_size, found->details.footer));
          } else if (options_.all) {
            FoundPatch patch = Damaged(PatchFormat::kUps, header.offset(), walk.details.hunks);
            patch.damage = std::make_shared<const FoundDamage>(walk);
            ready_.push(std::move(patch));
          }
          break;
        case PatchFormat::kBps:
          if (const BpsCheck walk = WalkBpsAt(*formats_reader_, header.offset());
              const std::optional<BpsFound> found = FoundIn(walk)) {
            ready_.push(FoundOf(PatchFormat::kBps, header.offset(), found->end,
                                found->details.AllActions(), found->details.source_size,
                                found->details.target_size, found->details.footer));
          } else if (options_.all) {
            FoundPatch patch =
                Damaged(PatchFormat::kBps, header.offset(), walk.details.AllActions());
            patch.damage = std::make_shared<const FoundDamage>(walk);
            ready_.push(std::move(patch));
          }
          break;
      }
      progress_.WalkedTo(header.offset());
      Flush(header.offset());
    });
  }

  // Reports, in order, every patch that starts no later than limit and before every walk
  // still open: no patch found later can start before them.
  void Flush(Offset limit) {
    if (ready_.empty()) return;
    const Offset open = std::min(ips_.EarliestOpenHeader(), ips32_.EarliestOpenHeader());
    while (!ready_.empty() && ready_.top().start <= limit && ready_.top().start < open) {
      const FoundPatch patch = ready_.top();
      ready_.pop();
      Report(patch);
    }
  }

  void Report(FoundPatch patch) {
    shown_.Stop();  // the progress line goes before the first line
    if (patch.kind == FoundKind::kPatch && !patch.joins_doubtful) found_any_ = true;
    // Only the walks to a terminator have bytes to write; the others come only with all.
    patch.written = options_.write && patch.kind != FoundKind::kDamaged;
    console_.Found(patch);
    if (!patch.written) return;
    const std::string name = FoundPatchFileName(options_.name_base, patch);
    Write(patch, name);
    console_.Wrote(patch, name);
  }

  static FoundPatch Damaged(PatchFormat format, Offset start, std::uint64_t units) {
    FoundPatch patch;
    patch.kind = FoundKind::kDamaged;
    patch.format = format;
    patch.start = start;
    patch.records = units;
    return patch;
  }

  // The 3 bytes after an IPS patch's "EOF" are its truncation size when they can be one (a
  // size above 0 that keeps every byte the records write) and what follows them shows that
  // the patch's file ended there; when only the first holds, they are a possible one.
  void AddTruncationSize(FoundPatch& patch, std::optional<std::uint64_t> written_end) {
    const Offset after = patch.terminator + kIpsTerminator.size();
    if (input_.Size() - after < kTruncationSizeBytes) return;
    std::size_t left = 0;
    const char* bytes = tail_.At(after, kTruncationSizeBytes, left);
    if (left < kTruncationSizeBytes) Changed();
    const std::uint32_t size = BigEndianAt(bytes, kTruncationSizeBytes);
    if (size == 0) return;
    if (!written_end) {
      const std::optional<PatchStatistics> records =
          RecordsBetween(kIpsRecords, tail_, patch.start);
      if (!records || records->terminator != patch.terminator) Changed();
      written_end = records->written_end;
    }
    if (size < *written_end) return;
    if (options_.truncation || FileEndsAt(after + kTruncationSizeBytes)) {
      patch.truncation_size = size;
      patch.length += kTruncationSizeBytes;
    } else {
      patch.possible_truncation_size = size;
    }
  }

  // Whether a file inside the input evidently ends at end: the input does, or zero bytes
  // follow up to the next 512-byte boundary (as file systems and archives pad a file's last
  // block), or another patch follows at once.
  bool FileEndsAt(Offset end) {
    if (end == input_.Size()) return true;
    constexpr Offset kBlock = 512;
    const std::size_t padding = static_cast<std::size_t>((kBlock - end % kBlock) % kBlock);
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<Offset>(input_.Size() - end, kBlock));
    std::size_t left = 0;
    const char* at = tail_.At(end, wanted, left);
    if (left < wanted) Changed();
    const std::string_view bytes(at, wanted);
    if (padding > 0 && padding <= bytes.size() &&
        bytes.substr(0, padding).find_first_not_of('\0') == std::string_view::npos) {
      return true;
    }
    return PatchAt(bytes, end);
  }

  // Whether a patch starts at at, whose first bytes are bytes: a walk from its header that
  // reaches a terminator through records patchers write (it stops at the first they do not),
  // or one that UPS and BPS find.
  bool PatchAt(std::string_view bytes, Offset at) {
    if (bytes.starts_with(kUpsHeader)) return FindUps(*formats_reader_, at).has_value();
    if (bytes.starts_with(kBpsHeader)) return FindBps(*formats_reader_, at).has_value();
    for (const RecordFormat* format : {&kIpsRecords, &kIps32Records}) {
      if (bytes.starts_with(format->header)) {
        return WalkUntilDamage(*format, tail_, at).end == RecordsEnd::kTerminator;
      }
    }
    return false;
  }

  static FoundPatch FoundOf(PatchFormat format, Offset start, Offset end, std::uint64_t units,
                            std::uint64_t source_size, std::uint64_t target_size,
                            const PatchFooter& footer) {
    FoundPatch patch;
    patch.format = format;
    patch.start = start;
    patch.length = end - start;
    patch.records = units;
    patch.source_size = source_size;
    patch.target_size = target_size;
    patch.footer = footer;
    return patch;
  }

  // Copies the patch's bytes into a file, every piece through a copy of the run's own in which
  // the records are walked again, or the checksum taken again: what is written is what was
  // found.
  void Write(const FoundPatch& patch, const std::string& name) {
    const std::unique_ptr<OutputSink> sink = store_.Create(name);
    const std::unique_ptr<CopyCheck> check =
        FoundPatchCheck(patch.format, patch.length, patch.terminator - patch.start,
                        patch.truncation_size, patch.footer);
    CopyChecked(input_, *copy_reader_, patch.start, patch.length, *check, copy_, *sink);
    sink->Finish();
  }

  [[noreturn]] void Changed() { RaiseIoFailure(FailedOperation::kRead, {}, input_.Name()); }

  Input& input_;
  const FindOptions& options_;
  ShownProgress& shown_;
  ScanProgress& progress_;
  FindConsole& console_;
  OutputStore& store_;
  std::unique_ptr<InputBytes> ips_reader_;
  std::unique_ptr<InputBytes> ips32_reader_;
  std::unique_ptr<InputBytes> formats_reader_;  // UPS and BPS, each walked at its header
  std::unique_ptr<InputBytes> copy_reader_;
  std::unique_ptr<InputBytes> tail_reader_;
  ByteWindow tail_;  // what follows a terminator, and the walks of damaged patches
  SettledInto ips_settled_;
  SettledInto ips32_settled_;
  RecordSweep ips_;
  RecordSweep ips32_;

  std::optional<Offset> last_eof_;
  bool walking_ = false;
  std::vector<HeaderList> held_;
  std::size_t held_count_ = 0;
  std::priority_queue<FoundPatch, std::vector<FoundPatch>, LaterStart> ready_;
  std::vector<char> copy_;
  bool found_any_ = false;
};

}  // namespace

Offset FoundPatchEnd(const FoundPatch& patch) {
  return patch.format == PatchFormat::kIps ? patch.terminator : patch.start + patch.length - 1;
}

std::string FoundPatchFileName(const std::string& name_base, const FoundPatch& patch) {
  if (patch.format == PatchFormat::kIps) {
    return CandidateFileName(name_base, {patch.start, patch.terminator});
  }
  return name_base + "." + PositionText(patch.start) + "to" + PositionText(FoundPatchEnd(patch)) +
         std::string(RowOf(patch.format).extension);
}

bool FindPatches(Input& input, const FindOptions& options, ProgressDisplay& display,
                 FindConsole& console, OutputStore& store) {
  ScanProgress progress(input.Size(), true);
  ShownProgress shown(display, progress);
  PatchFinder finder(input, options, shown, progress, console, store);
  input.ScanHeaders(progress,
                    [&finder](HeaderIndex&& headers) { finder.Take(std::move(headers)); });
  finder.Finish();
  return finder.FoundAny();
}
