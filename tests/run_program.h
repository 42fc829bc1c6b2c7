#ifndef PATCHSIEVE_TESTS_RUN_PROGRAM_H_
#define PATCHSIEVE_TESTS_RUN_PROGRAM_H_

// Runs the built patchsieve binary in a scratch directory and captures what it leaves.
// The program, a launcher for it (an emulator, for a cross-built program), the line end
// it writes and the system it is built for are fixed at build time; the environment
// variables PATCHSIEVE_BINARY, PATCHSIEVE_LAUNCHER, PATCHSIEVE_LINE_END ("\r" and "\n"
// spelt out) and PATCHSIEVE_TARGET_SYSTEM ("Windows", "Linux") override them, so that a
// native harness can test a program built for another system. Runs that drop privileges
// use PATCHSIEVE_UNPRIVILEGED_LAUNCHER instead of the launcher when it is set.

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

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

struct RunOptions {
  std::vector<std::string> args;
  bool drop_privileges = false;  // run as an unprivileged user, so permission bits apply
  unsigned long long address_space_limit = 0;  // bytes of address space; 0 for no limit
  StdoutKind stdout_kind = StdoutKind::kPipe;
};

struct RunResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  int signal = 0;
  std::string out;
  std::string err;
};

// A fresh directory that is removed again with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void Write(const std::string& name, const std::string& bytes) const;
  void MakeDirectory(const std::string& name) const;
  std::string Read(const std::string& name) const;
  // Every entry below the directory by relative path: a file's bytes, or "<dir>".
  std::map<std::string, std::string> Snapshot() const;
  // Takes the write permission of a file away from everyone.
  void MakeReadOnly(const std::string& name) const;
  // Opens the directory to everyone, for runs that drop privileges.
  void OpenToAll() const;

 private:
  std::filesystem::path path_;
};

// Runs the program with dir as its working directory.
RunResult RunPatchsieve(const ScratchDir& dir, const RunOptions& options);

#endif  // PATCHSIEVE_TESTS_RUN_PROGRAM_H_
