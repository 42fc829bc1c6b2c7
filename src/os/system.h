#ifndef PATCHSIEVE_OS_SYSTEM_H_
#define PATCHSIEVE_OS_SYSTEM_H_

// The programs' only contact with the operating system. Every operation is checked
// where it returns and raises IoFailure (os/io_failure.h) when it fails.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

 private:
  void Release() noexcept;

  void* mapping_ = nullptr;  // the system's mapping, when the bytes are mapped
  std::size_t mapped_size_ = 0;
  std::vector<char> buffer_;  // the bytes, when they could not be mapped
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
LoadedFile LoadWholeFile(const std::string& path);

// Creates path, or empties an existing file of that name, writes bytes and closes it.
void WriteWholeFile(const std::string& path, std::string_view bytes);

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
