// SPDX-License-Identifier: MIT
#include "run/file_source.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "carve/chunk_scan.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// A chunk is one view. Each thread's view also holds some pages past it that the system maps
// in with those it faults in, so the bound on all views together limits the threads too.
constexpr std::size_t kMinChunkSize = 2 * kMiB;
constexpr std::size_t kMaxChunkSize = 8 * kMiB;
// The window candidates are copied through.
constexpr std::size_t kCopyViewSize = 8 * kMiB;

// Threads take the input a stretch at a time, and scan a stretch's chunks in order through
// one view, whose one mapping can serve them all. Small enough that the threads finish close
// together, large enough that mapping it costs little beside scanning it.
constexpr std::uint64_t kStretchSize = 16 * kMiB;

// The stretches of one scan, handed out in turn to the threads that scan them.
class ChunkScan {
 public:
  // alone: one thread scans every stretch, in order.
  ChunkScan(const ViewedInput& input, std::size_t chunk_size, bool alone, ScanProgress& progress)
      : input_(input),
        progress_(progress),
        chunk_size_(chunk_size),
        alone_(alone),
        stretches_((input.Size() + kStretchSize - 1) / kStretchSize) {}

  // Scans chunks until none is left or another thread failed. Never raises: the first
  // failure is kept for Finish.
  void Run() noexcept {
    std::vector<ChunkMarkers> found;
    try {
      InputView view;
      for (std::uint64_t stretch = next_.fetch_add(1, std::memory_order_relaxed);
           stretch < stretches_ && !failed_.load(std::memory_order_relaxed);
           stretch = next_.fetch_add(1, std::memory_order_relaxed)) {
        const std::uint64_t end = std::min(input_.Size(), (stretch + 1) * kStretchSize);
        for (std::uint64_t offset = stretch * kStretchSize; offset < end; offset += chunk_size_) {
          // A thread alone goes on into the next stretch, so its view may reach into it.
          ScanChunk(offset, alone_ ? input_.Size() : end, view, found);
        }
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      std::move(found.begin(), found.end(), std::back_inserter(found_));
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }

  // The whole input's markers, once every thread has returned from Run.
  MarkerIndex Finish() {
    if (failure_) std::rethrow_exception(failure_);
    return MergeChunkMarkers(std::move(found_));
  }

 private:
  // Scans the chunk at offset; the view's mapping may reach up to end.
  void ScanChunk(std::uint64_t offset, std::uint64_t end, InputView& view,
                 std::vector<ChunkMarkers>& found) const {
    const std::uint64_t left = input_.Size() - offset;
    const auto own = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size_, left));
    const auto length = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::uint64_t{own} + kMarkerLookahead, left));
    input_.Load(offset, length, view,
                static_cast<std::size_t>(std::min<std::uint64_t>(
                    end - offset + kMarkerLookahead, std::numeric_limits<std::size_t>::max())));
    const auto first = static_cast<Position>(offset) + 1;
    MarkerIndex markers = FindMarkersInChunk(view.Bytes(), own, first);
    if (!markers.patch_starts.empty() || !markers.eof_starts.empty()) {
      found.push_back({first, std::move(markers)});
    }
    progress_.Advance(own);
  }

  const ViewedInput& input_;
  ScanProgress& progress_;
  const std::size_t chunk_size_;
  const bool alone_;
  const std::uint64_t stretches_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;  // guards what follows
  std::vector<ChunkMarkers> found_;
  std::exception_ptr failure_;
};

}  // namespace

ScanLayout LayOutScan(std::uint64_t size, unsigned processors) {
  const auto most_threads = static_cast<unsigned>(kScanViewBudget / kMinChunkSize);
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

MarkerIndex FileSource::ScanMarkers(ScanProgress& progress) {
  if (input_.Size() == 0) return {};
  const ScanLayout layout = LayOutScan(input_.Size(), processors_);
  ChunkScan scan(input_, layout.chunk_size, layout.threads == 1, progress);
  std::vector<std::thread> helpers;
  helpers.reserve(layout.threads - 1);
  try {
    while (helpers.size() + 1 < layout.threads) helpers.emplace_back([&scan] { scan.Run(); });
  } catch (const std::system_error&) {
    // The system gave fewer threads than asked for: those that started share the chunks.
  }
  scan.Run();
  for (std::thread& helper : helpers) helper.join();
  return scan.Finish();
}

void FileSource::CopyBytes(std::uint64_t offset, std::uint64_t length, ByteSink& sink) {
  for (std::uint64_t left = length; left > 0;) {
    // Views start at multiples of their size, so that candidates near each other share one.
    const std::uint64_t view_offset = offset - offset % kCopyViewSize;
    if (copy_view_.Bytes().empty() || copy_view_offset_ != view_offset) {
      const std::uint64_t reach = offset + left - view_offset;
      input_.Load(view_offset,
                  static_cast<std::size_t>(
                      std::min<std::uint64_t>(kCopyViewSize, input_.Size() - view_offset)),
                  copy_view_,
                  static_cast<std::size_t>(
                      std::min<std::uint64_t>(reach, std::numeric_limits<std::size_t>::max())));
      copy_view_offset_ = view_offset;
    }
    std::string_view piece = copy_view_.Bytes().substr(offset - view_offset);
    piece = piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), left)));
    sink.Append(piece);
    offset += piece.size();
    left -= piece.size();
  }
}
