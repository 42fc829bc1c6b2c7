// SPDX-License-Identifier: MIT
#include "cli/progress_line.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <system_error>

#include "os/system.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRedrawInterval{250};

constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

}  // namespace

std::string ByteAmount(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  std::size_t unit = 0;
  std::uint64_t scale = 1;
  while (bytes / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  return std::to_string(bytes / scale) + "." + std::to_string(bytes % scale * 10 / scale) + " " +
         kUnits[unit];
}

std::string ProgressText(std::uint64_t scanned, std::uint64_t total, double seconds,
                         std::size_t room) {
  const std::uint64_t percent =
      total == 0 ? 100
                 : static_cast<std::uint64_t>(100.0 * static_cast<double>(scanned) /
                                              static_cast<double>(total));
  const std::string share = std::to_string(std::min<std::uint64_t>(percent, 100)) + "%";
  std::string text =
      "scanned " + ByteAmount(scanned) + " of " + ByteAmount(total) + " (" + share + ")";
  std::string with_rate = text;
  if (seconds > 0) {
    with_rate += ", " +
                 ByteAmount(static_cast<std::uint64_t>(static_cast<double>(scanned) / seconds)) +
                 "/s";
  }
  if (with_rate.size() <= room) return with_rate;
  if (text.size() <= room) return text;
  text = "scanned " + share;
  return text.size() <= room ? text : std::string();
}

void ProgressLine::Start(const ScanProgress& progress) {
  if (!ErrorStreamIsTerminal()) return;
  stopping_ = false;
  try {
    thread_ =
        std::thread(&ProgressLine::Show, this, std::cref(progress), Clock::now(), ProcessAge());
  } catch (const std::system_error&) {
    // The line is only a convenience: without a thread for it, the scan runs unwatched.
  }
}

void ProgressLine::Stop() noexcept {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  EraseStatusLine();
}

void ProgressLine::Show(const ScanProgress& progress, Clock::time_point began,
                        std::chrono::nanoseconds age) {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    // The quiet start counts from when the process began, so that a run held up before it
    // came to the scan is not kept waiting a second more. Each wait after that from the end of
    // the drawing before, so that a stalled thread does not catch up with a burst of lines.
    const Clock::time_point first =
        began - std::chrono::duration_cast<Clock::duration>(age) + quiet_start_;
    for (Clock::time_point next = first;; next = Clock::now() + kRedrawInterval) {
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
      const std::chrono::duration<double> elapsed = Clock::now() - began;
      ShowStatusLine(
          ProgressText(progress.Done(), progress.total_bytes, elapsed.count(), StatusLineRoom()));
    }
  } catch (const std::exception&) {
    // A line that cannot be made (no memory for its text) ends the line, not the scan.
  }
}
