#ifndef PATCHSIEVE_OS_SYSTEM_H_
#define PATCHSIEVE_OS_SYSTEM_H_

// The programs' only contact with the operating system. Every operation is checked
// where it returns and raises IoFailure (os/io_failure.h) when it fails.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What tells one file from another: device and inode number on POSIX, volume serial number
// and file index on Windows. Unknown for what has none, such as a console or a pipe.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool known = false;

  bool IsSameFileAs(const FileIdentity& other) const {
    return known && other.known && volume == other.volume && index == other.index;
  }
};

// The whole content of an input file, read-only. Mapped where the system allows it,
// otherwise read into a buffer of its own; released when it goes out of scope.
class LoadedFile {
 public:
  LoadedFile() = default;  // no bytes at all
  // Takes over a mapping of size bytes made by the platform, which it releases.
  static LoadedFile Mapped(void* mapping, std::size_t size);
  // Holds bytes read into memory.
  static LoadedFile Buffered(std::vector<char> bytes);

  LoadedFile(LoadedFile&& other) noexcept;
  LoadedFile& operator=(LoadedFile&& other) noexcept;
  LoadedFile(const LoadedFile&) = delete;
  LoadedFile& operator=(const LoadedFile&) = delete;
  ~LoadedFile();

  std::string_view Bytes() const;
  bool IsMapped() const { return mapping_ != nullptr; }
  // The file the bytes came from, which no candidate may be written into.
  const FileIdentity& Identity() const { return identity_; }
  void SetIdentity(const FileIdentity& identity) { identity_ = identity; }

 private:
  void Release() noexcept;

  void* mapping_ = nullptr;  // the system's mapping, when the bytes are mapped
  std::size_t mapped_size_ = 0;
  std::vector<char> buffer_;  // the bytes, when they could not be mapped
  FileIdentity identity_;
};

struct IoFailure;

// Sets up the process before the first console line: console modes and signal dispositions.
// A fault in reading a mapped input (the file shrank under the run) becomes a read failure
// handed to on_fault; the process then ends with kExitFailure, unless on_fault ends it first.
void PrepareProcess(void (*on_fault)(const IoFailure& failure));

// True when the system reports attributes for path and they do not mark a directory.
// Never fails: a path that cannot be queried is simply not an existing file.
bool IsExistingFile(const std::string& path);

// True when the system reports attributes for path and they mark a directory. Never fails.
bool IsDirectory(const std::string& path);

// Creates the directory path unless a directory of that name exists already; its parent
// must exist.
void MakeDirectory(const std::string& path);

// The file names an argument stands for. On Windows, where the console passes "*" and "?"
// on as they are, an argument holding them becomes the names of the entries in its folder
// that its last part matches, in byte order, or stays as it is when nothing matches; on
// POSIX, where the shell has expanded them, every argument stays as it is.
std::vector<std::string> ExpandWildcards(const std::string& argument);

// The file at path, opened for reading and closed again before this returns. Its length
// is the size the system reports for it (a device or special file that reports none is empty).
// A FIFO or pipe is read to its end first, into a temporary file with no name that is mapped
// in its place; its identity is then that file's.
LoadedFile LoadWholeFile(const std::string& path);

// Creates path, or empties an existing regular file of that name, writes bytes and closes it.
// A name that is a link, or anything but a regular file, or that is the file refused (the
// input) or what standard output or standard error write to, is refused as access denied
// before anything is truncated; a link at the name is never followed, and opening never
// waits. An interruption (SIGINT, SIGTERM, SIGHUP; Ctrl-C on Windows) while the file is being
// written removes it. A write whose source bytes cannot be read is a failed read.
void WriteWholeFile(const std::string& path, std::string_view bytes, const FileIdentity& refused);

// Writes text and the platform's line terminator to standard output as one write.
void WriteConsoleLine(std::string_view text);

// True when standard error is a terminal (a console, on Windows), where a line can be redrawn
// in place.
bool ErrorStreamIsTerminal();

// Shows text on standard error as the status line, in place of the one shown before, until
// EraseStatusLine; text past kMaxStatusWidth is left out. Never raises: a status line that
// cannot be written is simply not shown.
inline constexpr std::size_t kMaxStatusWidth = 120;
void ShowStatusLine(std::string_view text) noexcept;

// Erases the status line, if one is shown, and keeps any other from being shown after it.
// Safe from any thread while another shows a line, and in a signal or exception handler.
void EraseStatusLine() noexcept;

// Writes a line of the failure report to standard output, or to standard error; never raises.
bool TryWriteReportLine(std::string_view text, bool to_error_stream);

// The code addresses of the program's own routines on the stack, innermost first, starting
// skip frames above the caller: the caller's own address first, then return addresses, at
// most 1 + 16 of them. Each fits in 32 bits and resolves against the executable.
std::vector<std::uintptr_t> CaptureCodeAddresses(int skip);

#endif  // PATCHSIEVE_OS_SYSTEM_H_
