// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/record_sweep.h"
#include "formats/record_walk.h"
#include "ips32_bytes.h"
#include "memory_bytes.h"

namespace {

// Found inside a larger input, an IPS32 patch ends just past the "EEOF" its records lead to,
// "EEOF" inside a record's data or after it being no terminator.
TEST(FindIps32, EndsJustPastTheTerminatorTheRecordsLeadTo) {
  const std::string patch = Ips32Patch(Record32(0x01020304, "EEOF") + RunLength32(9, 300, 'r'));
  const std::string input = "xxIPS32" + patch + "EEOF tail";
  struct Collected final : SettledSink {
    void Settled(SettledTerminator&& settled) override { all.push_back(std::move(settled)); }
    std::vector<SettledTerminator> all;
  } settled;
  MemoryBytes bytes(input);
  RecordSweep sweep(kIps32Records, bytes, true, settled);
  // From the first header, the record at 7 has the offset "IPS3" and 0x3201 bytes: too many.
  sweep.AddHeader(2);
  sweep.AddHeader(7);
  sweep.Finish();
  ASSERT_EQ(settled.all.size(), 1u);
  EXPECT_EQ(settled.all[0].terminator, 7 + patch.size() - 4);
  EXPECT_EQ(settled.all[0].reported,
            (RecordWalk{7, {2, 1, 0, 0x01020308}}));  // the run-length one goes back
  EXPECT_TRUE(settled.all[0].merged.empty());
}

}  // namespace
