// SPDX-License-Identifier: MIT
// The parts of the OS layer that every platform shares; the platform files supply the
// system calls (os/platform.h).

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "os/io_failure.h"
#include "os/platform.h"
#include "os/system.h"

namespace {

// Return addresses the failure report shows after the raise address.
constexpr std::size_t kMaxReturnAddresses = 16;
// Frames looked at to find them, the system's and the libraries' included.
constexpr int kMaxFrames = 62;

void (*fault_handler)(const IoFailure&) = nullptr;

// Whether a candidate is being created or written, and its folder and name. The name is a copy
// of its own, so that a handler, on whatever thread it runs, never reads a string being freed.
enum CandidateState {
  kNoCandidate,
  kCreatingCandidate,   // the file may be there already, not yet marked
  kWritingInPlace,      // under its own name
  kWritingReplacement,  // under a temporary name
  kInterrupted,
};
std::atomic<int> candidate_state{kNoCandidate};
static_assert(std::atomic<int>::is_always_lock_free);
std::intptr_t candidate_folder = -1;
// Longer than any name the systems open.
char candidate_name[4096];
// The input read through mappings, for the failure a fault in reading it raises.
char mapped_input_name[4096];
// The status line: drawn by one thread at a time, and closed for good by the first erase.
// An erase waits for a line being drawn to be out before it blanks it, but only a while: it
// may have interrupted that very drawing (a fault handler on the drawing thread).
enum StatusState : int { kStatusIdle, kStatusDrawing, kStatusClosing, kStatusClosed };
std::atomic<int> status_state{kStatusIdle};
std::atomic<std::size_t> status_width{0};  // columns the line shown takes
constexpr long kDrawingWaitSpins = 1L << 24;

// The terminal's width now, or one more than the widest line where it tells none.
std::size_t TerminalColumns() noexcept {
  const std::size_t columns = ErrorStreamColumns();
  return columns == 0 ? kMaxStatusWidth + 1 : columns;
}

// Columns of the line shown before that a line drawn now must cover: no more than the terminal
// is wide, since a terminal made narrower has cut that line to its width. That may reach the
// last column, where a terminal leaves the cursor until the "\r" that follows.
std::size_t ShownColumns(std::size_t columns) noexcept {
  return std::min(status_width.load(std::memory_order_relaxed), columns);
}

// "\r", width spaces and "\r": the line blanked, the cursor back at its start.
void WriteBlankStatus(std::size_t width) noexcept {
  char blank[kMaxStatusWidth + 2];
  blank[0] = '\r';
  std::memset(blank + 1, ' ', width);
  blank[width + 1] = '\r';
  (void)WriteAllTo(StandardStream::kError, std::string_view(blank, width + 2));
}

// Lines gathered for standard output, and whether it is a terminal (looked at once).
constexpr std::size_t kConsoleBlock = std::size_t{64} << 10;
std::mutex console_lines_mutex;
std::string console_lines;

bool OutputIsTerminal() {
  static const bool terminal = StandardOutputIsTerminal();
  return terminal;
}

// Writes what was gathered; false when the write fails, with nothing kept.
bool WriteGatheredLines() {
  const bool written = WriteAllTo(StandardStream::kOutput, console_lines);
  console_lines.clear();
  return written;
}

std::string WithLineEnd(std::string_view text) {
  std::string line;
  line.reserve(text.size() + kLineEnd.size());
  line.append(text).append(kLineEnd);
  return line;
}

}  // namespace

CandidateInProgress::CandidateInProgress() {
  HoldInterruptions();
  int idle = kNoCandidate;
  if (!candidate_state.compare_exchange_strong(idle, kCreatingCandidate)) AwaitTheEnd();
}

void CandidateInProgress::Mark(std::intptr_t folder, const std::string& name, bool temporary) {
  const std::size_t length = std::min(name.size(), sizeof candidate_name - 1);
  std::memcpy(candidate_name, name.data(), length);
  candidate_name[length] = '\0';
  candidate_folder = folder;
  // Only this thread leaves the creating state, so the mark cannot fail; the interruption held
  // off meanwhile comes now, and finds the file marked.
  candidate_state.store(temporary ? kWritingReplacement : kWritingInPlace);
  ReleaseInterruptions();
}

void CandidateInProgress::Hold() {
  HoldInterruptions();
  int state = candidate_state.load();
  while (state != kInterrupted &&
         !candidate_state.compare_exchange_weak(state, kCreatingCandidate)) {
  }
  if (state == kInterrupted) AwaitTheEnd();
}

CandidateInProgress::~CandidateInProgress() {
  int state = candidate_state.load();
  while (state != kInterrupted && !candidate_state.compare_exchange_weak(state, kNoCandidate)) {
  }
  if (state == kCreatingCandidate) ReleaseInterruptions();  // the file could not be made
  if (state == kInterrupted) AwaitTheEnd();
}

