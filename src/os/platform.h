// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_OS_PLATFORM_H_
#define PATCHSIEVE_OS_PLATFORM_H_

// What each platform file (system_posix.cc, system_win32.cc) provides to the routines they
// share (system_common.cc, input_view.cc). Only the OS layer includes this.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/system.h"

// An input file open for reading: the platform's descriptor or handle. A failure that
// leaves it open closes it unchecked; Close closes it checked.
class InputFile {
 public:
  explicit InputFile(std::intptr_t native) : native_(native) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  std::intptr_t Native() const { return native_; }
  void Close(const std::string& path);
  // Holds native from now on; the handle held before is already closed.
  void Adopt(std::intptr_t native) {
    native_ = native;
    open_ = true;
  }

 private:
  std::intptr_t native_;
  bool open_ = true;
};

// The file at path; for a FIFO or pipe, a temporary file holding all it carried (see
// ViewedInput).
InputFile OpenInputFile(const std::string& path);
// The same for the file at path as found in folder, the folder it lies in (see ViewedInput).
InputFile OpenInputFileIn(const OutputFolder& folder, const std::string& path);

// Standard input, named name in messages: the file it is redirected from, or, for a pipe, a
// terminal or any other stream, a temporary file holding all it carried.
InputFile OpenStandardInput(const std::string& name);

// A temporary file with no name (see ScratchFile), open for reading and writing; folder is set
// to the folder it lies in, which its failures name.
InputFile OpenScratchFile(std::string& folder);

// Writes all of bytes to the scratch file at offset; a failure names folder.
void WriteScratchAt(const InputFile& file, const std::string& folder, std::uint64_t offset,
                    std::string_view bytes);

// The identity of the open file, for refusing to write a candidate into it.
FileIdentity IdentityOf(const InputFile& file, const std::string& path);

// The size the system reports for the open file; 0 for what reports none.
std::uint64_t ReportedSize(const InputFile& file, const std::string& path);

// Readies file for mapped views of its size bytes; false when it cannot be mapped and has to
// be read instead. Raises when address space runs out.
bool PrepareMappedViews(InputFile& file, std::uint64_t size, const std::string& path);

// What a mapped view's offset is a multiple of: the page size, or Windows' allocation
// granularity.
std::size_t ViewAlignment();

// A read-only mapping of size bytes of the file from offset, a multiple of ViewAlignment(),
// or nullptr when address space runs out. Raises when it fails otherwise.
void* MapInputView(const InputFile& file, const std::string& path, std::uint64_t offset,
                   std::size_t size);
void UnmapInputView(void* mapping, std::size_t size) noexcept;

// How far past a window's start its mapping may reach for the windows after it: where
// there is address space to spare; 0 where a view maps its window alone.
std::size_t MaxViewReach();

// Lets go of the resident pages of part of a mapping; read again, they come back from the
// file. at and size are multiples of ViewAlignment().
void ReleaseViewPages(void* at, std::size_t size) noexcept;

// Reads exactly size bytes from offset on; a file that ends earlier is a failed read.
void ReadInputAt(const InputFile& file, const std::string& path, std::uint64_t offset, char* data,
                 std::size_t size);

// The folder of the files whose paths start with name_base, open (POSIX: its descriptor;
// Windows: its handle, or -1 where it cannot be held), and how many of name_base's characters
// name it: a file's name in it follows them (POSIX), or is its whole path (Windows, 0). A
// failure names what of tells (see FolderOf).
std::intptr_t OpenOutputFolder(const std::string& name_base, FolderOf of, std::size_t& prefix);
void CloseOutputFolder(std::intptr_t native) noexcept;

// A candidate file opened for writing in folder, created or as it is (see OutputFile, which
// refuses what OpenOutputFile refuses): its descriptor or handle. held_bytes tells how many bytes
// it holds from before.
std::intptr_t OpenOutputFile(const OutputFolder& folder, const std::string& path,
                             const FileIdentity& refused, std::uint64_t& held_bytes);
// A new file in folder, to take path's place once written: with no name where the system makes
// such files (Linux), temporary left empty, else under a temporary name in folder that it sets,
// .patchsieve-<process>-<n>.part; path itself is checked as OpenOutputFile checks it, and a
// regular file there lends the new one its mode.
std::intptr_t OpenReplacement(const OutputFolder& folder, const std::string& path,
                              const FileIdentity& refused, std::string& temporary);
// Closes the written replacement, checked, and gives it path's name in one step. One with no
// name gets path's name directly when that holds nothing, else a temporary name first, which it
// sets, and is renamed over path from there. A failure leaves a temporary name it set for the
// caller to remove.
void NameReplacement(const OutputFolder& folder, std::intptr_t native, std::string& temporary,
                     const std::string& path);
