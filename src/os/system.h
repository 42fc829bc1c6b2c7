// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_OS_SYSTEM_H_
#define PATCHSIEVE_OS_SYSTEM_H_

// The programs' only contact with the operating system. Every operation is checked
// where it returns and raises IoFailure (os/io_failure.h) when it fails.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class InputFile;
class CandidateInProgress;
class OutputFolder;
struct MappedSection;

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

// A bounded window of an input file's bytes, read-only: a mapping of the file where the
// system allows it, otherwise a buffer read from it. Loading it again moves the window and
// lets go of the bytes it held; a buffer keeps its memory, and a mapping may stay in place
// for a window further on, its pages behind the window released.
class InputView {
 public:
  InputView() = default;  // no bytes at all
  InputView(InputView&& other) noexcept;
  InputView& operator=(InputView&& other) noexcept;
  InputView(const InputView&) = delete;
  InputView& operator=(const InputView&) = delete;
  ~InputView();

  std::string_view Bytes() const { return bytes_; }

 private:
  friend class ViewedInput;
  void Release() noexcept;

  // The system's mapping, when the bytes are mapped: mapped_size bytes of the file from
  // mapped_offset on, of which the first released are let go. A view of a section shares
  // its mapping with other views and holds the pages from released up to held_end.
  void* mapping_ = nullptr;
  std::size_t mapped_size_ = 0;
  std::uint64_t mapped_offset_ = 0;
  std::size_t released_ = 0;
  std::shared_ptr<const MappedSection> section_;
  std::size_t held_end_ = 0;
  std::vector<char> buffer_;  // the bytes, when they could not be mapped
  std::string_view bytes_;
};

// How an input's views get their bytes: mapped where the system allows (a fault ends the
// process should the file shrink under the run; see PrepareProcess), or always read, so that a
// file that shrinks is a failed read like any other.
enum class InputAccess { kMapped, kRead };

// An input file open for reading through views. Its length is the size the system reports
// for it on opening (a device or special file that reports none is empty). A FIFO or pipe is
// read to its end first, into a temporary file with no name that is viewed in its place; its
// identity is then that file's. Standard input is read so too, unless it is redirected from a
// file. It holds one handle of the system's until Close; views stay
// valid after that.
// Where an input's bytes come from: the file at its path, or standard input, which its path
// then only names in messages.
enum class InputOrigin { kPath, kStandardInput };

class ViewedInput {
 public:
  explicit ViewedInput(const std::string& path, InputAccess access = InputAccess::kMapped,
                       InputOrigin origin = InputOrigin::kPath);
  // The file at path as found in folder, the folder it lies in, opened before it (see
  // OutputFolder): the run's files then go beside the very file read, whatever is put in place
  // of the folder between the two opens. On POSIX it is opened relative to the folder; on
  // Windows, by its path, and refused as access denied unless it lies in the folder held.
  ViewedInput(const OutputFolder& folder, const std::string& path,
              InputAccess access = InputAccess::kMapped);
  ViewedInput(const ViewedInput&) = delete;
  ViewedInput& operator=(const ViewedInput&) = delete;
  ~ViewedInput();

  const std::string& Path() const { return path_; }
  std::uint64_t Size() const { return size_; }
  // The file the bytes come from, which no candidate may be written into.
  const FileIdentity& Identity() const { return identity_; }

  // Makes view hold the bytes from offset on, length of them, which lie within Size().
  // Windows loaded into the same view later, up to reach bytes from offset, may share its
  // mapping where the system has address space to spare. Several threads may load at once,
  // each into a view of its own. A mapped file that shrank since it was opened faults when
  // the missing bytes are read (see PrepareProcess); a read one fails here.
  void Load(std::uint64_t offset, std::size_t length, InputView& view, std::size_t reach = 0) const;
  // Loads view as Load does with reach, for a scan going forward through the input on several
  // threads: where the system has address space to spare, as a window of one mapping of a
  // whole section of the input (a GiB) that the views of all threads share, mapped once, so
  // that the scan neither maps nor unmaps as it goes. The pages behind the window are let go
  // release_batch bytes at a time, and all of those it held once it moves elsewhere.
  void LoadScanned(std::uint64_t offset, std::size_t length, InputView& view, std::size_t reach,
                   std::size_t release_batch) const;

  // Closes the handle, checked.
  void Close();