ClaimedCandidate ClaimInterruptedCandidate() noexcept {
  // A file being created on another thread is marked in a moment.
  int state = candidate_state.load();
  while (state == kCreatingCandidate ||
         !candidate_state.compare_exchange_weak(state, kInterrupted)) {
    if (state == kCreatingCandidate) {
      PauseBriefly();
      state = candidate_state.load();
    }
  }
  if ((state != kWritingInPlace && state != kWritingReplacement) || candidate_name[0] == '\0') {
    return {};
  }
  return {candidate_folder, candidate_name, state == kWritingReplacement};
}

void NameMappedInput(const std::string& path) {
  const std::size_t length = std::min(path.size(), sizeof mapped_input_name - 1);
  std::memcpy(mapped_input_name, path.data(), length);
  mapped_input_name[length] = '\0';
}

std::string_view NamePart(std::string_view path, std::string_view separators) {
  const std::string_view::size_type separator = path.find_last_of(separators);
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

const char* MappedInputName() noexcept { return mapped_input_name; }

void PrepareProcess(void (*on_fault)(const IoFailure& failure)) {
  fault_handler = on_fault;
  PreparePlatform();
}

__attribute__((noinline)) void HandOverReadFault() {
  // Threads scanning views side by side may fault at once; the report is one thread's.
  static std::atomic_flag handed_over = ATOMIC_FLAG_INIT;
  if (handed_over.test_and_set()) AwaitTheEnd();
  // No file goes further. A replacement being written is removed, its name keeping what it
  // held; a candidate written in place is left as far as it got, as after any failure.
  if (const ClaimedCandidate claimed = ClaimInterruptedCandidate(); claimed.temporary) {
    RemoveFileUnchecked(claimed.folder, claimed.name);
  }
  // The lines found before the fault go out first, unless the faulting thread interrupted the
  // very gathering of one.
  TryFlushConsoleLines();
  // The mapped input's missing bytes are a failed read, raised where the fault happened.
  fault_handler(MakeIoFailure(FailedOperation::kRead, {}, mapped_input_name, false, 2));
}

OutputFolder::OutputFolder(const std::string& name_base, FolderOf of) {
  native_ = OpenOutputFolder(name_base, of, prefix_);
}

OutputFolder::~OutputFolder() { CloseOutputFolder(native_); }

void OutputFolder::RemoveStaleParts(const std::string& path) const {
  RemoveStalePartsIn(*this, path);
}

std::uint64_t PartProcess(std::string_view name) {
  constexpr std::string_view kStart = ".patchsieve-";
  constexpr std::string_view kEnd = ".part";
  if (!name.starts_with(kStart) || !name.ends_with(kEnd)) return 0;
  name = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
  const std::string_view::size_type dash = name.find('-');
  const std::string_view process = name.substr(0, dash);
  const std::string_view count = dash == std::string_view::npos ? "" : name.substr(dash + 1);
  // Digits both, the process's few enough for 64 bits.
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 19 &&
           part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(process) || !digits(count)) return 0;
  std::uint64_t id = 0;
  for (const char digit : process) id = id * 10 + static_cast<std::uint64_t>(digit - '0');
  return id;
}

OutputFile::OutputFile(const OutputFolder& folder, const std::string& path,
                       const FileIdentity& refused, OutputMode mode)
    : folder_(folder),
      path_(path),
      in_progress_(std::make_unique<CandidateInProgress>()),
      replacing_(mode == OutputMode::kReplace) {
  if (replacing_) {
    native_ = OpenReplacement(folder, path, refused, target_);
  } else {
    native_ = OpenOutputFile(folder, path, refused, held_bytes_);
    target_ = folder.NameIn(path);
  }
  // From here the file is this run's: created, or about to be written over. Writing over what
  // an earlier run left spares the system emptying it and filling it again, which costs more
  // than the copy itself.
  in_progress_->Mark(folder.Native(), target_, replacing_);
}

OutputFile::~OutputFile() {
  if (open_) {
    // Written in place, a failure leaves the file as far as its writing got, nothing of before
    // past that; a replacement that did not get its name is removed, the name keeping what it
    // held.
    if (held_bytes_ > 0) CutOutputFileUnchecked(native_);
    CloseOutputFileUnchecked(native_);
    if (replacing_ && !target_.empty()) RemoveFileUnchecked(folder_.Native(), target_.c_str());
  }
  in_progress_.reset();
}

void OutputFile::Write(std::string_view bytes) const {
  if (!WriteAllToFile(native_, bytes)) RaiseFailedFileWrite(path_);
  written_ += bytes.size();
}

