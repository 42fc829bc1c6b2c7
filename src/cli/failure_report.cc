#include "cli/failure_report.h"

#include <cstdio>
#include <cstdlib>

#include "os/system.h"

namespace {

std::string HexAddress(std::uintptr_t address) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%08llX", static_cast<unsigned long long>(address));
  return digits;
}

}  // namespace

std::vector<std::string> FailureReportLines(const IoFailure& failure) {
  std::string raised_at =
      failure.addresses.empty() ? HexAddress(0) : HexAddress(failure.addresses[0]);
  std::vector<std::string> lines;
  lines.push_back("An unhandled exception occurred at $" + raised_at + " :");
  lines.push_back(failure.class_name + " : " + failure.message);
  lines.push_back("  $" + raised_at);
  for (std::size_t i = 1; i < failure.addresses.size(); ++i) {
    lines.push_back("  $" + HexAddress(failure.addresses[i]));
  }
  lines.emplace_back();
  return lines;
}

int ReportFailure(const IoFailure& failure) {
  for (const std::string& line : FailureReportLines(failure)) {
    // A report that cannot be written is not started again elsewhere.
    if (!TryWriteReportLine(line, failure.on_console)) break;
  }
  return kExitFailure;
}

void ReportFailureAndExit(const IoFailure& failure) { std::_Exit(ReportFailure(failure)); }
