#ifndef PATCHSIEVE_CLI_FAILURE_REPORT_H_
#define PATCHSIEVE_CLI_FAILURE_REPORT_H_

#include <string>
#include <vector>

#include "os/io_failure.h"

inline constexpr int kExitFailure = 217;

// The report's lines, in order, the empty closing line included.
std::vector<std::string> FailureReportLines(const IoFailure& failure);

// Prints the report once, on standard output, or on standard error when standard output
// is what failed, and returns the exit status for it.
int ReportFailure(const IoFailure& failure);

// The same, then ends the process at once.
[[noreturn]] void ReportFailureAndExit(const IoFailure& failure);

#endif  // PATCHSIEVE_CLI_FAILURE_REPORT_H_
