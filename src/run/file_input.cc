// SPDX-License-Identifier: MIT
#include "run/file_input.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "carve/chunk_scan.h"
#include "formats/format_scan.h"
#include "os/io_failure.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// A chunk is one view. Each thread's view also holds some pages past it that the system maps
// in with those it faults in, so the bound on all views together limits the threads too.
constexpr std::size_t kMinChunkSize = 2 * kMiB;
constexpr std::size_t kMaxChunkSize = 8 * kMiB;

// Threads take the input a stretch at a time, and scan a stretch's chunks in order through
// one view, whose one mapping can serve them all. Small enough that the threads finish close
// together, large enough that mapping it costs little beside scanning it.
constexpr std::uint64_t kStretchSize = 16 * kMiB;

// What one scanning thread may take of a limited address space, its stack, view and the
// allocator's reserve for it together, with room to spare for the rest of the process.
constexpr std::uint64_t kAddressSpacePerThread = 256 * kMiB;

// Both scans hand their chunks over in pieces of at most this much: a thread holds the
// offsets of one piece at a time, eight bytes each, however densely the markers lie, and
// little more than a piece of the input behind the window it scans. The pieces of a stretch
// share its one mapping.
constexpr std::size_t kPieceSize = std::size_t{256} << 10;

// Chunks scanned ahead of the one the run takes next wait for it in a ring of slots, one per
// chunk, up to these bounds; past them their threads wait too, so that memory stays bounded
// however many markers there are. The count of slots only bounds the bookkeeping: threads that
// race ahead through chunks without markers should not have to wait for one that is slow.
constexpr std::size_t kMostWaitingChunks = std::size_t{1} << 14;
constexpr std::size_t kMostWaitingBytes = std::size_t{1} << 21;

// How much of the pages behind its window a reader going forward lets go of at once.
constexpr std::size_t kForwardReleaseBatch = 2 * kMiB;

// How much of the pages behind its window a scanning thread lets go of at once, 2 to 16 MiB:
// letting pages go stops every processor that runs one of the process's threads, so each
// thread lets go of as much at once as its share of the views' budget leaves room for.
std::size_t ReleaseBatch(std::size_t threads) {
  std::size_t batch = 2 * kMiB;
  while (batch < 16 * kMiB && 2 * batch * threads <= kScanViewBudget) batch *= 2;
  return batch;
}

// About what the markers of a chunk take in memory.
std::size_t BytesHeld(const MarkerIndex& index) {
  return (index.patch_starts.size() + index.eof_starts.size()) * sizeof(Offset);
}
// Headers in a row take a byte or so each.
std::size_t BytesHeld(const HeaderIndex& index) { return index.headers.size(); }

// The chunks of one scan, scanned by several threads, and handed to the run in order. A chunk's
// markers go into its slot of a ring and are taken from there without a lock; the run sleeps
// only when the chunk it takes next is not there, until the thread scanning it is through its
// stretch, so that it is woken about once a stretch rather than once a chunk. A lock guards
// only the handing out of stretches.
template <typename Index>
class OrderedScan {
 public:
  using ScanChunk = Index (*)(std::string_view bytes, std::size_t own_size, Offset first);
  using Take = std::function<void(Index&& index)>;

  OrderedScan(const ViewedInput& input, std::size_t chunk_size, ScanProgress& progress,
              ScanChunk scan_chunk)
      : input_(input),
        progress_(progress),
        scan_chunk_(scan_chunk),
        chunk_size_(chunk_size),
        chunks_per_stretch_(kStretchSize / chunk_size),
        chunks_((input.Size() + chunk_size - 1) / chunk_size),
        stretches_((input.Size() + kStretchSize - 1) / kStretchSize),
        ring_size_(std::min<std::uint64_t>(kMostWaitingChunks, chunks_)) {}

  // One thread alone: scans every chunk in order and hands each over at once.
  void RunAlone(const Take& take) {
    release_batch_ = ReleaseBatch(1);
    InputView view;
    for (std::uint64_t chunk = 0; chunk < chunks_; ++chunk) {
      take(ScanChunkAt(chunk, input_.Size(), view));
    }
  }

