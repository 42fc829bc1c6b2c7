// SPDX-License-Identifier: MIT
#include "run/find_run.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "carve/candidate_files.h"
#include "formats/format_scan.h"
#include "formats/format_table.h"
#include "formats/record_sweep.h"
#include "formats/record_walk.h"
#include "formats/sweep_parts.h"
#include "formats/walk_evidence.h"
#include "os/io_failure.h"
#include "run/checked_copy.h"

namespace {

// Headers are held back until the scan has found the last "EOF", past which no walk needs
// following; beyond this many the walks start at once instead, so memory stays bounded.
constexpr std::size_t kMostHeldHeaders = std::size_t{1} << 20;
// Up to this many held headers, each format of records is swept in parts on threads of their
// own, and what the parts settle waits for the others: bounded by the headers, so is its
// memory. Past it, the parts are let go and the walks start over on the run's thread.
constexpr std::size_t kMostHeadersSweptApart = std::size_t{1} << 16;
// Past a few parts, the threads' faults and releases of the pages they share cost more than
// they gain.
constexpr std::size_t kMostPartsPerSweep = 4;
// The parts are told how far they may settle each time the scan is this much further, at most:
// often enough that the bytes they read are still in the caches, seldom enough that waking
// them costs little.
constexpr Offset kMostPartSteps = Offset{8} << 20;
constexpr Offset kPartStepsPerInput = 64;
constexpr Offset kPartSlice = Offset{256} << 10;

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
        formats_reader_(input.NewReader()),
        copy_reader_(input.NewReader()),
        tail_reader_(input.NewReader()),
        tail_(*tail_reader_) {
    for (const FormatRow& row : kFormatRows) {
      if (!SweepsOwnRecords(row)) continue;
      sweeps_.push_back(std::make_unique<Sweep>(*this, *row.records));
      sweep_of_[static_cast<std::size_t>(row.format)] = sweeps_.back().get();
    }
  }

  // The headers of the next stretch of the input, while the scan goes on.
  void Take(HeaderIndex&& headers) {
    if (headers.last_eof) last_eof_ = headers.last_eof;
    if (walking_) {
      Walk(headers.headers);
      // No walk ends past the last "EOF" scanned yet: the walks wait for the next one a little
      // past it, and far past the last of all are left unwalked.
      if (options_.walks_as_scanned) WalkTo(WalkBound(headers));
      return;
    }
    held_count_ += headers.headers.size();
    if (apart_) GiveParts(headers);
    held_.push_back(std::move(headers.headers));
    if (held_count_ > kMostHeldHeaders) StartWalking();
  }

  // How far the walks behind the scan may go once it has scanned headers' stretch: through it,
  // but no further than a little past the last "EOF" scanned yet.
  Offset WalkBound(const HeaderIndex& headers) const {
    return std::min<Offset>(headers.scanned_to,
                            (last_eof_ ? *last_eof_ + 1 : 0) + options_.walked_past_eof);
  }

  // The scan is done: every walk goes to its end.
  void Finish() {
    // A walk past the last "EOF" can only run out of input; with none, no walk can end.
    const Offset last = last_eof_.value_or(0);
    for (const auto& sweep : sweeps_) {
      // Every terminator ends with an "EOF" ("EEOF" too).
      const std::size_t before = sweep->format.terminator.size() - kIpsTerminator.size();
      sweep->sweep.SetLastTerminator(last < before ? 0 : last - before);
    }
    if (apart_) {
      WalkApart();
    } else {
      StartWalking();
    }
    for (const auto& sweep : sweeps_) sweep->sweep.Finish();
    progress_.WalkedTo(input_.Size());
    Flush(std::numeric_limits<Offset>::max());
  }

  bool FoundAny() const { return found_any_; }

