// SPDX-License-Identifier: MIT
// patchsieve-check as scripts use it: JSON Lines read back with a strict parser, standard
// input as "-", and the count of what patchsieve would write.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "aps_bytes.h"
#include "check_inputs.h"
#include "ips_bytes.h"
#include "json_lines.h"
#include "ppf_bytes.h"
#include "run_program.h"
#include "ups_bytes.h"
#include "vcdiff_bytes.h"

namespace {

const std::string kUps = EncodeUps("abcdef", "abXdef");

JsonFields FoundIps(const std::string& input, std::uint64_t offset, std::uint64_t length,
                    std::uint64_t records) {
  return {{"input", input}, {"format", std::string("IPS")}, {"offset", Number(offset)},
          {"patch", true},  {"length", Number(length)},     {"records", Number(records)}};
}

JsonFields With(JsonFields fields, const JsonFields& more) {
  for (const auto& [name, value] : more) fields[name] = value;
  return fields;
}

// A PPF patch found in in.bin whose records write 3 bytes.
JsonFields FoundPpf(std::uint64_t offset, std::uint64_t length, std::uint64_t version,
                    std::uint64_t records) {
  return {{"input", std::string("in.bin")}, {"format", std::string("PPF")},
          {"offset", Number(offset)},       {"patch", true},
          {"length", Number(length)},       {"version", Number(version)},
          {"records", Number(records)},     {"bytes_written", Number(3)}};
}

// kInput's two patches, each followed by bytes that could be a truncation size.
JsonFields FoundPatchInInput(const std::string& input) {
  return With(FoundIps(input, 2, 16, 1), {{"possible_truncation_size", Number(0x454F46)}});
}
JsonFields FoundEmptyInInput(const std::string& input) {
  return With(FoundIps(input, 23, 8, 0), {{"possible_truncation_size", Number(0x787878)}});
}

std::string CrcDigits(std::string_view bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(ReferenceCrc32(bytes)));
  return text;
}

const std::string kApsGba = EncodeApsGba("abcdef", "abXdef");
const std::string kApsN64 = EncodeApsN64("abcdef", "abXdef", "json", ApsCart{0, "NSE", 0xDEADBEEF});

JsonFields FoundAps(std::uint64_t offset, std::uint64_t length) {
  return {{"input", std::string("in.bin")},
          {"format", std::string("APS")},
          {"offset", Number(offset)},
          {"patch", true},
          {"length", Number(length)}};
}

struct JsonCase {
  const char* name;
  Files before;
  std::vector<std::string> args;
  std::vector<JsonFields> objects;  // standard output, read back
  int exit_status;
  Files created = {};
  std::optional<std::string> stdin_bytes = {};
  std::string err = {};
};

// A VCDIFF patch of one window whose data section LZMA compressed, with xdelta3's Adler-32.
// A code table of a patch's own, whose code 0 is a run of 4, with caches of its own; and a
// patch of one window in it.
const std::string kVcdiffTable =
    VcdiffTableData(ChangedTable(2, 5, {{0, {{VcdiffInstructionType::kRun, 4, 0}, {}}}}));

std::string VcdiffInItsTable() {
  VcdiffWindowParts window;
  window.target_size = 4;
  window.data = "r";
  window.instructions = std::string(1, '\0');
  return VcdiffHead({std::nullopt, kVcdiffTable, std::nullopt}) + VcdiffWindow(window);
}

std::string VcdiffCompressed() {
  VcdiffWindowParts window = CompressedWindow();
  window.adler32 = 0x0102ABCD;
  return VcdiffHead({kVcdiffDjw, std::nullopt, std::nullopt}) + VcdiffWindow(window);
}