  // A helper thread: scans stretches until none is left or the scan stops. Never raises: the
  // first failure is kept for the run. Short of memory or address space while others scan
  // on, it hands its stretch back to them and ends.
  void Produce() noexcept {
    try {
      InputView view;
      for (Work work; NextWork(work, view);) {
        for (std::uint64_t chunk = work.chunk; chunk < work.end; ++chunk) {
          if (stopped_.load(std::memory_order_relaxed)) return;
          Index index;
          try {
            index = ScanChunkAt(chunk, StretchEnd(chunk), view);
          } catch (const IoFailure& failure) {
            if (failure.operation != FailedOperation::kAllocate || !GiveBack({chunk, work.end})) {
              throw;
            }
            return;
          } catch (const std::bad_alloc&) {
            if (!GiveBack({chunk, work.end})) throw;
            return;
          }
          Deliver(chunk, std::move(index), view);
        }
      }
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  // The calling thread: takes every chunk in order, while the helpers scan.
  void Consume(const Take& take) {
    for (std::uint64_t chunk = 0; chunk < chunks_; ++chunk) {
      if (!Filled(chunk)) WaitFor(chunk);
      Slot& slot = SlotOf(chunk);
      Index index = std::move(slot.index);
      slot.index = Index();
      if (const std::size_t bytes = BytesHeld(index); bytes != 0) held_bytes_.fetch_sub(bytes);
      // The slot is free for the chunk a ring further on.
      next_.store(chunk + 1);
      if (producers_waiting_.load() != 0) Bump(room_);
      take(std::move(index));
    }
  }

  // The ring the helpers hand their chunks over in, made before they start; false when there
  // is no memory for it.
  bool MakeRing() noexcept {
    try {
      slots_ = std::make_unique<Slot[]>(static_cast<std::size_t>(ring_size_));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // The helpers' count, before they start.
  void SetThreads(std::size_t threads) { release_batch_ = ReleaseBatch(threads); }

  // Counts a helper before its thread starts, and again not when it could not start.
  void AddProducer() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++producers_;
  }
  void RemoveProducer() {
    const std::lock_guard<std::mutex> lock(mutex_);
    --producers_;
  }

  // Stops the helpers, however the run ends.
  void Stop() {
    stopped_.store(true);
    Bump(room_);
  }

 private:
  // Chunks from chunk up to end, in one stretch.
  struct Work {
    std::uint64_t chunk = 0;
    std::uint64_t end = 0;
  };

  // A chunk's markers and, once they are there, the chunk's number and one.
  struct Slot {
    std::atomic<std::uint64_t> filled{0};
    Index index;
  };

  Slot& SlotOf(std::uint64_t chunk) const {
    return slots_[static_cast<std::size_t>(chunk % ring_size_)];
  }
  bool Filled(std::uint64_t chunk) const { return SlotOf(chunk).filled.load() == chunk + 1; }

  // Wakes every thread waiting on counter.
  static void Bump(std::atomic<std::uint32_t>& counter) {
    counter.fetch_add(1);
    counter.notify_all();
  }

  // Counts a helper as waiting for room while it lives: the run, having made room, wakes the
  // helpers only when one is counted.
  class Waiting {
   public:
    explicit Waiting(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
    ~Waiting() { count_.fetch_sub(1); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    std::atomic<int>& count_;
  };

  // The run waits for chunk, sleeping until the last chunk of its stretch is there, or chunk
  // itself when that one is there already (handed over out of order after work was given
  // back). A helper that has to wait for room wakes it too.
  void WaitFor(std::uint64_t chunk) {
    const std::uint64_t last =
        std::min(chunks_, (chunk / chunks_per_stretch_ + 1) * chunks_per_stretch_) - 1;
    while (!Filled(chunk)) {
      if (failed_.load()) RethrowFailure();
      const std::uint64_t target = Filled(last) ? chunk : last;
      wake_at_.store(target);
      const std::uint32_t seen = delivered_.load();
      if (Filled(chunk) || Filled(target) || failed_.load()) continue;
      delivered_.wait(seen);
    }
    wake_at_.store(kNobody);
  }

  void RethrowFailure() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::rethrow_exception(failure_);
  }

  // The next work, or false, and the thread no longer counts as a producer, in one step: work
  // given back meanwhile would otherwise find nobody to take it. A stretch is handed out once
  // all of its chunks have a free slot; a thread that waits for that lets go of its view.
  bool NextWork(Work& work, InputView& view) {
    for (;;) {
      const Waiting waiting(producers_waiting_);
      const std::uint32_t seen = room_.load();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!given_back_.empty()) {
          work = given_back_.back();
          given_back_.pop_back();
          given_back_waiting_.store(!given_back_.empty());
          return true;
        }
        if (next_stretch_ >= stretches_ || stopped_.load()) {
          --producers_;
          return false;
        }
        const std::uint64_t chunk = next_stretch_ * chunks_per_stretch_;
        const std::uint64_t end = std::min(chunks_, chunk + chunks_per_stretch_);
        if (end <= next_.load() + ring_size_) {
          ++next_stretch_;
          work = {chunk, end};
          return true;
        }
      }
      view = InputView();
      room_.wait(seen);
    }
  }

  // False when no other thread is left to take the work.
  bool GiveBack(Work work) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (producers_ <= 1) return false;
      --producers_;
      given_back_.push_back(work);
      given_back_waiting_.store(true);
    }
    Bump(room_);
    return true;
  }