  // The walks one sweep settled at a terminator, to report once no earlier patch can come.
  void Settled(const RecordFormat& format, SettledTerminator&& settled) {
    if (!GivesLines(settled)) return;
    const bool doubtful = NoPatcherWrites(settled.reported.evidence);
    const std::uint64_t end = settled.terminator + format.terminator.size();
    const Offset reported = settled.reported.header;
    const auto walk_of = [&](const RecordWalk& walk, std::optional<Offset> joins) {
      FoundPatch patch;
      patch.kind = doubtful && !joins ? FoundKind::kDoubtful : FoundKind::kPatch;
      patch.format = format.format;
      patch.start = walk.header;
      patch.length = end - walk.header;
      FoundRecords records;
      records.terminator = settled.terminator;
      records.records = walk.evidence.records;
      records.going_back = walk.evidence.going_back;
      records.empty_runs = walk.evidence.empty_runs;
      patch.joins = joins;
      patch.joins_doubtful = joins && doubtful;
      if (format.format == PatchFormat::kIps && !doubtful) {
        // EBP's metadata in place of a truncation size, after the reported walk only.
        if (const auto metadata =
                joins ? std::nullopt : MetadataAfter(*formats_reader_, settled.terminator)) {
          patch.format = PatchFormat::kEbp;
          patch.length = metadata->at - walk.header;
          patch.details = EbpFound{records, end, *metadata};
          return patch;
        }
        // The sweep knows what the reported walk writes; a merged one is walked again for it.
        AddTruncationSize(
            patch.start, records,
            joins ? std::nullopt : std::optional<std::uint64_t>(walk.evidence.written_end));
        if (records.truncation_size) patch.length += kTruncationSizeBytes;
      }
      patch.details = records;
      return patch;
    };
    ready_.push(walk_of(settled.reported, std::nullopt));
    for (const RecordWalk& walk : settled.merged) ready_.push(walk_of(walk, reported));
  }

  // Whether the walks settled at a terminator give lines: doubtful ones only with all.
  bool GivesLines(const SettledTerminator& settled) const {
    return options_.all || !NoPatcherWrites(settled.reported.evidence);
  }

  // A walk that reached no terminator, from header: a damaged patch when its records are
  // what patchers write for long enough.
  void Unended(const RecordFormat& format, Offset header) {
    const RecordsDamage damage = WalkUntilDamage(format, tail_, header);
    if (damage.end == RecordsEnd::kTerminator || damage.records < kLeastDamagedRecords) return;
    FoundRecords records;
    records.records = damage.records;
    FoundPatch patch = Damaged(format.format, header, records, damage);
    patch.length = damage.at - header;
    ready_.push(std::move(patch));
  }

 private:
  // One part of a format's headers swept apart from the run, behind the scan, on a thread of its
  // own and through a reader of its own: the run hands it its headers and how far it may settle
  // as the scan goes on, and what its walks settle is kept, to be combined with the other
  // parts'. Only the part's thread touches its sweep until it is joined.
  struct SweepPart final : SettledSink {
    SweepPart(PatchFinder& finder, const RecordFormat& format)
        : reader(finder.input_.NewForwardReader()),
          sweep(format, *reader, finder.options_.all, *this) {
      sweep.DropWalksWithEmptyRuns();
    }
    SweepPart(const SweepPart&) = delete;
    SweepPart& operator=(const SweepPart&) = delete;
    ~SweepPart() override {
      LetGo();
      if (thread.joinable()) thread.join();
    }
    void Settled(SettledTerminator&& settled) override {
      settlements.push_back(std::move(settled));
    }
    void Unended(UnendedWalks&& walks) override { unended.push_back(walks); }

