// SPDX-License-Identifier: MIT
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#ifndef PATCHSIEVE_TARGET_SYSTEM
#define PATCHSIEVE_TARGET_SYSTEM "Linux"
#endif
#ifndef PATCHSIEVE_LINE_END
#define PATCHSIEVE_LINE_END "\n"
#endif

namespace {

// A setting from the environment when it is set there, else the one built in.
std::string Setting(const char* name, const char* built_in) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : built_in;
}

// "\r" and "\n" written out as two characters each, as an environment variable holds them.
std::string Unescaped(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      plain.push_back(text[++i] == 'r' ? '\r' : '\n');
    } else {
      plain.push_back(text[i]);
    }
  }
  return plain;
}

#ifndef PATCHSIEVE_CHECK_BINARY
#define PATCHSIEVE_CHECK_BINARY "patchsieve-check"
#endif

const std::string& Binary(Program program) {
  static const std::string binary = Setting("PATCHSIEVE_BINARY", PATCHSIEVE_BINARY);
  static const std::string check = Setting("PATCHSIEVE_CHECK_BINARY", PATCHSIEVE_CHECK_BINARY);
  return program == Program::kCheck ? check : binary;
}

}  // namespace

const std::string& LineEnd() {
  static const std::string line_end =
      Unescaped(Setting("PATCHSIEVE_LINE_END", PATCHSIEVE_LINE_END));
  return line_end;
}

bool TargetIsWindows() {
  static const bool windows =
      Setting("PATCHSIEVE_TARGET_SYSTEM", PATCHSIEVE_TARGET_SYSTEM) == "Windows";
  return windows;
}

namespace {

constexpr uid_t kNobody = 65534;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// True when permission bits do not bind this process: it can open a file that nobody may read.
bool OverridesPermissionBits() {
  static const bool overrides = [] {
    std::string name =
        (std::filesystem::temp_directory_path() / "patchsieve-probe-XXXXXX").string();
    int fd = ::mkstemp(name.data());
    Check(fd >= 0, "mkstemp");
    ::close(fd);
    bool opened = false;
    if (::chmod(name.c_str(), 0) == 0) {
      fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      opened = fd >= 0;
      if (opened) ::close(fd);
    }
    ::unlink(name.c_str());
    return opened;
  }();
  return overrides;
}

// Gives up the privileges of the process for good: user and group nobody, no other group.
bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// The launcher's words: an emulator, for a cross-built binary.
std::vector<std::string> LauncherWords() {
  std::vector<std::string> words;
  std::istringstream launcher(Setting("PATCHSIEVE_LAUNCHER", PATCHSIEVE_LAUNCHER));
  for (std::string word; launcher >> word;) words.push_back(word);
  return words;
}

// Throws unless nobody can pass through every folder above dir.
void CheckReachableByNobody(const std::filesystem::path& dir) {
  for (std::filesystem::path folder = dir.parent_path();; folder = folder.parent_path()) {
    struct stat status = {};
    Check(::stat(folder.c_str(), &status) == 0, "stat");
    if ((status.st_mode & S_IXOTH) == 0 && status.st_uid != kNobody) {
      throw std::runtime_error(folder.string() + " is closed to other users, so a run as nobody " +
                               "cannot reach " + dir.string() +
                               ": point TMPDIR at a folder that everyone may enter");
    }
    if (folder == folder.root_path()) return;
  }
}

// Copies the tree from into to, as hard links where the file system allows, and gives every
// entry to nobody: an emulator's state belongs to the user that runs it.
void CopyForNobody(const std::filesystem::path& from, const std::filesystem::path& to) {
  using std::filesystem::copy_options;
  std::error_code linking;
  std::filesystem::copy(
      from, to,
      copy_options::recursive | copy_options::copy_symlinks | copy_options::create_hard_links,
      linking);
  if (linking) {  // another file system
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to, copy_options::recursive | copy_options::copy_symlinks);
  } else {
    // Wine rewrites its registry files in place: shared through hard links, runs in parallel
    // would read each other's half-written registry. Each run gets copies of its own.
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
      if (entry.path().extension() != ".reg") continue;
      const std::filesystem::path own = to / entry.path().filename();
      std::filesystem::remove(own);
      std::filesystem::copy_file(entry.path(), own);
    }
  }
  Check(::lchown(to.c_str(), kNobody, kNobody) == 0, "lchown");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(to)) {
    Check(::lchown(entry.path().c_str(), kNobody, kNobody) == 0, "lchown");
  }
}

