// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_OS_IO_FAILURE_H_
#define PATCHSIEVE_OS_IO_FAILURE_H_

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// The kind of operation that failed; kAllocate is memory (or address space) running out.
enum class FailedOperation { kOpen, kQuery, kRead, kWrite, kClose, kAllocate };

// What the system reported. code is in the numbering of the Windows error codes, into which
// POSIX errors are translated; a POSIX error with no counterpart there keeps its own number
// and is not known. system_error is the platform's own value (errno, GetLastError()), 0 where
// the system reported none, as for a read that ends early.
struct FailureCause {
  std::uint32_t code = 0;
  bool known = true;
  std::uint32_t system_error = 0;
};

// Raised by the check after every failed file or console operation, and when memory runs
// out; caught only at the top of each program, which words it.
struct IoFailure : std::exception {
  FailedOperation operation = FailedOperation::kOpen;
  FailureCause cause;
  // What the operation concerned: the file or folder it named; empty where it named none.
  std::string path;
  // The address at which the failure was raised, then the return addresses, innermost first.
  std::vector<std::uintptr_t> addresses;
  // Standard output itself failed, so the report has to go elsewhere.
  bool on_console = false;

  const char* what() const noexcept override { return "system operation failed"; }
};

// A failure with the code addresses of the routines it was raised in. skip drops that many
// frames above the caller, which are the raising machinery's own.
IoFailure MakeIoFailure(FailedOperation operation, FailureCause cause, std::string path,
                        bool on_console, int skip);

// The failure that memory running out ends the run with.
IoFailure MakeOutOfMemory(int skip);

[[noreturn]] void RaiseIoFailure(FailedOperation operation, FailureCause cause,
                                 const std::string& path, bool on_console = false);
[[noreturn]] void RaiseOutOfMemory();

#endif  // PATCHSIEVE_OS_IO_FAILURE_H_
