// SPDX-License-Identifier: MIT
#include "cli/causes.h"

#include <gtest/gtest.h>

#include "cli/check_messages.h"
#include "cli/failure_report.h"
#include "os/system.h"

namespace {

// Every cause the OS layer raises has words in both programs: the failure report names it
// (as a run-time error by its number where the report has no words of its own), and
// patchsieve-check gives a reason of its own for it, never a bare number.
TEST(CauseWords, CoverEveryCauseTheSystemLayerRaises) {
  for (std::uint32_t code : KnownCauseCodes()) {
    SCOPED_TRACE(code);
    const CauseWords* words = FindCauseWords(code);
    ASSERT_NE(words, nullptr);
    ASSERT_NE(words->reason, nullptr);
    EXPECT_FALSE(std::string(words->reason).empty());
    IoFailure failure;
    failure.operation = FailedOperation::kOpen;
    failure.cause = {code, true, 0};
    EXPECT_EQ(ReasonWords(failure), words->reason);
    const FailureWords report = DescribeFailure(FailedOperation::kOpen, {code, true, 0});
    if (words->report != nullptr) {
      EXPECT_EQ(report.class_name, "EInOutError");
      EXPECT_EQ(report.message, words->report);
    } else {
      EXPECT_EQ(report.class_name, "Exception");
      EXPECT_EQ(report.message.rfind("Unknown Run-Time error : ", 0), 0u) << report.message;
    }
  }
}

// A cause the table does not know is said in the system's own words where it has some.
TEST(ReasonWords, FallsBackOnTheSystemsWords) {
  IoFailure failure;
  failure.operation = FailedOperation::kWrite;
  failure.cause = {12345, false, 0};
  EXPECT_EQ(ReasonWords(failure), "Nothing could be written");
  failure.operation = FailedOperation::kAllocate;
  EXPECT_EQ(ReasonWords(failure), "Cannot allocate memory");
}

}  // namespace