std::vector<JsonCase> JsonCases() {
  const JsonFields ups_sizes = {{"source_size", Number(6)},
                                {"source_crc32", CrcDigits("abcdef")},
                                {"target_size", Number(6)},
                                {"target_crc32", CrcDigits("abXdef")}};
  PpfDetails head;
  head.version = 3;
  head.description = "three";
  head.block_check = head.undo = true;
  const std::string ppf3 = EncodePpf(head, "abcdefghij", "aBCdefghiJ", "3!");
  head = {};
  head.version = 1;
  head.description = "high";
  const std::string ppf1 = PpfHeader(head) + PpfRecord(1, 0x70000000, "XYZ");
  return {
      {"FindGivesOneObjectPerPatch",
       {{"in.bin", kInput}},
       {"--find", "--json", "in.bin"},
       {FoundPatchInInput("in.bin"), FoundEmptyInInput("in.bin")},
       0},
      {"FindWithWriteNamesEachFileWritten",
       {{"in.bin", kInput}},
       {"--json", "--find", "--write", "-o", "out", "in.bin"},
       {With(FoundPatchInInput("in.bin"), {{"path", std::string("out/in.bin.3to16.ips")}}),
        With(FoundEmptyInInput("in.bin"), {{"path", std::string("out/in.bin.24to29.ips")}})},
       0,
       {{"out", kDir}, {"out/in.bin.3to16.ips", kPatch}, {"out/in.bin.24to29.ips", "PATCHEOF"}}},
      {"FindAllSaysWhichPatchAWalkJoins",
       {{"in.bin", kRunInto}},
       {"--find", "--all", "--json", "in.bin"},
       {With(FoundIps("in.bin", 0, 34, 2),
             {{"joins", Number(10)}, {"patch", false}, {"going_back", Number(1)}}),
        FoundIps("in.bin", 10, 24, 2)},
       0},
      {"FindGivesAUpsPatchsSizesAndChecksums",
       {{"in.bin", "xyz" + kUps}},
       {"--find", "--json", "in.bin"},
       {With({{"input", std::string("in.bin")},
              {"format", std::string("UPS")},
              {"offset", Number(3)},
              {"patch", true},
              {"length", Number(kUps.size())},
              {"hunks", Number(1)}},
             ups_sizes)},
       0},
      {"FindGivesAPpfPatchsHeaderRecordsAndEnd",
       {{"in.bin", "xyz" + ppf3 + ppf1 + "then text, read as a record at a lower offset"}},
       {"--find", "--json", "in.bin"},
       {With(FoundPpf(3, ppf3.size(), 3, 2), {{"lowest_offset", Number(1)},
                                              {"highest_offset", Number(9)},
                                              {"image_type", std::string("BIN")},
                                              {"validation_block", true},
                                              {"undo", true},
                                              {"file_id_diz_length", Number(2)},
                                              {"description", std::string("three")}}),
        With(FoundPpf(3 + ppf3.size(), ppf1.size(), 1, 1), {{"lowest_offset", Number(0x70000000)},
                                                            {"highest_offset", Number(0x70000000)},
                                                            {"description", std::string("high")},
                                                            {"end_uncertain", true}})},
       0},
      {"FindGivesApsPatchsFieldsAndAnEndUncertain",
       {{"in.bin", "xyz" + kApsGba + std::string(8, '\0') + kApsN64}},
       {"--find", "--json", "in.bin"},
       {With(FoundAps(3, kApsGba.size()), {{"variant", std::string("GBA")},
                                           {"source_size", Number(6)},
                                           {"target_size", Number(6)},
                                           {"blocks", Number(1)},
                                           {"first_block_offset", Number(0)},
                                           {"last_block_offset", Number(0)}}),
        With(FoundAps(3 + kApsGba.size() + 8, kApsN64.size()),
             {{"variant", std::string("N64")},
              {"patch_type", Number(1)},
              {"records", Number(1)},
              {"run_length_records", Number(0)},
              {"bytes_written", Number(1)},
              {"lowest_offset", Number(2)},
              {"highest_offset", Number(2)},
              {"output_size", Number(6)},
              {"description", std::string("json")},
              {"image_format", Number(0)},
              {"cart_id", std::string("NSE")},
              {"cart_crc", std::string("0x00000000DEADBEEF")},
              {"end_uncertain", true}})},
       0},
      {"FindGivesAVcdiffPatchsWindowsAndWhatIsNotChecked",
       {{"in.bin", "xyz" + VcdiffCompressed() + std::string(2, '\0') + VcdiffHead()}},
       {"--find", "--all", "--json", "in.bin"},
       {{{"input", std::string("in.bin")},
         {"format", std::string("VCDIFF")},
         {"offset", Number(3)},
         {"patch", true},
         {"length", Number(VcdiffCompressed().size())},
         {"windows", Number(1)},
         {"target_size", Number(20)},
         {"adds", Number(0)},
         {"runs", Number(0)},
         {"copies", Number(0)},
         {"largest_segment", Number(10)},
         {"target_segments", Number(0)},
         {"secondary_id", Number(kVcdiffDjw)},
         {"secondary_compressor", std::string("DJW")},
         {"undecoded_windows", Number(1)},
         {"decompressed_windows", Number(0)},
         {"adler32s", Number(1)},
         {"first_adler32", std::string("0102abcd")},
         {"adler32_checked", false}},
        {{"input", std::string("in.bin")},
         {"format", std::string("VCDIFF")},
         {"offset", Number(5 + VcdiffCompressed().size())},
         {"patch", false},
         {"damaged", true},
         {"reason", "no window follows the header, which ends at byte " +
                        std::to_string(10 + VcdiffCompressed().size())}}},
       0},
      {"CheckGivesAVcdiffCodeTablesCaches",
       {{"t.xdelta", VcdiffInItsTable()}},
       {"--json", "t.xdelta"},
       {{{"file", std::string("t.xdelta")},
         {"patch", true},
         {"format", std::string("VCDIFF")},
         {"windows", Number(1)},
         {"target_size", Number(4)},
         {"adds", Number(0)},
         {"runs", Number(1)},
         {"copies", Number(0)},
         {"largest_segment", Number(0)},
         {"target_segments", Number(0)},
         {"code_table_size", Number(kVcdiffTable.size())},
         {"near_cache", Number(2)},
         {"same_cache", Number(5)},
         {"changed_codes", Number(1)},
         {"undecoded_windows", Number(0)},
         {"decompressed_windows", Number(0)}}},
       0},
      {"FindAllGivesWhatIsNoPatchWithWhy",
       {{"in.bin", "ab" + Patch(Record(0x300, "a") + Record(0x200, "b") + Record(0x100, "c")) +
                       "x" + kUps.substr(0, kUps.size() - 1) + "y" + kPatch +
                       std::string("\x10\x00\x00", 3)}},
       {"--find", "--all", "--json", "in.bin"},
       {{{"input", std::string("in.bin")},
         {"format", std::string("IPS")},
         {"offset", Number(2)},
         {"patch", false},
         {"doubtful", true},
         {"length", Number(26)},
         {"records", Number(3)},
         {"going_back", Number(2)}},
        {{"input", std::string("in.bin")},
         {"format", std::string("UPS")},
         {"offset", Number(29)},
         {"patch", false},
         {"damaged", true},
         {"reason", std::string("hunk 2 at byte 39 changes bytes past the larger of the two sizes, "
                                "6 bytes")}},
        With(FoundIps("in.bin", 29 + kUps.size(), 19, 1), {{"truncation_size", Number(0x100000)}})},
       0},
      {"FindThatFindsNothingPrintsNothing",
       {{"in.bin", "PATCH"}},
       {"--find", "--json", "in.bin"},
       {},
       1},
      {"CheckGivesOneObjectPerFile",
       {{"p.ips",
         Patch(RunLength(0x10, 0x200, 'f') + Record(0x20, "ab")) + std::string("\x10\x00\x00", 3)},
        {"u.ups", kUps},
        {"e.ips", "PATCHEOF"},
        {"empty", ""},
        {"cut.ups", kUps.substr(0, kUps.size() - 1)}},
       {"--json", "p.ips", "u.ups", "e.ips", "empty", "cut.ups"},
       {{{"file", std::string("p.ips")},
         {"patch", true},
         {"format", std::string("IPS")},
         {"records", Number(2)},
         {"run_length_records", Number(1)},
         {"bytes_written", Number(514)},
         {"lowest_offset", Number(0x10)},
         {"highest_offset", Number(0x20)},
         {"truncation_size", Number(0x100000)}},
        With({{"file", std::string("u.ups")},
              {"patch", true},
              {"format", std::string("UPS")},
              {"hunks", Number(1)},
              {"changed_bytes", Number(1)}},
             ups_sizes),
        {{"file", std::string("e.ips")},
         {"patch", true},
         {"format", std::string("IPS")},
         {"records", Number(0)},
         {"run_length_records", Number(0)},
         {"bytes_written", Number(0)}},
        {{"file", std::string("empty")},
         {"patch", false},
         {"reason",
          std::string("no PATCH, IPS32, UPS1, BPS1, NINJA2, PPF, APS1 or VCDIFF header")}},
        {{"file", std::string("cut.ups")},
         {"patch", false},
         {"format", std::string("UPS")},
         {"reason", std::string("the hunks end before byte 10, and only 11 bytes follow them, "
                                "too few for the 12-byte footer")}}},
       1},
      {"EbpMetadataIsAnObjectOfItsOwn",
       {{"e.ebp", kPatch + R"({"title":"Caf\u00e9 \"EOF\"","year":1999,"beta":false})"},
        {"bad.ebp", kPatch + "{\"a\":\"\x01\"}"}},
       {"--json", "e.ebp", "bad.ebp"},
       {{{"file", std::string("e.ebp")},
         {"patch", true},
         {"format", std::string("EBP")},
         {"records", Number(1)},
         {"run_length_records", Number(0)},
         {"bytes_written", Number(3)},
         {"lowest_offset", Number(0x100)},
         {"highest_offset", Number(0x100)},
         {"metadata.title", std::string("Caf\xC3\xA9 \"EOF\"")},
         {"metadata.year", Number(1999)},
         {"metadata.beta", false}},
        {{"file", std::string("bad.ebp")},
         {"patch", false},
         {"format", std::string("EBP")},
         {"reason", std::string("the metadata at byte 17 holds a control character in a string "
                                "at byte 23")}}},
       1},
      {"FoundEbpHasItsMetadata",
       {{"in.bin", "...." + kPatch + R"({"title":"}"})" + "...."}},
       {"--find", "--json", "in.bin"},
       {{{"input", std::string("in.bin")},
         {"format", std::string("EBP")},
         {"offset", Number(4)},
         {"patch", true},
         {"length", Number(kPatch.size() + 13)},
         {"records", Number(1)},
         {"metadata.title", std::string("}")}}},
       0},
      {"UnreadableFileIsOnStandardErrorOnly",
       {{"e.ips", "PATCHEOF"}},
       {"--json", "missing.ips", "e.ips"},
       {{{"file", std::string("e.ips")},
         {"patch", true},
         {"format", std::string("IPS")},
         {"records", Number(0)},
         {"run_length_records", Number(0)},
         {"bytes_written", Number(0)}}},
       2,
       {},
       {},
       Lines({"patchsieve-check: missing.ips: No such file or directory"})},
      {"StandardInputIsNamedStdin",
       {},
       {"--find", "--json", "-"},
       {FoundPatchInInput("stdin"), FoundEmptyInInput("stdin")},
       0,
       {},
       kInput},
      {"PairingsAreCountedWithTheirBytes",
       {{"in.bin", kInput}},
       {"--pairings", "--json", "in.bin"},
       {{{"input", std::string("in.bin")}, {"pairings", Number(7)}, {"bytes", Number(145)}}},
       0},
      {"PairingsOfStandardInput",
       {},
       {"--json", "--pairings", "-"},
       {{{"input", std::string("stdin")}, {"pairings", Number(7)}, {"bytes", Number(145)}}},
       0,
       {},
       kInput},
  };
}

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class JsonTest : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonTest, ObjectsStatusAndFiles) {
  const JsonCase& c = GetParam();
  ScratchDir dir;
  MakeFiles(dir, c.before);
  RunOptions options = CheckRun(c.args);
  options.stdin_bytes = c.stdin_bytes;
  RunResult result = RunPatchsieve(dir, options);
  std::vector<JsonFields> objects;
  ASSERT_NO_THROW(objects = ParseJsonLines(result.out, LineEnd())) << result.out;
  EXPECT_EQ(objects, c.objects);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.exit_status, c.exit_status);
  EXPECT_EQ(dir.Snapshot(), Updated(c.before, c.created));
}