// A fresh folder in /tmp that everyone may enter, holding a copy of what a run as nobody
// executes; removed again with everything in it.
class UnprivilegedCopy {
 public:
  UnprivilegedCopy() {
    std::string pattern = "/tmp/patchsieve-run-XXXXXX";
    Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
    Check(::chmod(pattern.c_str(), 0755) == 0, "chmod");
  }
  ~UnprivilegedCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  UnprivilegedCopy(const UnprivilegedCopy&) = delete;
  UnprivilegedCopy& operator=(const UnprivilegedCopy&) = delete;

  // The launcher and the copied binary; a Wine configuration, when one is given, goes with it.
  std::vector<std::string> Command(const std::string& program) {
    std::vector<std::string> command;
    if (const char* prefix = std::getenv("PATCHSIEVE_UNPRIVILEGED_WINEPREFIX")) {
      const std::filesystem::path copy = path_ / "wineprefix";
      CopyForNobody(prefix, copy);
      command = {"env", "HOME=" + copy.string(), "WINEPREFIX=" + copy.string()};
    }
    for (std::string& word : LauncherWords()) command.push_back(std::move(word));
    const std::filesystem::path binary = path_ / std::filesystem::path(program).filename();
    std::filesystem::copy_file(program, binary);
    Check(::chmod(binary.c_str(), 0755) == 0, "chmod");
    command.push_back(binary.string());
    return command;
  }

 private:
  std::filesystem::path path_;
};

// What the child needs, made before the fork: another thread of the test may hold the
// allocator's lock at that moment, so the child calls nothing that allocates.
struct ChildPlan {
  std::string program;  // the command's first word, found along PATH
  std::vector<std::string> words;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string folder;
  std::string stdout_file;  // empty: standard output is the pipe
};

std::string FoundOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

ChildPlan PlanChild(const ScratchDir& dir, const RunOptions& options,
                    const std::vector<std::string>& command) {
  ChildPlan plan;
  plan.words = command;
  plan.program = FoundOnPath(command.front());
  for (char** variable = environ; *variable != nullptr; ++variable) {
    plan.environment.emplace_back(*variable);
  }
  for (const std::string& variable : options.environment) {
    const std::string name = variable.substr(0, variable.find('=') + 1);
    std::erase_if(plan.environment,
                  [&](const std::string& held) { return held.starts_with(name); });
    plan.environment.push_back(variable);
  }
  for (std::string& word : plan.words) plan.argv.push_back(word.data());
  plan.argv.push_back(nullptr);
  for (std::string& variable : plan.environment) plan.envp.push_back(variable.data());
  plan.envp.push_back(nullptr);
  plan.folder = dir.path().string();
  if (!options.stdout_file.empty()) plan.stdout_file = (dir.path() / options.stdout_file).string();
  return plan;
}

