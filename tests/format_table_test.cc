// SPDX-License-Identifier: MIT
#include "formats/format_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "formats/format_scan.h"

namespace {

// Each row is walked one way: through the sweep of its records, or from each header alone. A
// row with another format's records shares that format's header and comes after it, so that
// no header names it and its patches come out of that format's sweep.
TEST(FormatTable, EveryRowIsWalkedOneWay) {
  for (const FormatRow& row : kFormatRows) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_NE(row.records == nullptr, row.walk == nullptr);
    if (row.records && !SweepsOwnRecords(row)) {
      EXPECT_LT(row.records->format, row.format);
      EXPECT_EQ(RowOf(row.records->format).header, row.header);
      EXPECT_TRUE(SweepsOwnRecords(RowOf(row.records->format)));
    }
    EXPECT_NE(row.check, nullptr);
    EXPECT_NE(row.copy_check, nullptr);
    EXPECT_NE(row.units, nullptr);
  }
}

// A header the scan finds names the row whose header it is, and an extension starts with a dot.
TEST(FormatTable, TheScanFindsEachRowsHeaderAsItsFormat) {
  std::set<std::string> names;
  for (const FormatRow& row : kFormatRows) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(names.insert(std::string(row.name)).second);
    EXPECT_TRUE(row.extension.starts_with("."));
    const std::string image = "..." + std::string(row.header) + "...";
    const HeaderIndex found = FindFormatHeaders(image);
    ASSERT_EQ(found.headers.size(), 1u);
    found.headers.ForEach([&](HeaderAt header) {
      EXPECT_EQ(header.offset(), 3u);
      EXPECT_EQ(FormatOf(header), *FormatByHeader(row.header));
    });
  }
}

}  // namespace
