// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_RUN_PROGRAM_H_
#define PATCHSIEVE_TESTS_RUN_PROGRAM_H_

// Runs the built patchsieve or patchsieve-check binary in a scratch directory and captures
// what it leaves. The programs, a launcher for them (an emulator, for a cross-built program),
// the line end they write and the system they are built for are fixed at build time; the
// environment variables PATCHSIEVE_BINARY, PATCHSIEVE_CHECK_BINARY, PATCHSIEVE_LAUNCHER,
// PATCHSIEVE_LINE_END ("\r" and "\n" spelt out) and PATCHSIEVE_TARGET_SYSTEM ("Windows",
// "Linux") override them, so that a native harness can test programs built for another system.
//
// A run with drop_privileges is one that permission bits bind. A harness that is not bound by
// them (root) forks, gives up its privileges (user and group nobody) and runs a copy of the
// program from a fresh folder in /tmp, since the build tree may lie where user nobody cannot
// enter (a 0700 home). When PATCHSIEVE_UNPRIVILEGED_WINEPREFIX names a Wine configuration
// owned by nobody, the run gets a copy of it (hard links where the file system allows) as
// HOME and WINEPREFIX.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"

// The platform's console line terminator, as the program writes it.
const std::string& LineEnd();

// True when the program under test is built for Windows.
bool TargetIsWindows();

// Joins lines, each ended by the console line terminator.
std::string Lines(std::initializer_list<std::string> lines);

// out with its failure report's code addresses, which differ from build to build, masked:
// the raise address (which must stand twice) as "$ADDRESS", and the return addresses (at most
// 16) with it as one line. A report of any other shape is left as it is, so comparing fails.
std::string MaskedReport(const std::string& out);

// What MaskedReport leaves of a failure report saying words.
std::string Report(const std::string& words);

enum class StdoutKind { kPipe, kDeviceFull, kClosedPipe };

enum class Program { kPatchsieve, kCheck };

struct RunOptions {
  std::vector<std::string> args;
  bool drop_privileges = false;                // run so that permission bits bind (see above)
  unsigned long long address_space_limit = 0;  // bytes of address space; 0 for no limit
  StdoutKind stdout_kind = StdoutKind::kPipe;
  Program program = Program::kPatchsieve;
  // When set, standard output is this file of the run's directory, created or emptied by the
  // harness; RunResult::out is what it holds afterwards.
  std::string stdout_file = {};
  unsigned long long file_size_limit = 0;  // bytes any file may grow to (RLIMIT_FSIZE); 0 for none
  // Standard output a non-blocking pipe of a page, and a reader that waits a while after the
  // first bytes and then takes them slowly: the pipe is full time and again.
  bool slow_nonblocking_stdout = false;
  // When set, standard input is a pipe holding these bytes, at most a pipe's buffer of them,
  // and then its end; else it is the harness's own.
  std::optional<std::string> stdin_bytes = {};
  // Variables set in the run's environment, each "NAME=value".
  std::vector<std::string> environment = {};
  // When set, the run is sent interrupt_signal as soon as this file of its directory exists.
  std::string interrupt_when_created = {};
  int interrupt_signal = 0;
  // Standard error a pseudo-terminal in raw mode (no line end is translated) instead of a pipe;
  // terminal_columns wide (0: it tells no width, as a new pseudo-terminal does) and, when
  // resized_columns is set, made that wide once the first of standard error has arrived, as a
  // window resized while the program runs.
  bool stderr_terminal = false;
  unsigned short terminal_columns = 0;
  unsigned short resized_columns = 0;
  // Called with all of standard error so far each time more of it arrives, while the
  // program runs.
  std::function<void(const std::string& err)> on_error_output = nullptr;
  // When set, the run is stopped for this long (SIGSTOP, then SIGCONT) as soon as it has
  // started, or with pause_at_output, as soon as its first output arrives: a process held up
  // like that, as by a loaded machine, is older than its work.
  std::chrono::milliseconds pause = std::chrono::milliseconds(0);
  bool pause_at_output = false;
  // Asks the system about every millisecond how much memory the program has held resident at
  // most (Linux's /proc; a run held by an emulator tells the emulator's).
  bool sample_peak_resident = false;
  // When set, a run still going after this long is killed (SIGKILL), so that a run that hangs
  // fails instead of holding the suite.
  std::chrono::milliseconds time_limit{0};
  // When set, called with the program's process id about every millisecond while it runs, until
  // it returns true: what another process does to the run's files (or to the run) meanwhile.
  std::function<bool(int process)> meanwhile = nullptr;
};

struct RunResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  int signal = 0;
  std::string out;
  std::string err;
  std::size_t resized_after = 0;  // how much of err had arrived when the terminal was resized
  // With sample_peak_resident, the most memory the program held resident, in KiB, as the system
  // told it about every millisecond: the last it told, a millisecond or so before the end.
  long peak_resident_kib = 0;
};

// A directory as a Files entry or a Snapshot() shows it.
inline const std::string kDir = "<dir>";

// Files by relative path: their bytes, or kDir for a directory.
using Files = std::map<std::string, std::string>;

// The systems a case holds on; why says what stops it on the others.
struct Platforms {
  bool posix = true;
  bool windows = true;
  const char* why = nullptr;
};

inline Platforms PosixOnly(const char* why) { return {true, false, why}; }
inline Platforms WindowsOnly(const char* why) { return {false, true, why}; }

// Why the case cannot hold for the program under test; nullptr when it does.
const char* WhyNotHere(const Platforms& platforms);

// Creates the files (and directories) in dir.
void MakeFiles(const ScratchDir& dir, const Files& files);

// The files before a run with those it must add or replace; nothing else may change.
Files Updated(Files before, const Files& created);

// The variables that preload library into a run (LD_PRELOAD), also into a sanitized program,
// whose own runtime is loaded first and lets the library stand before it.
std::vector<std::string> Preloading(const std::string& library);

// Empty when runs with drop_privileges can be made here, else why not, for a test to skip with.
std::string WhyPermissionBitsCannotBind();

// Runs the program with dir as its working directory.
RunResult RunPatchsieve(const ScratchDir& dir, const RunOptions& options);

// A run of patchsieve-check with args.
inline RunOptions CheckRun(std::vector<std::string> args) {
  RunOptions options{std::move(args)};
  options.program = Program::kCheck;
  return options;
}

// Feeds bytes into the FIFO at path from a thread of its own once a reader has opened it; gives
// up after a few seconds without one, or once it is destroyed. A reader that goes before taking
// them all ends the writing, not the suite.
class FifoWriter {
 public:
  FifoWriter(std::filesystem::path path, std::string bytes);
  ~FifoWriter() {
    stopped_ = true;
    thread_.join();
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::atomic<bool> stopped_{false};  // the run has ended: no reader is coming
  std::thread thread_;
};

#endif  // PATCHSIEVE_TESTS_RUN_PROGRAM_H_