INSTANTIATE_TEST_SUITE_P(Runs, JsonTest, testing::ValuesIn(JsonCases()),
                         [](const testing::TestParamInfo<JsonCase>& info) {
                           return std::string(info.param.name);
                         });

// File names hold any bytes but "/" and NUL: each is escaped, and one that is not UTF-8 also
// comes exactly in base64.
TEST(JsonNames, EveryByteOfANameComesBack) {
  if (TargetIsWindows()) GTEST_SKIP() << "a Windows file name cannot hold these bytes";
  const std::string named = "q\"b\\s\n\t\x01\x7f \xc3\xa9 \xff\xfe.ips";
  ScratchDir dir;
  dir.Write(named, "PATCHEOF");
  dir.Write("\xc3\xa9t\xc3\xa9.ips", "PATCHEOF");
  RunResult result = RunPatchsieve(dir, CheckRun({"--json", named, "\xc3\xa9t\xc3\xa9.ips"}));
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::vector<JsonFields> objects;
  ASSERT_NO_THROW(objects = ParseJsonLines(result.out, LineEnd())) << result.out;
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].at("file"),
            JsonValue("q\"b\\s\n\t\x01\x7f \xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd.ips"));
  EXPECT_EQ(objects[0].at("file_base64"), JsonValue("cSJiXHMKCQF/IMOpIP/+Lmlwcw=="));
  EXPECT_EQ(objects[1].at("file"), JsonValue("\xc3\xa9t\xc3\xa9.ips"));
  EXPECT_EQ(objects[1].count("file_base64"), 0u);
}