  std::uint64_t StretchEnd(std::uint64_t chunk) const {
    return std::min(input_.Size(), (chunk / chunks_per_stretch_ + 1) * kStretchSize);
  }

  // Scans chunk; the view's mapping may reach up to end, for the chunks after it.
  Index ScanChunkAt(std::uint64_t chunk, std::uint64_t end, InputView& view) const {
    const std::uint64_t offset = chunk * chunk_size_;
    const std::uint64_t left = input_.Size() - offset;
    const auto own = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size_, left));
    const auto length = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::uint64_t{own} + kMarkerLookahead, left));
    input_.LoadScanned(
        offset, length, view,
        static_cast<std::size_t>(std::min<std::uint64_t>(end - offset + kMarkerLookahead,
                                                         std::numeric_limits<std::size_t>::max())),
        release_batch_);
    Index index = scan_chunk_(view.Bytes(), own, offset);
    progress_.Advance(own);
    return index;
  }

  // Counts bytes more as held by the chunks that wait, if the chunk holding them may go into
  // its slot now: the chunk the run takes next always may, the others while the chunks that
  // wait hold little. Work given back has to be taken up by a thread that would otherwise wait
  // here, and a scan that stops takes nothing more.
  bool Reserve(std::uint64_t chunk, std::size_t bytes) {
    if (stopped_.load()) return true;
    std::size_t held = held_bytes_.load();
    while (held + bytes <= kMostWaitingBytes) {
      if (held_bytes_.compare_exchange_weak(held, held + bytes)) return true;
    }
    if (chunk != next_.load() && !given_back_waiting_.load()) return false;
    held_bytes_.fetch_add(bytes);
    return true;
  }

  // Puts the chunk's markers into its slot; a thread that has to wait for room lets go of its
  // view first, so that waiting threads hold no input in memory, and wakes the run, which may
  // be asleep until the end of this very stretch.
  void Deliver(std::uint64_t chunk, Index&& index, InputView& view) {
    if (const std::size_t bytes = BytesHeld(index); bytes != 0 && !Reserve(chunk, bytes)) {
      const Waiting waiting(producers_waiting_);
      view = InputView();
      for (;;) {
        const std::uint32_t seen = room_.load();
        if (Reserve(chunk, bytes)) break;
        Bump(delivered_);
        room_.wait(seen);
      }
    }
    if (stopped_.load()) return;
    Slot& slot = SlotOf(chunk);
    slot.index = std::move(index);
    slot.filled.store(chunk + 1);
    if (wake_at_.load() == chunk) Bump(delivered_);
  }

  void Fail(const std::exception_ptr& failure) noexcept {
    stopped_.store(true);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = failure;
    }
    failed_.store(true);
    Bump(delivered_);
    Bump(room_);
  }

  static constexpr std::uint64_t kNobody = std::numeric_limits<std::uint64_t>::max();

  const ViewedInput& input_;
  ScanProgress& progress_;
  const ScanChunk scan_chunk_;
  const std::size_t chunk_size_;
  const std::uint64_t chunks_per_stretch_;
  const std::uint64_t chunks_;
  const std::uint64_t stretches_;
  const std::uint64_t ring_size_;
  std::size_t release_batch_ = 0;
  std::unique_ptr<Slot[]> slots_;
  // Every atomic below is sequentially consistent: a thread that goes to sleep first says what
  // it waits for, then looks again, and the thread that wakes it first makes the change, then
  // looks whether anyone waits for it; so one of the two always sees the other.
  std::atomic<bool> stopped_{false};
  std::atomic<bool> failed_{false};  // failure_ holds the first failure
  std::atomic<bool> given_back_waiting_{false};
  std::atomic<std::uint64_t> next_{0};           // the chunk the run takes next
  std::atomic<std::uint64_t> wake_at_{kNobody};  // the chunk whose delivery wakes the run
  std::atomic<std::size_t> held_bytes_{0};       // held by the chunks that wait
  std::atomic<int> producers_waiting_{0};        // helpers waiting for room
  std::atomic<std::uint32_t> delivered_{0};      // moves on to wake the run
  std::atomic<std::uint32_t> room_{0};           // moves on to wake helpers waiting for room

  std::mutex mutex_;  // guards what follows
  std::uint64_t next_stretch_ = 0;
  std::vector<Work> given_back_;
  int producers_ = 0;
  std::exception_ptr failure_;
};