 private:
  ViewedInput(const std::string& path, std::unique_ptr<InputFile> file, InputAccess access);
  void LoadMapped(std::uint64_t offset, std::size_t length, InputView& view,
                  std::size_t reach) const;
  // The mapping of the section at offset, mapped if no view holds it; nullptr when address
  // space runs out.
  std::shared_ptr<const MappedSection> Section(std::uint64_t offset) const;

  std::string path_;
  std::unique_ptr<InputFile> file_;
  FileIdentity identity_;
  std::uint64_t size_ = 0;
  bool mapped_ = false;
  mutable std::mutex sections_mutex_;  // guards sections_
  mutable std::map<std::uint64_t, std::weak_ptr<const MappedSection>> sections_;
};

struct IoFailure;

// Sets up the process before the first console line: console modes and signal dispositions.
// A fault in reading a mapped input (the file shrank under the run) becomes a read failure
// naming that input, handed to on_fault; the process then ends with kExitFailure, unless
// on_fault ends it first. When several threads fault, one hands its failure over and the
// others wait for the end.
void PrepareProcess(void (*on_fault)(const IoFailure& failure));

// True when the system reports attributes for path and they do not mark a directory.
// Never fails: a path that cannot be queried is simply not an existing file.
bool IsExistingFile(const std::string& path);

// True when the system reports attributes for path and they mark a directory. Never fails.
bool IsDirectory(const std::string& path);

// Creates the directory path, and its parents where they are missing, unless a directory of
// that name exists already; a name that holds something else is refused as not a folder.
void MakeDirectories(const std::string& path);

// The system's own words for one of its error values (errno, GetLastError()), without a
// line end; empty when it has none.
std::string SystemMessage(std::uint32_t system_error);

// Every cause code (in the Windows numbering of FailureCause) that this platform translates
// its errors into, for the words of the programs to cover.
std::vector<std::uint32_t> KnownCauseCodes();

// What follows the last of separators in path; all of path when it holds none of them, and
// nothing when it ends with one.
std::string_view NamePart(std::string_view path, std::string_view separators);

// What separates folders in a path the programs name files by: "\" and "/", and on Windows a
// drive's ":" too.
extern const std::string_view kFolderSeparators;

// The file names an argument stands for. On Windows, where the console passes "*" and "?"
// on as they are, an argument holding them becomes the names of the entries in its folder
// that its last part matches, in byte order, or stays as it is when nothing matches; on
// POSIX, where the shell has expanded them, every argument stays as it is.
std::vector<std::string> ExpandWildcards(const std::string& argument);

// A file name as the programs got it, in UTF-8: on Windows, whose ANSI functions hand names
// over in the ANSI code page, its characters converted, or name as it is where that code page
// cannot read it; on POSIX, where a name is bytes, name as it is.
std::string NameInUtf8(std::string_view name);

// How an output file takes its name.
enum class OutputMode {
  // Created, or an existing regular file of the name emptied and written in place; a failure
  // leaves it as far as it got.
  kInPlace,
  // Written beside the name, as a file with no name where the system makes them (Linux), else
  // under a temporary one, and given the name in one step once complete, keeping the mode of a
  // file it replaces; a failure removes it, and the name keeps what it held. A run killed
  // outright leaves nothing of a file with no name; a temporary one is left until
  // OutputFolder::RemoveStaleParts.
  kReplace,
};

// Whose folder an OutputFolder is, which tells what its failure to open names: the folder of
// the run's files, named itself, or the folder of the input that the files go beside, opened
// before the input (see ViewedInput), whose failure is the input's, naming it, as opening the
// input by its path would have failed.
enum class FolderOf { kOutputs, kInput };

// The folder that a run's files go into, opened once, before the first of them. On POSIX its
// files are created, replaced and removed relative to it, so that a link or another folder put
// in place of it, or of any folder above it, changes nothing for the files after. On Windows,
// whose ANSI file functions create a file by its path alone, every file is opened by its whole
// path as given; the folder is held open where it can be, not shared for deletion, so that it
// cannot be renamed or removed while the run goes on.
class OutputFolder {
 public:
  // The folder of the files whose paths start with name_base: the part of it up to its last
  // folder separator, or the current folder when it has none.
  explicit OutputFolder(const std::string& name_base, FolderOf of = FolderOf::kOutputs);
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder();

  // The name that the file at path, which starts with name_base, has in the folder.
  std::string NameIn(const std::string& path) const { return path.substr(prefix_); }
  std::intptr_t Native() const { return native_; }