void OutputFile::Close() {
  if (held_bytes_ > written_) CutOutputFile(native_, path_);
  open_ = false;
  if (!replacing_) {
    in_progress_.reset();  // the last byte is written
    CloseOutputFile(native_, path_);
    return;
  }
  // Written whole, it takes its name, or is removed, before an interruption comes.
  in_progress_->Hold();
  try {
    NameReplacement(folder_, native_, target_, path_);
  } catch (...) {
    if (!target_.empty()) RemoveFileUnchecked(folder_.Native(), target_.c_str());
    in_progress_.reset();
    throw;
  }
  in_progress_.reset();
}

ScratchFile::ScratchFile() : file_(new InputFile(OpenScratchFile(folder_))) {}

// Nothing of it is kept, so closing it has nothing to report.
ScratchFile::~ScratchFile() = default;

void ScratchFile::Append(std::string_view bytes) {
  WriteScratchAt(*file_, folder_, size_, bytes);
  size_ += bytes.size();
}

void ScratchFile::ReadAt(std::uint64_t offset, char* data, std::size_t size) const {
  ReadInputAt(*file_, folder_, offset, data, size);
}

void WriteConsoleLine(std::string_view text) {
  if (!WriteAllTo(StandardStream::kOutput, WithLineEnd(text))) RaiseFailedWrite({}, true);
}

void BufferConsoleLine(std::string_view text) {
  const std::lock_guard<std::mutex> lock(console_lines_mutex);
  console_lines.append(text).append(kLineEnd);
  if ((console_lines.size() >= kConsoleBlock || OutputIsTerminal()) && !WriteGatheredLines()) {
    RaiseFailedWrite({}, true);
  }
}

void FlushConsoleLines() {
  const std::lock_guard<std::mutex> lock(console_lines_mutex);
  if (!console_lines.empty() && !WriteGatheredLines()) RaiseFailedWrite({}, true);
}

void TryFlushConsoleLines() noexcept {
  if (!console_lines_mutex.try_lock()) return;
  if (!console_lines.empty()) (void)WriteGatheredLines();
  console_lines_mutex.unlock();
}

std::size_t StatusLineRoom() noexcept { return std::min(kMaxStatusWidth, TerminalColumns() - 1); }

void ShowStatusLine(std::string_view text) noexcept {
  int expected = kStatusIdle;
  if (!status_state.compare_exchange_strong(expected, kStatusDrawing, std::memory_order_acquire)) {
    return;  // erased already
  }
  // A line wider than the terminal would wrap, and the next "\r" would go back to its last row
  // only: what does not fit is not shown.
  const std::size_t columns = TerminalColumns();
  if (text.size() > std::min(kMaxStatusWidth, columns - 1)) text = {};
  // Written over the line before, with spaces where that one was longer.
  const std::size_t width = std::max(text.size(), ShownColumns(columns));
  if (width > 0) {
    char line[kMaxStatusWidth + 2];
    line[0] = '\r';
    std::memcpy(line + 1, text.data(), text.size());
    std::memset(line + 1 + text.size(), ' ', width - text.size());
    (void)WriteAllTo(StandardStream::kError, std::string_view(line, width + 1));
  }
  status_width.store(width, std::memory_order_relaxed);
  expected = kStatusDrawing;
  if (!status_state.compare_exchange_strong(expected, kStatusIdle, std::memory_order_release)) {
    status_state.store(kStatusClosed, std::memory_order_release);  // an erase is waiting
  }
}

void EraseStatusLine() noexcept {
  const int saved_errno = errno;  // a signal handler's caller keeps its own
  const int previous = status_state.exchange(kStatusClosing, std::memory_order_acq_rel);
  if (previous == kStatusIdle || previous == kStatusDrawing) {
    for (long spins = 0; previous == kStatusDrawing && spins < kDrawingWaitSpins &&
                         status_state.load(std::memory_order_acquire) == kStatusClosing;
         ++spins) {
      // the line being drawn goes out first
    }
    status_state.store(kStatusClosed, std::memory_order_release);
    if (const std::size_t width = ShownColumns(TerminalColumns()); width > 0) {
      WriteBlankStatus(width);
    }
  }
  errno = saved_errno;
}

bool TryWriteReportLine(std::string_view text, bool to_error_stream) {
  return WriteAllTo(to_error_stream ? StandardStream::kError : StandardStream::kOutput,
                    WithLineEnd(text));
}

__attribute__((noinline)) std::vector<std::uintptr_t> CaptureCodeAddresses(int skip) {
  void* frames[kMaxFrames];
  int count = CaptureStackFrames(frames, kMaxFrames, skip + 1);
  std::vector<std::uintptr_t> addresses;
  for (int i = 0; i < count; ++i) {
    std::uintptr_t address = 0;
    if (!OwnCodeAddress(frames[i], address)) continue;  // only the program's own routines
    addresses.push_back(address);
    if (addresses.size() == 1 + kMaxReturnAddresses) break;
  }
  return addresses;
}
