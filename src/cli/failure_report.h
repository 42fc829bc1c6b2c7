// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CLI_FAILURE_REPORT_H_
#define PATCHSIEVE_CLI_FAILURE_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "os/io_failure.h"

struct FailureWords {
  std::string class_name;
  std::string message;
};

// Class name and message for a failed operation, as the report prints them.
FailureWords DescribeFailure(FailedOperation operation, FailureCause cause);

// "Unknown Run-Time error : " with the number zero-filled to three digits.
std::string UnknownErrorMessage(std::uint32_t number);

// The report's lines, in order, the empty closing line included.
std::vector<std::string> FailureReportLines(const IoFailure& failure);

// Prints the report once, on standard output, or on standard error from the start when
// standard output is what failed, or from the first line standard output does not take;
// returns the exit status for it.
int ReportFailure(const IoFailure& failure);

// The same, then ends the process at once.
[[noreturn]] void ReportFailureAndExit(const IoFailure& failure);

#endif  // PATCHSIEVE_CLI_FAILURE_REPORT_H_