// Names reach the Windows program in the ANSI code page, where "\xe9" is "é": each name field
// holds the name's characters in UTF-8, and no field of bytes follows. The harness names the
// files in UTF-8, as Wine shows Linux names.
TEST(JsonNames, WindowsNamesComeAsTheirCharacters) {
  if (!TargetIsWindows()) GTEST_SKIP() << "a POSIX name is bytes, shown as they are above";
  const std::string ete = "\xc3\xa9t\xc3\xa9";
  const JsonFields found = FoundPatchInInput(ete + ".bin");
  const struct {
    const char* name;
    std::vector<std::string> args;
    JsonFields object;  // the first on standard output
    Files created;
  } cases[] = {
      {"a file checked",
       {"--json", ete + ".ips"},
       {{"file", ete + ".ips"},
        {"patch", true},
        {"format", std::string("IPS")},
        {"records", Number(1)},
        {"run_length_records", Number(0)},
        {"bytes_written", Number(3)},
        {"lowest_offset", Number(0x100)},
        {"highest_offset", Number(0x100)}},
       {}},
      {"a patch found and written",
       {"--json", "--find", "--write", "-o", ete, ete + ".bin"},
       With(found, {{"path", ete + "/" + ete + ".bin.3to16.ips"}}),
       {{ete, kDir},
        {ete + "/" + ete + ".bin.3to16.ips", kPatch},
        {ete + "/" + ete + ".bin.24to29.ips", "PATCHEOF"}}},
      {"the pairings counted",
       {"--json", "--pairings", ete + ".ips"},
       {{"input", ete + ".ips"}, {"pairings", Number(1)}, {"bytes", Number(16)}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const Files before = {{ete + ".ips", kPatch}, {ete + ".bin", kInput}};
    MakeFiles(dir, before);
    RunResult result = RunPatchsieve(dir, CheckRun(c.args));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    std::vector<JsonFields> objects;
    ASSERT_NO_THROW(objects = ParseJsonLines(result.out, LineEnd())) << result.out;
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.front(), c.object);
    EXPECT_EQ(dir.Snapshot(), Updated(before, c.created));
  }
}

// Standard input read through a pipe: written under the name stdin, into the folder given.
TEST(StandardInput, WrittenIntoTheFolderGivenUnderTheNameStdin) {
  ScratchDir dir;
  RunOptions options = CheckRun({"--find", "--write", "-o", "out", "-"});
  options.stdin_bytes = kInput;
  RunResult result = RunPatchsieve(dir, options);
  EXPECT_EQ(result.out,
            Lines({"found patch from 3 to 16: 1 record, 16 bytes" + kMaybeTruncatedPatch,
                   "found patch from 24 to 29: 0 records, 8 bytes" + kMaybeTruncatedEmpty}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Snapshot(), (Files{{"out", kDir},
                                   {"out/stdin.3to16.ips", kPatch},
                                   {"out/stdin.24to29.ips", "PATCHEOF"}}));
}

TEST(StandardInput, WriteWithoutAFolderIsRefusedBeforeReading) {
  ScratchDir dir;
  RunOptions options = CheckRun({"--find", "--write", "-"});
  options.stdin_bytes = kInput;
  RunResult result = RunPatchsieve(dir, options);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, Lines({"patchsieve-check: --write of standard input needs -o DIR",
                               "Try 'patchsieve-check --help'."}));
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(dir.Snapshot(), Files{});
}

// What --pairings counts is what patchsieve then writes: as many files, as many bytes.
TEST(Pairings, CountWhatTheCarverWrites) {
  const std::string inputs[] = {"",
                                "PATCH",
                                "EOF PATCH",
                                kInput,
                                kRunInto,
                                kInput + kRunInto + "EOFEOF" + kInput,
                                "PATCHEOFPATCHEOF"};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    ScratchDir dir;
    dir.Write("in.bin", input);
    RunResult counted = RunPatchsieve(dir, CheckRun({"--pairings", "in.bin"}));
    ASSERT_EQ(counted.exit_status, 0) << counted.err;
    EXPECT_EQ(dir.Snapshot(), (Files{{"in.bin", input}})) << "the dry run wrote something";
    RunResult carved = RunPatchsieve(dir, {{"in.bin"}});
    ASSERT_EQ(carved.exit_status, 0);
    std::uint64_t files = 0, bytes = 0;
    for (const auto& [name, content] : dir.Snapshot()) {
      if (name == "in.bin") continue;
      ++files;
      bytes += content.size();
    }
    const auto plural = [](std::uint64_t count, const std::string& thing) {
      return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
    };
    EXPECT_EQ(counted.out, Lines({"in.bin: patchsieve would write " + plural(files, "pairing") +
                                  ", " + plural(bytes, "byte") + " in all"}));
  }
}

// A reader that has gone, as with "| head -1", ends the program at once and quietly, as it
// ends grep: by the pipe's signal on POSIX, with the status of trouble on Windows.
TEST(ClosedOutput, EndsTheRunQuietly) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--find", "in.bin"},
                                               {"--find", "--json", "in.bin"},
                                               {"in.bin", "in.bin"},
                                               {"--pairings", "in.bin"}}) {
    SCOPED_TRACE(args.front());
    ScratchDir dir;
    dir.Write("in.bin", kInput);
    RunOptions options = CheckRun(args);
    options.stdout_kind = StdoutKind::kClosedPipe;
    RunResult result = RunPatchsieve(dir, options);
    EXPECT_EQ(result.err, "");
    if (TargetIsWindows()) {
      EXPECT_EQ(result.exit_status, 2);
    } else {
      EXPECT_EQ(result.signal, SIGPIPE);
    }
    EXPECT_EQ(dir.Snapshot(), (Files{{"in.bin", kInput}}));
  }
}

}  // namespace
