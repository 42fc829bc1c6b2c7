// SPDX-License-Identifier: MIT
#include "os/io_failure.h"

#include <gtest/gtest.h>

namespace {

TEST(RaiseIoFailure, CarriesWhatFailedAndWhereItWasRaised) {
  try {
    RaiseIoFailure(FailedOperation::kOpen, {5, true, 13}, "some/file");
    FAIL() << "nothing was raised";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.operation, FailedOperation::kOpen);
    EXPECT_EQ(failure.cause.code, 5u);
    EXPECT_TRUE(failure.cause.known);
    EXPECT_EQ(failure.cause.system_error, 13u);
    EXPECT_EQ(failure.path, "some/file");
    EXPECT_FALSE(failure.on_console);
    ASSERT_FALSE(failure.addresses.empty());
    EXPECT_LE(failure.addresses.size(), 17u);
    for (auto address : failure.addresses) EXPECT_LE(address, 0xFFFFFFFFu);
  }
}

TEST(RaiseOutOfMemory, NamesTheMemoryFailure) {
  try {
    RaiseOutOfMemory();
    FAIL() << "nothing was raised";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.operation, FailedOperation::kAllocate);
    EXPECT_FALSE(failure.addresses.empty());
  }
}

}  // namespace