// Removes from the folder of path what runs killed outright left of their replacements (see
// OutputFolder::RemoveStaleParts); raises nothing, a part it cannot remove is left.
void RemoveStalePartsIn(const OutputFolder& folder, const std::string& path);
// The process that name, of a replacement's temporary file (.patchsieve-<process>-<n>.part),
// holds; 0 for any other name.
std::uint64_t PartProcess(std::string_view name);
// Removes the file of that name in folder; safe in a signal handler.
void RemoveFileUnchecked(std::intptr_t folder, const char* name) noexcept;
// Cuts the file off where the bytes written to it end, so that nothing it held from before is
// left past them. The unchecked one is for a file that a failure leaves.
void CutOutputFile(std::intptr_t native, const std::string& path);
void CutOutputFileUnchecked(std::intptr_t native) noexcept;
// Writes all of bytes, continuing short writes. False when a write fails or stores nothing;
// the error is left for RaiseFailedFileWrite.
bool WriteAllToFile(std::intptr_t native, std::string_view bytes);
// Raises the failed write to path that WriteAllToFile's last false stands for: source bytes
// that could not be read (a mapped input that shrank, or whose medium has gone) are a failed
// read.
[[noreturn]] void RaiseFailedFileWrite(const std::string& path);
void CloseOutputFile(std::intptr_t native, const std::string& path);
void CloseOutputFileUnchecked(std::intptr_t native) noexcept;

enum class StandardStream { kOutput, kError };

// The platform's line terminator.
extern const std::string_view kLineEnd;

// True when standard output is a terminal (a console, on Windows).
bool StandardOutputIsTerminal();

// Writes all of bytes, continuing short writes. False when a write fails or stores nothing;
// the error is left for RaiseFailedWrite.
bool WriteAllTo(StandardStream stream, std::string_view bytes);

// How many columns wide standard error's terminal (console) is now; 0 when it tells none.
// Safe in a signal handler.
std::size_t ErrorStreamColumns() noexcept;

// Raises the failed write to path (none for a standard stream) that the last false of
// WriteAllTo or WriteAll stands for.
[[noreturn]] void RaiseFailedWrite(const std::string& path, bool on_console);

// Marks the candidate file being written, for an interruption to remove, from before it is
// created (or taken to be written over) until its last byte is written. Until Mark, the calling
// thread takes no interruption and one taken on another thread waits for the mark, so that no
// interruption comes between the file's creation and its mark. Once an interruption has claimed
// it, neither this nor any later candidate goes further: the thread waits for the handler to end
// the process.
class CandidateInProgress {
 public:
  CandidateInProgress();
  CandidateInProgress(const CandidateInProgress&) = delete;
  CandidateInProgress& operator=(const CandidateInProgress&) = delete;
  ~CandidateInProgress();

  // The file is there, under name in folder (OutputFolder::Native()), or with no name (empty);
  // temporary when it is a replacement not yet under its own name, which a fault in reading the
  // input removes too.
  void Mark(std::intptr_t folder, const std::string& name, bool temporary);
  // The file written whole is about to take its name: from now on an interruption waits, as for
  // one being created, until the file has its name or has been removed.
  void Hold();
};

// A candidate file claimed by a handler; name is null when there is none, or it has no name.
struct ClaimedCandidate {
  std::intptr_t folder = -1;
  const char* name = nullptr;
  bool temporary = false;  // a replacement not yet under its own name
};

// The candidate in progress, for the interruption handler (or the fault handler) to remove,
// once one being created on another thread is marked. Claims it, and every later one, once and
// for all; safe in a signal handler.
ClaimedCandidate ClaimInterruptedCandidate() noexcept;

// Holds the interruptions (SIGINT, SIGTERM, SIGHUP) off the calling thread, and lets them come
// again; nothing on Windows, where a handler runs on a thread of its own.
void HoldInterruptions() noexcept;
void ReleaseInterruptions() noexcept;

// Lets another thread run for a moment; safe in a signal handler.
void PauseBriefly() noexcept;

// Blocks the calling thread until another (the interruption handler, the fault handler) has
// ended the process.
[[noreturn]] void AwaitTheEnd();

// Prepares signal or exception handling, console and error modes; a fault in reading a
// mapped input calls HandOverReadFault.
void PreparePlatform();

// Hands a fault in reading the mapped input to the handler PrepareProcess was given; in
// every thread that faults after the first, waits for the end instead.
void HandOverReadFault();

// The input whose mapped bytes a fault can only be in, for that failure to name.
void NameMappedInput(const std::string& path);
const char* MappedInputName() noexcept;

// Up to capacity return addresses on the stack, innermost first, starting skip frames
// above the caller. Returns how many it stored.
int CaptureStackFrames(void** frames, int capacity, int skip);

// The address of a frame of the program's own code as the failure report prints it, or
// false for a frame of a library or of the system.
bool OwnCodeAddress(void* frame, std::uintptr_t& address);

#endif  // PATCHSIEVE_OS_PLATFORM_H_
