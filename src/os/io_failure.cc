// SPDX-License-Identifier: MIT
#include "os/io_failure.h"

#include <utility>

#include "os/system.h"

__attribute__((noinline)) IoFailure MakeIoFailure(FailedOperation operation, FailureCause cause,
                                                  std::string path, bool on_console, int skip) {
  IoFailure failure;
  failure.addresses = CaptureCodeAddresses(skip + 1);
  failure.operation = operation;
  failure.cause = cause;
  failure.path = std::move(path);
  failure.on_console = on_console;
  return failure;
}

__attribute__((noinline)) void RaiseIoFailure(FailedOperation operation, FailureCause cause,
                                              const std::string& path, bool on_console) {
  throw MakeIoFailure(operation, cause, path, on_console, 1);
}

__attribute__((noinline)) IoFailure MakeOutOfMemory(int skip) {
  IoFailure failure;
  failure.addresses = CaptureCodeAddresses(skip + 1);
  failure.operation = FailedOperation::kAllocate;
  return failure;
}

__attribute__((noinline)) void RaiseOutOfMemory() { throw MakeOutOfMemory(1); }
