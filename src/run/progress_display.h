// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_PROGRESS_DISPLAY_H_
#define PATCHSIEVE_RUN_PROGRESS_DISPLAY_H_

#include "run/scan_progress.h"

// Shows a run's progress while it scans and walks.
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  // Starts showing progress, which stays valid until Stop.
  virtual void Start(const ScanProgress& progress) = 0;
  // Stops, leaving nothing of what it showed; the console's next line comes after this.
  virtual void Stop() noexcept = 0;
};

// Keeps a display going for as long as it lives, and stops it however the work ends.
class ShownProgress {
 public:
  ShownProgress(ProgressDisplay& display, const ScanProgress& progress) : display_(display) {
    display_.Start(progress);
  }
  ~ShownProgress() { Stop(); }
  ShownProgress(const ShownProgress&) = delete;
  ShownProgress& operator=(const ShownProgress&) = delete;

  void Stop() noexcept {
    if (shown_) display_.Stop();
    shown_ = false;
  }

 private:
  ProgressDisplay& display_;
  bool shown_ = true;
};

#endif  // PATCHSIEVE_RUN_PROGRESS_DISPLAY_H_
