// SPDX-License-Identifier: MIT
#include "cli/failure_report.h"

#include <cstdio>
#include <cstdlib>

#include "cli/causes.h"
#include "os/exit_status.h"
#include "os/system.h"

namespace {

// Device errors (write-protected medium, drive not ready and the like) are numbered
// after the run-time's own error range.
constexpr std::uint32_t kFirstDeviceError = 19;
constexpr std::uint32_t kLastDeviceError = 31;
constexpr std::uint32_t kDeviceErrorOffset = 131;

constexpr const char kInOutClass[] = "EInOutError";
constexpr const char kUnknownClass[] = "Exception";

std::string HexAddress(std::uintptr_t address) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%08llX", static_cast<unsigned long long>(address));
  return digits;
}

}  // namespace

std::string UnknownErrorMessage(std::uint32_t number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(number));
  return std::string("Unknown Run-Time error : ") + digits;
}

FailureWords DescribeFailure(FailedOperation operation, FailureCause cause) {
  if (operation == FailedOperation::kAllocate) return {"EOutOfMemory", "Out of memory"};
  if (operation == FailedOperation::kRead) return {kInOutClass, "Read past end of file"};
  if (operation == FailedOperation::kWrite) return {kInOutClass, "Disk Full"};
  if (cause.known) {
    const CauseWords* words = FindCauseWords(cause.code);
    if (words != nullptr && words->report != nullptr) return {kInOutClass, words->report};
  }
  bool device_error =
      cause.known && cause.code >= kFirstDeviceError && cause.code <= kLastDeviceError;
  return {kUnknownClass,
          UnknownErrorMessage(device_error ? cause.code + kDeviceErrorOffset : cause.code)};
}

std::vector<std::string> FailureReportLines(const IoFailure& failure) {
  const FailureWords words = DescribeFailure(failure.operation, failure.cause);
  std::string raised_at =
      failure.addresses.empty() ? HexAddress(0) : HexAddress(failure.addresses[0]);
  std::vector<std::string> lines;
  lines.push_back("An unhandled exception occurred at $" + raised_at + " :");
  lines.push_back(words.class_name + " : " + words.message);
  lines.push_back("  $" + raised_at);
  for (std::size_t i = 1; i < failure.addresses.size(); ++i) {
    lines.push_back("  $" + HexAddress(failure.addresses[i]));
  }
  lines.emplace_back();
  return lines;
}

int ReportFailure(const IoFailure& failure) {
  EraseStatusLine();  // the progress line goes before the report, however the run ended
  // Standard output takes the report unless it is what failed or it fails taking it; from the
  // line it does not take, the report goes to standard error.
  bool to_error_stream = failure.on_console;
  for (const std::string& line : FailureReportLines(failure)) {
    if (!to_error_stream && TryWriteReportLine(line, false)) continue;
    to_error_stream = true;
    if (!TryWriteReportLine(line, true)) break;
  }
  return kExitFailure;
}

void ReportFailureAndExit(const IoFailure& failure) { std::_Exit(ReportFailure(failure)); }
