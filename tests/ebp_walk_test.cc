// SPDX-License-Identifier: MIT
#include "formats/ebp_walk.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "check_inputs.h"
#include "formats/byte_window.h"
#include "formats/format_table.h"
#include "memory_bytes.h"

namespace {

const std::string kMetadata = R"({"title":"EOF}", "n":[1, 2]})";
const std::string kEbp = kPatch + kMetadata;

TEST(MetadataAfter, IsAJsonObjectRightAfterTheTerminator) {
  const std::size_t terminator = kPatch.size() - 3;
  const struct {
    const char* name;
    std::string input;
    std::optional<std::uint64_t> end;
  } cases[] = {
      {"an object", kEbp + "more", kEbp.size()},
      {"an object to the end of the input", kEbp, kEbp.size()},
      {"nothing after the terminator", kPatch, std::nullopt},
      {"white space first", kPatch + " " + kMetadata, std::nullopt},
      {"an object cut short", kEbp.substr(0, kEbp.size() - 1), std::nullopt},
      {"an array", kPatch + "[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBytes bytes(c.input);
    const std::optional<JsonObjectRead> read = MetadataAfter(bytes, terminator);
    EXPECT_EQ(read ? std::optional<std::uint64_t>(read->at) : std::nullopt, c.end);
  }
}

// An EBP patch at start of input, as --find finds it.
EbpFound FoundAt(const std::string& input, Offset start) {
  MemoryBytes bytes(input);
  ByteWindow window(bytes);
  const std::optional<PatchStatistics> records = RecordsBetween(kIpsRecords, window, start);
  EbpFound found;
  found.records.terminator = records.value().terminator;
  found.records.records = records->records;
  found.metadata = records->terminator + kIpsTerminator.size();
  found.read = MetadataAfter(bytes, records->terminator).value();
  return found;
}

// Whether the check of a copy of found, at start of its input, holds over copy fed in pieces.
bool CopyHolds(const EbpFound& found, Offset start, std::string_view copy, std::size_t piece) {
  const std::unique_ptr<CopyCheck> check = EbpCopyCheck(found, start);
  bool taken = true;
  for (std::size_t done = 0; done < copy.size() && taken; done += piece) {
    taken = check->Take(copy.substr(done, piece), done);
  }
  return taken && check->Holds();
}

TEST(EbpCopyCheck, HoldsForTheFoundBytesAloneInPiecesOfAnySize) {
  const std::string input = "0123456789" + kEbp + "}tail";
  const EbpFound found = FoundAt(input, 10);
  ASSERT_EQ(found.read.at, 10 + kEbp.size());
  // A byte of the header, of the record's size, of the terminator, the metadata's first byte,
  // a byte in its string ("EOF}") and its closing brace.
  const std::size_t changes[] = {
      0, 9, kPatch.size() - 1, kPatch.size(), kPatch.size() + 10, kEbp.size() - 1};
  for (const std::size_t piece : {1, 7, 4096}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_TRUE(CopyHolds(found, 10, kEbp, piece));
    EXPECT_FALSE(CopyHolds(found, 10, kEbp.substr(0, kEbp.size() - 1), piece));
    EXPECT_FALSE(CopyHolds(found, 10, kEbp + "}", piece));
    for (const std::size_t at : changes) {
      std::string changed = kEbp;
      changed[at] = static_cast<char>(changed[at] ^ '\x04');
      EXPECT_FALSE(CopyHolds(found, 10, changed, piece)) << "byte " << at << " changed";
    }
  }
}

}  // namespace
