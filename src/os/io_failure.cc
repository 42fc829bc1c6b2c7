#include "os/io_failure.h"

#include <cstdio>
#include <utility>

#include "os/system.h"

namespace {

struct CauseWords {
  std::uint32_t code;
  const char* message;
};

// Causes with words of their own, by Windows error code. Every other code is unknown.
constexpr CauseWords kCauseWords[] = {
    {2, "File not found"}, {3, "Invalid filename"},    {4, "Too many open files"},
    {5, "Access denied"},  {6, "Invalid file handle"}, {32, "Access denied"},
    {112, "Disk Full"},    {145, "Access denied"},     {183, "Access denied"},
};

// Device errors (write-protected medium, drive not ready and the like) are numbered
// after the run-time's own error range.
constexpr std::uint32_t kFirstDeviceError = 19;
constexpr std::uint32_t kLastDeviceError = 31;
constexpr std::uint32_t kDeviceErrorOffset = 131;

constexpr const char kInOutClass[] = "EInOutError";
constexpr const char kUnknownClass[] = "Exception";

}  // namespace

std::string UnknownErrorMessage(std::uint32_t number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(number));
  return std::string("Unknown Run-Time error : ") + digits;
}

FailureWords DescribeFailure(FailedOperation operation, FailureCause cause) {
  if (operation == FailedOperation::kRead) return {kInOutClass, "Read past end of file"};
  if (operation == FailedOperation::kWrite) return {kInOutClass, "Disk Full"};
  if (cause.known) {
    for (const CauseWords& words : kCauseWords) {
      if (words.code == cause.code) return {kInOutClass, words.message};
    }
  }
  bool device_error =
      cause.known && cause.code >= kFirstDeviceError && cause.code <= kLastDeviceError;
  return {kUnknownClass,
          UnknownErrorMessage(device_error ? cause.code + kDeviceErrorOffset : cause.code)};
}

__attribute__((noinline)) IoFailure MakeIoFailure(FailedOperation operation, FailureCause cause,
                                                  bool on_console, int skip) {
  IoFailure failure;
  failure.addresses = CaptureCodeAddresses(skip + 1);
  FailureWords words = DescribeFailure(operation, cause);
  failure.class_name = std::move(words.class_name);
  failure.message = std::move(words.message);
  failure.on_console = on_console;
  return failure;
}

__attribute__((noinline)) void RaiseIoFailure(FailedOperation operation, FailureCause cause,
                                              bool on_console) {
  throw MakeIoFailure(operation, cause, on_console, 1);
}

__attribute__((noinline)) IoFailure MakeOutOfMemory(int skip) {
  IoFailure failure;
  failure.addresses = CaptureCodeAddresses(skip + 1);
  failure.class_name = "EOutOfMemory";
  failure.message = "Out of memory";
  return failure;
}

__attribute__((noinline)) void RaiseOutOfMemory() { throw MakeOutOfMemory(1); }
