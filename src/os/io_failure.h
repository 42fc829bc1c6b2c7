#ifndef PATCHSIEVE_OS_IO_FAILURE_H_
#define PATCHSIEVE_OS_IO_FAILURE_H_

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// The kind of operation that failed. Reads and writes have fixed words whatever the
// system reports; every other operation is described by its cause.
enum class FailedOperation { kOpen, kQuery, kRead, kWrite, kClose };

// What the system reported, in the numbering of the Windows error codes. A POSIX error
// with no counterpart there is kept as its own number and reported as unknown.
struct FailureCause {
  std::uint32_t code = 0;
  bool known = true;
};

// Raised by the check after every failed file or console operation, and when memory
// runs out; caught only by the failure report at the top of the program.
struct IoFailure : std::exception {
  std::string class_name;
  std::string message;
  // The address at which the failure was raised, then the return addresses, innermost first.
  std::vector<std::uintptr_t> addresses;
  // Standard output itself failed, so the report has to go elsewhere.
  bool on_console = false;

  const char* what() const noexcept override { return message.c_str(); }
};

struct FailureWords {
  std::string class_name;
  std::string message;
};

// Class name and message for a failed operation, as the report prints them.
FailureWords DescribeFailure(FailedOperation operation, FailureCause cause);

// "Unknown Run-Time error : " with the number zero-filled to three digits.
std::string UnknownErrorMessage(std::uint32_t number);

// A failure with its words and the code addresses of the routines it was raised in. skip
// drops that many frames above the caller, which are the raising machinery's own.
IoFailure MakeIoFailure(FailedOperation operation, FailureCause cause, bool on_console, int skip);

// The failure that memory running out ends the run with.
IoFailure MakeOutOfMemory(int skip);

[[noreturn]] void RaiseIoFailure(FailedOperation operation, FailureCause cause,
                                 bool on_console = false);
[[noreturn]] void RaiseOutOfMemory();

#endif  // PATCHSIEVE_OS_IO_FAILURE_H_