// Runs an ordered scan: alone on the calling thread where one thread is all the layout asks
// for or the system gives, else on helper threads while the calling thread takes the chunks.
// Chunks are at most most_chunk_size long.
template <typename Index>
void ScanInOrder(const ViewedInput& input, unsigned processors, std::size_t most_chunk_size,
                 ScanProgress& progress, typename OrderedScan<Index>::ScanChunk scan_chunk,
                 const typename OrderedScan<Index>::Take& take) {
  if (input.Size() == 0) return;
  const ScanLayout layout = LayOutScan(input.Size(), processors, AddressSpaceLimit());
  OrderedScan<Index> scan(input, std::min(layout.chunk_size, most_chunk_size), progress,
                          scan_chunk);
  std::vector<std::thread> helpers;
  // However the run leaves, the helpers stop and are joined first.
  struct Joined {
    OrderedScan<Index>& scan;
    std::vector<std::thread>& helpers;
    ~Joined() {
      scan.Stop();
      for (std::thread& helper : helpers) helper.join();
    }
  } joined{scan, helpers};
  if (layout.threads > 1 && scan.MakeRing()) {
    try {
      scan.SetThreads(layout.threads);
      helpers.reserve(layout.threads);
      while (helpers.size() < layout.threads) {
        scan.AddProducer();
        try {
          helpers.emplace_back([&scan] { scan.Produce(); });
        } catch (...) {
          scan.RemoveProducer();
          throw;
        }
      }
    } catch (const std::system_error&) {
      // The system gave fewer threads than asked for: those that started share the chunks.
    } catch (const std::bad_alloc&) {
      // Likewise short of memory for another thread.
    }
  }
  if (helpers.empty()) {
    scan.RunAlone(take);
    return;
  }
  scan.Consume(take);
}

// A reader's window onto the input: one view, loaded again wherever a read needs bytes the
// view does not hold. A reader that goes forward loads its views as the scan does, out of the
// mappings of the scan's sections, whose pages the scan has mapped already where it went first.
class ViewReader final : public InputBytes {
 public:
  ViewReader(const ViewedInput& input, bool forward) : input_(input), forward_(forward) {}

  std::uint64_t Size() const override { return input_.Size(); }
  std::string_view Read(std::uint64_t offset, std::size_t length) override {
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, input_.Size() - offset));
    if (offset < offset_ || offset + length > offset_ + view_.Bytes().size() || length == 0) {
      if (length == 0) return {};
      // A view of at least a full read, so that the short reads of walks from headers close
      // together come from one view.
      const auto loaded = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max(length, kMaxInputRead), input_.Size() - offset));
      if (forward_) {
        input_.LoadScanned(offset, loaded, view_, loaded, kForwardReleaseBatch);
      } else {
        input_.Load(offset, loaded, view_);
      }
      offset_ = offset;
    }
    return view_.Bytes().substr(static_cast<std::size_t>(offset - offset_), length);
  }

 private:
  const ViewedInput& input_;
  const bool forward_;
  InputView view_;
  std::uint64_t offset_ = 0;
};

}  // namespace

ScanLayout LayOutScan(std::uint64_t size, unsigned processors, std::uint64_t address_space) {
  auto most_threads = static_cast<unsigned>(kScanViewBudget / kMinChunkSize);
  if (address_space != std::numeric_limits<std::uint64_t>::max()) {
    most_threads = static_cast<unsigned>(
        std::clamp<std::uint64_t>(address_space / kAddressSpacePerThread, 1, most_threads));
  }
  // One thread per stretch at most: an input of one stretch is scanned on one thread.
  const std::uint64_t worth = (size + kStretchSize - 1) / kStretchSize;
  ScanLayout layout;
  layout.threads = static_cast<unsigned>(std::min<std::uint64_t>(
      {std::max(processors, 1u), most_threads, std::max<std::uint64_t>(worth, 1)}));
  // A power of two, so that a stretch's views start at multiples of the system's alignment.
  layout.chunk_size = kMaxChunkSize;
  while (layout.chunk_size > kMinChunkSize &&
         layout.chunk_size * layout.threads > kScanViewBudget) {
    layout.chunk_size /= 2;
  }
  return layout;
}

std::unique_ptr<InputBytes> FileInput::NewReader() {
  return std::make_unique<ViewReader>(input_, false);
}

std::unique_ptr<InputBytes> FileInput::NewForwardReader() {
  return std::make_unique<ViewReader>(input_, true);
}

void FileInput::ScanMarkers(ScanProgress& progress,
                            const std::function<void(MarkerIndex&& markers)>& take) {
  ScanInOrder<MarkerIndex>(input_, processors_, kPieceSize, progress, FindMarkersInChunk, take);
}

void FileInput::ScanHeaders(ScanProgress& progress,
                            const std::function<void(HeaderIndex&& headers)>& take) {
  ScanInOrder<HeaderIndex>(input_, processors_, kPieceSize, progress, FindFormatHeadersInChunk,
                           take);
}

bool CheckedFiles::IsDirectory(const std::string& path) { return ::IsDirectory(path); }

std::unique_ptr<Input> CheckedFiles::Open(const std::string& path) {
  // A check reads one file after another on one thread, so one thread scans it.
  return std::make_unique<FileInput>(path, InputAccess::kRead, 1);
}