[[noreturn]] void ExecChild(ChildPlan& plan, const RunOptions& options, bool become_nobody,
                            int in_fd, int out_fd, int err_fd) {
  if (in_fd >= 0 && ::dup2(in_fd, STDIN_FILENO) < 0) ::_exit(125);
  if (options.stdout_kind == StdoutKind::kDeviceFull) {
    out_fd = ::open("/dev/full", O_WRONLY);
  }
  if (!plan.stdout_file.empty()) {
    out_fd = ::open(plan.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
  }
  if (out_fd < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0 ||
      ::chdir(plan.folder.c_str()) != 0) {
    ::_exit(125);
  }
  if (options.address_space_limit != 0) {
    struct rlimit limit = {options.address_space_limit, options.address_space_limit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
  }
  if (options.file_size_limit != 0) {
    struct rlimit limit = {options.file_size_limit, options.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
  }
  if (become_nobody && !BecomeNobody()) ::_exit(125);
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  ::_exit(127);
}

// A pseudo-terminal in raw mode: the end to read from, and the one the program writes to.
struct Terminal {
  int reading;
  int writing;
};

// Gives the terminal whose end fd is a width of columns (and 24 rows).
void SetTerminalColumns(int fd, unsigned short columns) {
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = columns;
  Check(::ioctl(fd, TIOCSWINSZ, &size) == 0, "TIOCSWINSZ");
}

Terminal OpenTerminal(unsigned short columns) {
  int reading = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  Check(reading >= 0 && ::grantpt(reading) == 0 && ::unlockpt(reading) == 0, "posix_openpt");
  const char* name = ::ptsname(reading);
  Check(name != nullptr, "ptsname");
  int writing = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  Check(writing >= 0, "open pseudo-terminal");
  struct termios mode = {};
  Check(::tcgetattr(writing, &mode) == 0, "tcgetattr");
  ::cfmakeraw(&mode);
  Check(::tcsetattr(writing, TCSANOW, &mode) == 0, "tcsetattr");
  if (columns != 0) SetTerminalColumns(writing, columns);
  return {reading, writing};
}

// What a slow reader takes at a time.
constexpr std::size_t kSlowRead = 512;

// Sends the run its interruption once the file it waits for exists; true when that is done.
bool InterruptOnCue(const ScratchDir& dir, const RunOptions& options, pid_t child) {
  if (!std::filesystem::exists(dir.path() / options.interrupt_when_created)) return false;
  Check(::kill(child, options.interrupt_signal) == 0, "kill");
  return true;
}

// How long poll may wait: a millisecond while an interruption waits for its cue or something is
// to be done meanwhile, until the deadline when there is one, else as long as it takes.
int PollTimeout(bool interrupt, std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (interrupt) return 1;
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Holds the run up for options.pause, as a loaded machine might.
void Pause(const RunOptions& options, pid_t child) {
  Check(::kill(child, SIGSTOP) == 0, "kill");
  std::this_thread::sleep_for(options.pause);
  Check(::kill(child, SIGCONT) == 0, "kill");
}

// The most memory the process has held resident since it started the program (VmHWM, which its
// exec began anew), in KiB, or -1 when the system does not tell.
long PeakResidentKiB(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Reads both pipes to their end without letting either fill up, sending the interruption on
// its cue meanwhile, and killing a run that outlasts its time limit. A terminal's reading end
// fails with EIO once the program's end is closed: that is its end too.
void Drain(const ScratchDir& dir, const RunOptions& options, pid_t child, int out_fd, int err_fd,
           RunResult& result) {
  std::string& out = result.out;
  std::string& err = result.err;
  bool resize = options.stderr_terminal && options.resized_columns != 0;
  bool interrupt = !options.interrupt_when_created.empty();
  bool meanwhile = static_cast<bool>(options.meanwhile);
  const bool sample = options.sample_peak_resident;
  bool pause = options.pause.count() > 0 && options.pause_at_output;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.time_limit.count() > 0) {
    deadline = std::chrono::steady_clock::now() + options.time_limit;
  }
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = (out_fd >= 0) + 1;
  if (out_fd < 0) fds[0].fd = -1;
  char buffer[65536];
  while (open_count > 0) {
    if (interrupt && InterruptOnCue(dir, options, child)) interrupt = false;
    if (meanwhile && options.meanwhile(child)) meanwhile = false;
    if (sample) {
      // Once the program has gone, nothing more is told; what was told last stands.
      if (const long peak = PeakResidentKiB(child); peak >= 0) result.peak_resident_kib = peak;
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      Check(::kill(child, SIGKILL) == 0, "kill");
      deadline.reset();
    }
    if (::poll(fds, 2, PollTimeout(interrupt || meanwhile || sample, deadline)) < 0) {
      Check(errno == EINTR, "poll");
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A slow reader: a pause once the first bytes are there, then a little at a time.
      bool slow = i == 0 && options.slow_nonblocking_stdout;
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(out.empty() ? 100 : 1));
      ssize_t got = ::read(fds[i].fd, buffer, slow ? kSlowRead : sizeof buffer);
      if (got > 0) {
        if (pause) Pause(options, child);
        pause = false;
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
        if (i == 1 && resize) {
          SetTerminalColumns(fds[i].fd, options.resized_columns);
          result.resized_after = err.size();
          resize = false;
        }
        if (i == 1 && options.on_error_output) options.on_error_output(err);
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

std::string MaskedReport(const std::string& out) {
  const std::string& eol = LineEnd();
  const std::regex report("An unhandled exception occurred at \\$([0-9A-F]{8}) :" + eol +
                          "([^\r\n]*)" + eol + "  \\$\\1" + eol + "(?:  \\$[0-9A-F]{8}" + eol +
                          "){0,16}" + eol + "$");
  std::smatch match;
  if (!std::regex_search(out, match, report)) return out;
  return match.prefix().str() + Report(match[2].str());
}

std::string Report(const std::string& words) {
  return Lines({"An unhandled exception occurred at $ADDRESS :", words, "  $ADDRESS", ""});
}

const char* WhyNotHere(const Platforms& platforms) {
  bool holds = TargetIsWindows() ? platforms.windows : platforms.posix;
  return holds ? nullptr : platforms.why;
}

void MakeFiles(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    if (bytes == kDir) {
      dir.MakeDirectory(name);
    } else {
      dir.Write(name, bytes);
    }
  }
}

Files Updated(Files before, const Files& created) {
  for (const auto& [name, bytes] : created) before[name] = bytes;
  return before;
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + LineEnd();
  return text;
}

std::vector<std::string> Preloading(const std::string& library) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" + library,
          "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") +
              ":verify_asan_link_order=0"};
}

std::string WhyPermissionBitsCannotBind() {
  static const std::string why = []() -> std::string {
    if (!OverridesPermissionBits()) return "";
    pid_t child = ::fork();
    Check(child >= 0, "fork");
    if (child == 0) ::_exit(BecomeNobody() ? 0 : errno);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) Check(errno == EINTR, "waitpid");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return std::string("permission bits do not bind this process, and it cannot become ") +
           "user nobody (65534): " +
           (WIFEXITED(status) ? std::strerror(WEXITSTATUS(status)) : "the probe died");
  }();
  return why;
}

RunResult RunPatchsieve(const ScratchDir& dir, const RunOptions& options) {
  // Runs that permission bits must bind give up privileges only where they do not bind already.
  const bool become_nobody = options.drop_privileges && OverridesPermissionBits();
  std::optional<UnprivilegedCopy> copy;
  std::vector<std::string> command;
  if (become_nobody) {
    CheckReachableByNobody(dir.path());
    command = copy.emplace().Command(Binary(options.program));
  } else {
    command = LauncherWords();
    command.push_back(Binary(options.program));
  }
  command.insert(command.end(), options.args.begin(), options.args.end());

  int out_pipe[2];
  int err_pipe[2];
  Check(::pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
  if (options.slow_nonblocking_stdout) {
    Check(::fcntl(out_pipe[1], F_SETPIPE_SZ, 4096) >= 0, "F_SETPIPE_SZ");
    Check(::fcntl(out_pipe[1], F_SETFL, O_NONBLOCK) == 0, "fcntl");
  }
  if (options.stderr_terminal) {
    const Terminal terminal = OpenTerminal(options.terminal_columns);
    err_pipe[0] = terminal.reading;
    err_pipe[1] = terminal.writing;
  } else {
    Check(::pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
  }
  if (options.stdout_kind == StdoutKind::kClosedPipe) {
    ::close(out_pipe[0]);  // nobody will ever read what the program writes
    out_pipe[0] = -1;
  }
  int in_fd = -1;
  if (options.stdin_bytes) {
    int in_pipe[2];
    Check(::pipe2(in_pipe, O_CLOEXEC) == 0, "pipe");
    const std::string& bytes = *options.stdin_bytes;
    Check(::write(in_pipe[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "write");
    ::close(in_pipe[1]);
    in_fd = in_pipe[0];
  }
  ChildPlan plan = PlanChild(dir, options, command);
  pid_t child = ::fork();
  Check(child >= 0, "fork");
  if (child == 0) ExecChild(plan, options, become_nobody, in_fd, out_pipe[1], err_pipe[1]);
  if (options.pause.count() > 0 && !options.pause_at_output) Pause(options, child);
  if (in_fd >= 0) ::close(in_fd);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  Drain(dir, options, child, out_pipe[0], err_pipe[0], result);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) Check(errno == EINTR, "waitpid");
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (!options.stdout_file.empty()) result.out = dir.Read(options.stdout_file);
  return result;
}

FifoWriter::FifoWriter(std::filesystem::path path, std::string bytes)
    : thread_([this, path = std::move(path), bytes = std::move(bytes)] {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        for (int tries = 0; tries < 5000 && !stopped_; ++tries) {
          int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) {
            (void)::fcntl(fd, F_SETFL, 0);
            for (std::string_view rest = bytes; !rest.empty();) {
              ssize_t written = ::write(fd, rest.data(), rest.size());
              if (written <= 0) break;
              rest.remove_prefix(static_cast<std::size_t>(written));
            }
            ::close(fd);
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }) {}
