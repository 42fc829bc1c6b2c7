// SPDX-License-Identifier: MIT
#include "cli/failure_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how a failed operation and its system error code become an exception class name and
// message, and how these are laid out in the lines of an unhandled-exception report. The table
// test calls DescribeFailure directly, while the other two tests fill an IoFailure and compare the
// whole result of FailureReportLines, so an added, missing or reordered line fails them. The tests
// share no state.
TEST(DescribeFailure, GivesTheWordsOfEachCause) {
  // Codes without words of their own show as a number padded to three digits. The rows for 19 and
  // 31 pin both ends of a range that is shifted by 131, giving 150 and 162, while 18, just below
  // it, stays 018.
  const struct {
    FailedOperation operation;
    // Leaving out the second member is not the same as false: {2} gives "File not found", but {2,
    // false} gives the bare number 002.
    FailureCause cause;
    std::string class_name;
    std::string message;
  } cases[] = {
      {FailedOperation::kOpen, {2}, "EInOutError", "File not found"},
      {FailedOperation::kOpen, {3}, "EInOutError", "Invalid filename"},
      {FailedOperation::kOpen, {4}, "EInOutError", "Too many open files"},
      {FailedOperation::kOpen, {5}, "EInOutError", "Access denied"},
      {FailedOperation::kOpen, {32}, "EInOutError", "Access denied"},
      {FailedOperation::kClose, {145}, "EInOutError", "Access denied"},
      {FailedOperation::kOpen, {183}, "EInOutError", "Access denied"},
      {FailedOperation::kQuery, {6}, "EInOutError", "Invalid file handle"},
      {FailedOperation::kClose, {112}, "EInOutError", "Disk Full"},
      {FailedOperation::kOpen, {19}, "Exception", "Unknown Run-Time error : 150"},
      {FailedOperation::kOpen, {31}, "Exception", "Unknown Run-Time error : 162"},
      {FailedOperation::kOpen, {18}, "Exception", "Unknown Run-Time error : 018"},
      {FailedOperation::kOpen, {123}, "Exception", "Unknown Run-Time error : 123"},
      {FailedOperation::kOpen, {206}, "Exception", "Unknown Run-Time error : 206"},
      {FailedOperation::kOpen, {1392}, "Exception", "Unknown Run-Time error : 1392"},
      // A POSIX error with no Windows counterpart keeps its own number, even inside the device
      // range.
      {FailedOperation::kOpen, {22, false}, "Exception", "Unknown Run-Time error : 022"},
      {FailedOperation::kOpen, {2, false}, "Exception", "Unknown Run-Time error : 002"},
      // Reads and writes have fixed words, whatever the system reported.
      {FailedOperation::kRead, {5}, "EInOutError", "Read past end of file"},
      {FailedOperation::kRead, {}, "EInOutError", "Read past end of file"},
      {FailedOperation::kWrite, {2}, "EInOutError", "Disk Full"},
      {FailedOperation::kWrite, {}, "EInOutError", "Disk Full"},
      {FailedOperation::kAllocate, {}, "EOutOfMemory", "Out of memory"},
  };
  for (const auto& c : cases) {
    FailureWords words = DescribeFailure(c.operation, c.cause);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(words.class_name, c.class_name) << c.cause.code;
    EXPECT_EQ(words.message, c.message) << c.cause.code;
  }
}

TEST(FailureReportLines, PrintsTheRaiseAddressThenTheReturnAddresses) {
  IoFailure failure;
  failure.operation = FailedOperation::kOpen;
  failure.cause = {5};
  // The first address appears twice, in the heading and again at the top of the list. Each is
  // padded to eight upper-case hex digits, so 0xff prints as $000000FF.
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
  // With no addresses set, zero fills both the heading and the single list line, so the report
  // keeps its shape.
  failure.operation = FailedOperation::kAllocate;
  EXPECT_EQ(FailureReportLines(failure),
            (std::vector<std::string>{"An unhandled exception occurred at $00000000 :",
                                      "EOutOfMemory : Out of memory", "  $00000000", ""}));
}

}  // namespace
