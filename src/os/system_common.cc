// The parts of the OS layer that every platform shares; the platform files supply the
// system calls (os/platform.h).

#include <atomic>
#include <cstdint>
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

std::string WithLineEnd(std::string_view text) {
  std::string line;
  line.reserve(text.size() + kLineEnd.size());
  line.append(text).append(kLineEnd);
  return line;
}

}  // namespace

void PrepareProcess(void (*on_fault)(const IoFailure& failure)) {
  fault_handler = on_fault;
  PreparePlatform();
}

__attribute__((noinline)) void HandOverReadFault() {
  // Threads scanning views side by side may fault at once; the report is one thread's.
  static std::atomic_flag handed_over = ATOMIC_FLAG_INIT;
  if (handed_over.test_and_set()) WaitForever();
  // The mapped input's missing bytes are a failed read, raised where the fault happened.
  fault_handler(MakeIoFailure(FailedOperation::kRead, {}, false, 2));
}

OutputFile::OutputFile(const std::string& path) : path_(path), native_(OpenOutputFile(path)) {}

OutputFile::~OutputFile() {
  if (open_) CloseOutputFileUnchecked(native_);
}

void OutputFile::Write(std::string_view bytes) const {
  if (!WriteAllToFile(native_, bytes)) RaiseFailedWrite(false);
}

void OutputFile::Close() {
  open_ = false;
  CloseOutputFile(native_, path_);
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  OutputFile file(path);
  file.Write(bytes);
  file.Close();
}

void WriteConsoleLine(std::string_view text) {
  if (!WriteAllTo(StandardStream::kOutput, WithLineEnd(text))) RaiseFailedWrite(true);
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
