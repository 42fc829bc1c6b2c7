#include "cli/failure_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FailureReportLines, PrintsTheRaiseAddressThenTheReturnAddresses) {
  IoFailure failure;
  failure.class_name = "EInOutError";
  failure.message = "Access denied";
  failure.addresses = {0x4a2b, 0x1234abcd, 0xff};
  EXPECT_EQ(FailureReportLines(failure), (std::vector<std::string>{
                                             "An unhandled exception occurred at $00004A2B :",
                                             "EInOutError : Access denied",
                                             "  $00004A2B",
                                             "  $1234ABCD",
                                             "  $000000FF",
                                             "",
                                         }));
}

TEST(FailureReportLines, StandsWithoutAnyAddress) {
  IoFailure failure;
  failure.class_name = "EOutOfMemory";
  failure.message = "Out of memory";
  EXPECT_EQ(FailureReportLines(failure),
            (std::vector<std::string>{"An unhandled exception occurred at $00000000 :",
                                      "EOutOfMemory : Out of memory", "  $00000000", ""}));
}

}  // namespace