  // Removes what runs killed outright (SIGKILL, a crash, a power cut) left of their replacements
  // (OutputMode::kReplace) in the folder, that of path: the regular files, never links, named as
  // their temporary files are, .patchsieve-<process>-<n>.part, of a process that no longer runs
  // and that no run holds open for writing. Called before this run's first replacement, it finds
  // none of this process's own. Never fails: a part that cannot be removed is left.
  void RemoveStaleParts(const std::string& path) const;

 private:
  std::intptr_t native_ = -1;
  std::size_t prefix_ = 0;
};

// A file being written into folder, under path, whose name in it OutputFolder::NameIn tells.
// Opening creates it, or takes an existing regular file of that name; a name that is a link, or
// anything but a regular file, or that is the file refused (the input) or what standard output
// or standard error write to, is refused as access denied before anything is opened for
// writing; a link at the name is never followed, and opening never waits. Written in place, an
// existing file's bytes are written over and whatever it held past them cut off at Close, or
// where a failure stopped the writing. An interruption (SIGINT, SIGTERM, SIGHUP; Ctrl-C on
// Windows) while the file is being written removes it, also one that comes as it is created. A
// write whose source bytes cannot be read is a failed read. Close closes it checked; one
// destroyed without Close (a failure left it) is closed unchecked.
class OutputFile {
 public:
  OutputFile(const OutputFolder& folder, const std::string& path, const FileIdentity& refused,
             OutputMode mode = OutputMode::kInPlace);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all of bytes after what was written before.
  void Write(std::string_view bytes) const;
  void Close();

 private:
  const OutputFolder& folder_;
  std::string path_;
  // Marked from before the file is created, so it is the first member made and the last gone.
  std::unique_ptr<CandidateInProgress> in_progress_;
  bool replacing_;      // written under a temporary name, renamed at Close
  std::string target_;  // the name the bytes go to in the folder: path's, or the temporary one
  std::intptr_t native_ = -1;
  std::uint64_t held_bytes_ = 0;       // what the file held before it was opened
  mutable std::uint64_t written_ = 0;  // what Write has written
  bool open_ = true;
};

// A file of the run's own for bytes it cannot hold in memory: in the temporary folder (TMPDIR,
// else /tmp; on Windows the system's), with no name, gone once it is destroyed. Written at its
// end and read back anywhere; a failure names the temporary folder.
class ScratchFile {
 public:
  ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  void Append(std::string_view bytes);
  std::uint64_t Size() const { return size_; }
  // Reads exactly size bytes from offset on, which lie within Size().
  void ReadAt(std::uint64_t offset, char* data, std::size_t size) const;

 private:
  std::string folder_;
  std::unique_ptr<InputFile> file_;
  std::uint64_t size_ = 0;
};

// How long this process has existed, by the system's account: the time before the program's
// own code ran included (a process held up at its start shows its age). Zero where the system
// does not tell.
std::chrono::nanoseconds ProcessAge() noexcept;

// The address space this process may take, in bytes: its limit (ulimit -v), or the largest
// value where none is set.
std::uint64_t AddressSpaceLimit();

// How many processors this process may run on (its affinity), at least 1.
unsigned UsableProcessors();

// Writes text and the platform's line terminator to standard output as one write.
void WriteConsoleLine(std::string_view text);

// A line for standard output, gathered with others into blocks when standard output is a file
// or a pipe, as grep writes its lines, and written at once when it is a terminal. The lines
// go out when a block is full, at FlushConsoleLines, and before a fault's failure is handed
// over; a failed write raises as WriteConsoleLine does.
void BufferConsoleLine(std::string_view text);
void FlushConsoleLines();
// The same where a failure can only be left unsaid: never raises, never waits.
void TryFlushConsoleLines() noexcept;

// True when the failure is standard output's reader having gone (a closed pipe).
bool IsClosedOutput(const IoFailure& failure);
// Ends the process as a closed pipe ends programs that do not catch it: at once, silently, by
// the signal where the system has one.
[[noreturn]] void EndForClosedOutput();

// True when standard error is a terminal (a console, on Windows), where a line can be redrawn
// in place.
bool ErrorStreamIsTerminal();

// The most columns a status line may take on standard error's terminal now: one less than its
// width, so that the line never wraps, and at most kMaxStatusWidth (also where the terminal
// tells no width). Asked again for each line, so that lines follow the terminal's width.
inline constexpr std::size_t kMaxStatusWidth = 120;
std::size_t StatusLineRoom() noexcept;

// Shows text on standard error as the status line, in place of the one shown before, until
// EraseStatusLine; text that does not fit in StatusLineRoom() is not shown, and the line shown
// before is blanked instead. Never raises: a status line that cannot be written is simply not
// shown.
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