    // Starts the part's thread; without one, the part is swept when it is joined.
    void Start() {
      try {
        thread = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
      }
    }
    // Its next header: taken up the next time it is told to settle further.
    void Give(Offset header) {
      const std::lock_guard<std::mutex> lock(mutex);
      given.push_back(header);
    }
    void SettleBefore(Offset bound) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        given_bound = bound;
      }
      more.notify_one();
    }
    // The scan is done: the part settles everything, with no terminator past last.
    void Finish(Offset last) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        last_terminator = last;
        finished = true;
      }
      more.notify_one();
    }
    // What the part settles is not wanted: it stops soon, wherever it is.
    void LetGo() {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        let_go = true;
      }
      more.notify_one();
    }
    // After Finish, waits until the part is through, or sweeps it here where it has no thread.
    void Join() {
      if (thread.joinable()) {
        thread.join();
      } else {
        Run();
      }
    }
    // Sweeps what it is given until it is finished or let go; never raises, failure keeps why.
    void Run() noexcept {
      try {
        std::vector<Offset> headers;
        Offset settled = 0;
        for (;;) {
          Offset bound = 0;
          bool last = false;
          {
            std::unique_lock<std::mutex> lock(mutex);
            more.wait(lock, [&] { return let_go || finished || given_bound > settled; });
            if (let_go) return;
            headers.swap(given);
            bound = given_bound;
            last = finished;
            if (last) sweep.SetLastTerminator(last_terminator);
          }
          for (const Offset header : headers) sweep.AddHeader(header);
          headers.clear();
          if (last) {
            sweep.Finish();
            return;
          }
          // A slice at a time, so that a part let go stops soon.
          while (settled < bound && !let_go) {
            settled = std::min(bound, settled + kPartSlice);
            sweep.SettleBefore(settled);
          }
        }
      } catch (...) {
        failure = std::current_exception();
      }
    }
    std::unique_ptr<InputBytes> reader;
    RecordSweep sweep;
    std::vector<SettledTerminator> settlements;
    std::vector<UnendedWalks> unended;
    std::exception_ptr failure;

    std::mutex mutex;  // guards what follows
    std::condition_variable more;
    std::vector<Offset> given;
    Offset given_bound = 0;
    Offset last_terminator = 0;
    bool finished = false;
    std::atomic<bool> let_go{false};  // read between slices without the lock too
    std::thread thread;               // last: it goes first
  };

  // The sweep of one format of records, with the reader it walks through.
  struct Sweep final : SettledSink {
    Sweep(PatchFinder& finder, const RecordFormat& format)
        : finder(finder),
          format(format),
          reader(finder.input_.NewForwardReader()),
          sweep(format, *reader, finder.options_.all, *this) {
      sweep.DropWalksWithEmptyRuns();
    }
    void Settled(SettledTerminator&& settled) override {
      finder.Settled(format, std::move(settled));
    }
    void Unended(UnendedWalks&& walks) override {
      finder.Unended(format, walks.ranked_first.header);
    }
    // Hands the next header to a part: every one of at most parts to the next, as
    // HeadersOfPart splits them, each part started with its first header.
    void GiveApart(Offset header, std::size_t parts) {
      const std::size_t part = given_apart++ % parts;
      if (part == parts_apart.size()) {
        parts_apart.push_back(std::make_unique<SweepPart>(finder, format));
        parts_apart.back()->Start();
      }
      parts_apart[part]->Give(header);
    }
    // Hands what the parts settled to the finder, combined as this sweep would have settled
    // it, on the run's thread.
    void Report() {
      std::vector<std::vector<SettledTerminator>> settlements;
      std::vector<std::vector<UnendedWalks>> unended;
      for (const auto& part : parts_apart) {
        if (part->failure) std::rethrow_exception(part->failure);
        settlements.push_back(std::move(part->settlements));
        unended.push_back(std::move(part->unended));
      }
      parts_apart.clear();
      for (SettledTerminator& settled :
           CombinedSettlements(std::move(settlements), finder.options_.all)) {
        finder.Settled(format, std::move(settled));
      }
      for (const UnendedWalks& walks : CombinedUnended(std::move(unended))) {
        finder.Unended(format, walks.ranked_first.header);
      }
    }
    PatchFinder& finder;
    const RecordFormat& format;
    std::unique_ptr<InputBytes> reader;
    RecordSweep sweep;
    // Swept apart from the run: the parts, and the headers handed to them.
    std::vector<std::unique_ptr<SweepPart>> parts_apart;
    std::size_t given_apart = 0;
  };

  // While headers are held, the parts of each format of records sweep behind the scan, each
  // told how far it may settle as the scan goes on; past the headers they may hold, they are
  // let go.
  void GiveParts(const HeaderIndex& headers) {
    if (held_count_ > kMostHeadersSweptApart) {
      // Let go at once; their threads are joined when the run is done with them.
      for (const auto& sweep : sweeps_) {
        for (auto& part : sweep->parts_apart) {
          part->LetGo();
          let_go_.push_back(std::move(part));
        }
        sweep->parts_apart.clear();
      }
      apart_ = false;
      return;
    }
    const std::size_t parts =
        std::clamp<std::size_t>(options_.sweep_threads, 1, kMostPartsPerSweep);
    headers.headers.ForEach([&](HeaderAt header) {
      const FormatRow& row = RowOf(FormatOf(header));
      if (row.records) SweepOf(*row.records).GiveApart(header.offset(), parts);
    });
    const Offset bound = WalkBound(headers);
    if (bound < told_parts_ + part_step_) return;
    told_parts_ = bound;
    for (const auto& sweep : sweeps_) {
      for (const auto& part : sweep->parts_apart) part->SettleBefore(bound);
    }
  }

  // With every header held, the parts settle what is left while this thread walks the formats
  // walked alone; then what the parts settled is reported.
  void WalkApart() {
    for (const auto& sweep : sweeps_) {
      for (const auto& part : sweep->parts_apart) part->Finish(sweep->sweep.LastTerminator());
    }
    for (const HeaderList& headers : held_) {
      headers.ForEach([this](HeaderAt header) {
        const FormatRow& row = RowOf(FormatOf(header));
        if (row.records) return;
        WalkAlone(row, header.offset());
        progress_.WalkedTo(header.offset());
      });
    }
    for (const auto& sweep : sweeps_) {
      for (const auto& part : sweep->parts_apart) part->Join();
    }
    held_.clear();
    held_.shrink_to_fit();
    walking_ = true;
    for (const auto& sweep : sweeps_) sweep->Report();
  }

  Sweep& SweepOf(const RecordFormat& format) {
    return *sweep_of_[static_cast<std::size_t>(format.format)];
  }

  void StartWalking() {
    walking_ = true;
    for (const HeaderList& headers : held_) Walk(headers);
    held_.clear();
    held_.shrink_to_fit();
  }

  // Settles every record start before end, and reports what no later walk can precede.
  void WalkTo(Offset end) {
    for (const auto& sweep : sweeps_) sweep->sweep.SettleBefore(end);
    progress_.WalkedTo(end);
    Flush(end);
  }

  void Walk(const HeaderList& headers) {
    headers.ForEach([this](HeaderAt header) {
      const FormatRow& row = RowOf(FormatOf(header));
      if (row.records) {
        SweepOf(*row.records).sweep.AddHeader(header.offset());
      } else {
        WalkAlone(row, header.offset());
      }
      progress_.WalkedTo(header.offset());
      Flush(header.offset());
    });
  }

  // One walk from a header of a format walked alone: the patch it finds, or with all, why it
  // finds none.
  void WalkAlone(const FormatRow& row, Offset header) {
    const HeaderWalk walk = row.walk(*formats_reader_, header);
    if (walk.end) {
      FoundPatch patch;
      patch.format = row.format;
      patch.start = header;
      patch.length = *walk.end - header;
      patch.details = walk.details;
      ready_.push(std::move(patch));
    } else if (options_.all) {
      ready_.push(Damaged(row.format, header, walk.details, walk.damage));
    }
  }

  // Reports, in order, every patch that starts no later than limit and before every walk
  // still open: no patch found later can start before them.
  void Flush(Offset limit) {
    if (ready_.empty()) return;
    Offset open = std::numeric_limits<Offset>::max();
    for (const auto& sweep : sweeps_) open = std::min(open, sweep->sweep.EarliestOpenHeader());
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

  static FoundPatch Damaged(PatchFormat format, Offset start, const FoundDetails& details,
                            const FoundDamage& damage) {
    FoundPatch patch;
    patch.kind = FoundKind::kDamaged;
    patch.format = format;
    patch.start = start;
    patch.details = details;
    patch.damage = std::make_shared<const FoundDamage>(damage);
    return patch;
  }

  // The 3 bytes after an IPS patch's "EOF" are its truncation size when they can be one (a
  // size above 0 that keeps every byte the records write) and what follows them shows that
  // the patch's file ended there; when only the first holds, they are a possible one.
  void AddTruncationSize(Offset start, FoundRecords& patch,
                         std::optional<std::uint64_t> written_end) {
    const Offset after = patch.terminator + kIpsTerminator.size();
    if (input_.Size() - after < kTruncationSizeBytes) return;
    std::size_t left = 0;
    const char* bytes = tail_.At(after, kTruncationSizeBytes, left);
    if (left < kTruncationSizeBytes) Changed();
    const std::uint32_t size = BigEndianAt(bytes, kTruncationSizeBytes);
    if (size == 0) return;
    if (!written_end) {
      const std::optional<PatchStatistics> records = RecordsBetween(kIpsRecords, tail_, start);
      if (!records || records->terminator != patch.terminator) Changed();
      written_end = records->written_end;
    }
    if (size < *written_end) return;
    if (options_.truncation || FileEndsAt(after + kTruncationSizeBytes)) {
      patch.truncation_size = size;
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
    const std::optional<PatchFormat> format = FormatByHeader(bytes);
    if (!format) return false;
    const FormatRow& row = RowOf(*format);
    if (row.records) return WalkUntilDamage(*row.records, tail_, at).end == RecordsEnd::kTerminator;
    return row.walk(*formats_reader_, at).end.has_value();
  }

  // Copies the patch's bytes into a file, every piece through a copy of the run's own in which
  // the records are walked again, or the checksum taken again: what is written is what was
  // found.
  void Write(const FoundPatch& patch, const std::string& name) {
    const std::unique_ptr<OutputSink> sink = store_.Create(name);
    const std::unique_ptr<CopyCheck> check =
        RowOf(patch.format).copy_check(patch.start, patch.length, patch.details);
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
  std::unique_ptr<InputBytes> formats_reader_;  // the formats walked from each header alone
  std::unique_ptr<InputBytes> copy_reader_;
  std::unique_ptr<InputBytes> tail_reader_;
  ByteWindow tail_;  // what follows a terminator, and the walks of damaged patches
  std::vector<std::unique_ptr<Sweep>> sweeps_;
  std::vector<std::unique_ptr<SweepPart>> let_go_;  // parts not wanted, until their threads end
  std::array<Sweep*, kFormatCount> sweep_of_{};     // each format of records' own sweep

  std::optional<Offset> last_eof_;
  // Behind the scan, the walks go on from the first piece.
  bool walking_ = options_.walks_as_scanned;
  // Held headers of records go to parts swept apart, behind the scan.
  bool apart_ = options_.sweep_threads > 0 && !options_.walks_as_scanned;
  Offset told_parts_ = 0;  // how far the parts were last told they may settle
  const Offset part_step_ =
      std::clamp<Offset>(input_.Size() / kPartStepsPerInput, 1, kMostPartSteps);
  std::vector<HeaderList> held_;
  std::size_t held_count_ = 0;
  std::priority_queue<FoundPatch, std::vector<FoundPatch>, LaterStart> ready_;
  std::vector<char> copy_;
  bool found_any_ = false;
};

}  // namespace

Offset FoundPatchEnd(const FoundPatch& patch) {
  if (patch.format == PatchFormat::kIps) return std::get<FoundRecords>(patch.details).terminator;
  return patch.start + patch.length - 1;
}

std::string FoundPatchFileName(const std::string& name_base, const FoundPatch& patch) {
  if (patch.format == PatchFormat::kIps) {
    return CandidateFileName(name_base, {patch.start, FoundPatchEnd(patch)});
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
