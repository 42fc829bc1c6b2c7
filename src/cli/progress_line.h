// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CLI_PROGRESS_LINE_H_
#define PATCHSIEVE_CLI_PROGRESS_LINE_H_

// The line on a terminal's standard error that tells how far a long scan has come.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "run/progress_display.h"
#include "run/scan_progress.h"

// bytes in the largest binary unit it reaches, to a tenth cut off: "512 B", "1.5 KiB", "4.0 GiB".
std::string ByteAmount(std::uint64_t bytes);

// "scanned 1.2 GiB of 4.0 GiB (30%), 2.1 GiB/s", the rate over seconds since the scan began;
// where that is wider than room columns, the first of "scanned 1.2 GiB of 4.0 GiB (30%)" and
// "scanned 30%" that fits, or nothing when neither does.
std::string ProgressText(std::uint64_t scanned, std::uint64_t total, double seconds,
                         std::size_t room = std::string::npos);

// A process that ends sooner than this shows no progress line.
inline constexpr std::chrono::milliseconds kQuietStart{1000};

// Shows the line when standard error is a terminal and the process has gone on for
// quiet_start, and redraws it four times a second from a thread of its own, each time as wide
// as the terminal then allows; shows nothing anywhere else.
class ProgressLine final : public ProgressDisplay {
 public:
  explicit ProgressLine(std::chrono::milliseconds quiet_start = kQuietStart)
      : quiet_start_(quiet_start) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() override { Stop(); }

  void Start(const ScanProgress& progress) override;
  void Stop() noexcept override;

 private:
  void Show(const ScanProgress& progress, std::chrono::steady_clock::time_point began,
            std::chrono::nanoseconds age);

  const std::chrono::milliseconds quiet_start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

#endif  // PATCHSIEVE_CLI_PROGRESS_LINE_H_
