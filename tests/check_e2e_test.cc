// SPDX-License-Identifier: MIT
// Runs the built patchsieve-check on prepared directories and compares standard output,
// standard error, the exit status and every file left behind, byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "aps_bytes.h"
#include "bps_bytes.h"
#include "check_inputs.h"
#include "ips32_bytes.h"
#include "ips_bytes.h"
#include "ordinary_bytes.h"
#include "ppf_bytes.h"
#include "program_words.h"
#include "reference_crc32.h"
#include "run_program.h"
#include "runs_of_one_byte.h"
#include "rup_bytes.h"
#include "ups_bytes.h"
#include "vcdiff_bytes.h"

namespace {

using namespace std::string_literals;

const std::string kPatchLine =
    "patch, 1 record (0 run-length), 3 bytes written, target offsets 0x000100 to 0x000100";
// kPatch found in kInput, and alone.
const std::string kFoundAlone = ": 1 record, 16 bytes";
const std::string kFoundLine = kFoundAlone + kMaybeTruncatedPatch;

const std::vector<std::string> kUsage = {
    "usage: patchsieve-check [-l | --json] FILE...",
    "       patchsieve-check --find [--all] [--truncation] [--write [-o DIR]] [--json] INPUT",
    "       patchsieve-check --pairings [--json] INPUT",
    "Checks each FILE as an IPS, IPS32, UPS, BPS, RUP, PPF, APS, VCDIFF or EBP patch, or",
    "finds those inside INPUT.",
    "  -l                    print only the names of the FILEs that are patches",
    "  --find                walk from every header in INPUT, print each patch found",
    "  --all                 with --find, also every walk that ran into a patch found,",
    "                        the walks no patcher writes, and the damaged patches",
    "  --truncation          with --find, take 3 bytes after EOF that may be a truncation",
    "                        size as the patch's own",
    "  --write               with --find, write each to INPUT.STARTtoEND.ips, .ups, .bps,",
    "                        .rup, .ppf, .aps, .xdelta or .ebp",
    "  -o, --output-dir DIR  with --write, write them into DIR instead (created when missing)",
    "  --pairings            print what patchsieve would write for INPUT, and write nothing",
    "  --json                print one JSON object per line instead of words",
    "  -h, --help            print this text",
    "  -V, --version         print the program's name and version",
    "An INPUT of - is standard input, named stdin; to --write it, give -o DIR.",
    "Exit status: 0 when every FILE is a patch (or a patch was found), 1 when one is not",
    "(or none was found), 2 when a file cannot be read or written or the arguments are wrong.",
};

std::string LinesOf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + LineEnd();
  return text;
}

// One line naming what is wrong, and where to look, as grep words it.
std::string UsageProblem(const std::string& problem) {
  return Lines({"patchsieve-check: " + problem, "Try 'patchsieve-check --help'."});
}

std::string Problem(const std::string& path, const std::string& reason) {
  return Lines({"patchsieve-check: " + path + ": " + reason});
}

struct CheckCase {
  const char* name;
  Files before;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int exit_status;
  Files created = {};
  Platforms platforms = {};
};

std::vector<CheckCase> CheckCases() {
  const std::string cut_short = "PATCH" + Record(0, "abcdef").substr(0, 8);
  const std::string cut_short_line =
      "cut.ips: not a patch: the record at byte 6 needs 11 bytes but the file ends at byte 13";
  const std::string bare_line =
      "bare.ips: not a patch: the record at byte 6 needs 3 bytes but the file ends at byte 5";
  const std::string no_header_line =
      "empty.ips: not a patch: no PATCH, IPS32, UPS1, BPS1, NINJA2, PPF, APS1 or VCDIFF header";
  return {
      {"PatchIsDescribed", {{"p.ips", kPatch}}, {"p.ips"}, Lines({"p.ips: " + kPatchLine}), "", 0},
      {"EveryReasonForNotAPatch",
       {{"p.ips", kPatch},
        {"empty.ips", ""},
        {"cut.ips", cut_short},
        {"tail.ips", kPatch + "\0"s},
        {"bare.ips", "PATCH"}},
       {"empty.ips", "cut.ips", "p.ips", "tail.ips", "bare.ips"},
       Lines({no_header_line, cut_short_line, "p.ips: " + kPatchLine,
              "tail.ips: not a patch: the terminator at byte 14 is followed by 1 more byte",
              bare_line}),
       "",
       1},
      {"RunLengthRecordsAndTruncationSize",
       {{"t.ips", Patch(RunLength(0x10, 0x200, 'f') + Record(0x20, "ab")) + "\x10\x00\x00"s}},
       {"t.ips"},
       Lines({"t.ips: patch, 2 records (1 run-length), 514 bytes written, target offsets "
              "0x000010 to 0x000020, truncation size 0x100000"}),
       "",
       0},
      {"EmptyPatchHasNoTargetOffsets",
       {{"e.ips", "PATCHEOF"}},
       {"e.ips"},
       Lines({"e.ips: patch, 0 records (0 run-length), 0 bytes written"}),
       "",
       0},
      {"ListNamesOnlyThePatchesInTheOrderGiven",
       {{"a.ips", kPatch}, {"b.ips", "PATCH"}, {"c.ips", "PATCHEOF"}},
       {"-l", "c.ips", "b.ips", "a.ips"},
       Lines({"c.ips", "a.ips"}),
       "",
       1},
      {"ListWhenEveryFileIsAPatch",
       {{"a.ips", kPatch}, {"c.ips", "PATCHEOF"}},
       {"a.ips", "c.ips", "-l"},
       Lines({"a.ips", "c.ips"}),
       "",
       0},
      {"UnreadableFilesAmongOthersAreNamedAndOutweighNotAPatch",
       {{"p.ips", kPatch}, {"b.ips", "PATCH"}, {"sub", kDir}},
       {"-l", "p.ips", "missing.ips", "b.ips", "sub", ""},
       Lines({"p.ips"}),
       Problem("missing.ips", "No such file or directory") + Problem("sub", "Is a directory") +
           Problem("", "No such file or directory"),
       2},
      {"DoubleDashEndsTheOptions",
       {{"-l", kPatch}},
       {"--", "-l"},
       Lines({"-l: " + kPatchLine}),
       "",
       0},
      {"NoFileIsAUsageError", {}, {}, "", UsageProblem("no FILE to check"), 2},
      {"UnknownOptionIsAUsageError",
       {{"p.ips", kPatch}},
       {"p.ips", "-x"},
       "",
       UsageProblem("unknown option '-x'"),
       2},
      {"UnknownLongOptionIsAUsageError",
       {{"p.ips", kPatch}},
       {"--list", "p.ips"},
       "",
       UsageProblem("unknown option '--list'"),
       2},
      {"HelpGoesToStandardOutput", {}, {"--help"}, LinesOf(kUsage), "", 0},
      {"ShortHelp", {}, {"-h", "-x"}, "", UsageProblem("unknown option '-x'"), 2},
      {"Version", {}, {"--version"}, Lines({"patchsieve-check " + Version()}), "", 0},
      // Short options group as getopt groups them, a value taking the rest of its group or
      // the next argument.
      {"GroupedShortOptions", {}, {"-lV"}, Lines({"patchsieve-check " + Version()}), "", 0},
      {"GroupedShortOptionsInAnyOrder", {}, {"-Vlh"}, LinesOf(kUsage), "", 0},
      {"GroupedShortOptionRepeated",
       {{"a.ips", kPatch}, {"b.ips", "PATCH"}},
       {"-ll", "a.ips", "b.ips"},
       Lines({"a.ips"}),
       "",
       1},
      {"UnknownLetterInAGroupIsNamedAlone",
       {{"p.ips", kPatch}},
       {"-lx", "p.ips"},
       "",
       UsageProblem("unknown option '-x'"),
       2},
      {"GroupEndingInOTakesTheNextArgument",
       {},
       {"-Vo", "out"},
       Lines({"patchsieve-check " + Version()}),
       "",
       0},
      {"GroupEndingInOWithoutAnArgument",
       {},
       {"-Vo"},
       "",
       UsageProblem("option '-o' needs a directory"),
       2},
      {"OTakesTheRestOfItsGroup",
       {{"in.bin", kInput}},
       {"--find", "--write", "-ol", "in.bin"},
       Lines({"found patch from 3 to 16" + kFoundLine,
              "found patch from 24 to 29: 0 records, 8 bytes" + kMaybeTruncatedEmpty}),
       "",
       0,
       {{"l", kDir}, {"l/in.bin.3to16.ips", kPatch}, {"l/in.bin.24to29.ips", "PATCHEOF"}}},
      {"ShortVersion", {}, {"-V"}, Lines({"patchsieve-check " + Version()}), "", 0},
      {"MisspeltOptionIsOneLine",
       {{"in.bin", kInput}},
       {"--fnd", "in.bin"},
       "",
       UsageProblem("unknown option '--fnd'"),
       2},
      {"FindReportsEachPatchInOrder",
       {{"in.bin", kInput}},
       {"--find", "in.bin"},
       Lines({"found patch from 3 to 16" + kFoundLine,
              "found patch from 24 to 29: 0 records, 8 bytes" + kMaybeTruncatedEmpty}),
       "",
       0},
      {"FindReportsOnePatchForATerminator",
       {{"in.bin", kRunInto}},
       {"--find", "--write", "in.bin"},
       Lines({"found patch from 11 to 32: 2 records, 24 bytes"}),
       "",
       0,
       {{"in.bin.11to32.ips", kRunInto.substr(10)}}},
      {"FindAllListsTheWalksThatRanIntoAPatch",
       {{"in.bin", kRunInto}},
       {"--find", "--all", "--write", "in.bin"},
       Lines({"found patch from 1 to 32: 2 records (1 going back), 34 bytes, joins the patch "
              "from 11",
              "found patch from 11 to 32: 2 records, 24 bytes"}),
       "",
       0,
       {{"in.bin.1to32.ips", kRunInto}, {"in.bin.11to32.ips", kRunInto.substr(10)}}},
      // Three walks enter one run of run-length records; the first leaps through it past the
      // second: the second is still walked to its "EOF", and written, carved and checked the
      // same. Through zeros, it is a walk no patcher writes.
      {"FindFollowsAWalkPassedInARun",
       {{"in.bin", WalksEnteringOneRun(0, true)}},
       {"--find", "--all", "--write", "in.bin"},
       Lines({"found patch from 11 to 104: 6 records (1 going back), 96 bytes"}),
       "",
       0,
       {{"in.bin.11to104.ips", WalksEnteringOneRun(0, true).substr(10)}}},
      {"ThePatchPassedInARunIsOneAsAFile",
       {{"in.bin.1to104.ips", WalksEnteringOneRun(0, true)},
        {"in.bin.11to104.ips", WalksEnteringOneRun(0, true).substr(10)},
        {"in.bin.21to104.ips", WalksEnteringOneRun(0, true).substr(20)}},
       {"-l", "in.bin.1to104.ips", "in.bin.11to104.ips", "in.bin.21to104.ips"},
       Lines({"in.bin.11to104.ips"}),
       "",
       1},
      {"FindAllShowsAWalkThroughZerosAsDoubtful",
       {{"in.bin", WalksEnteringOneRun(0)}},
       {"--find", "--all", "in.bin"},
       Lines({"doubtful walk from 11 to 104: 6 records (1 going back, 5 run-length of count 0), "
              "96 bytes"}),
       "",
       1},
      {"FindLeavesOutAWalkThroughZeros",
       {{"in.bin", WalksEnteringOneRun(0)}},
       {"--find", "--write", "in.bin"},
       "",
       "",
       1},
      {"AWalkThroughZerosIsNoPatchAsAFile",
       {{"in.bin.11to104.ips", WalksEnteringOneRun(0).substr(10)}},
       {"in.bin.11to104.ips"},
       Lines({"in.bin.11to104.ips: not a patch: no patcher writes its 6 records (1 going back, 5 "
              "run-length of count 0)"}),
       "",
       1},
      {"ACarvedPairingThatRunsIntoAPatchIsNotOne",
       {{"in.bin.1to32.ips", kRunInto}, {"in.bin.11to32.ips", kRunInto.substr(10)}},
       {"in.bin.1to32.ips", "in.bin.11to32.ips"},
       Lines({"in.bin.1to32.ips: not a patch: its records run into those of the patch that "
              "starts at byte 11",
              "in.bin.11to32.ips: patch, 2 records (0 run-length), 6 bytes written, target "
              "offsets 0x000010 to 0x000020"}),
       "",
       1},
      {"AllGoesWithFindOnly",
       {{"p.ips", kPatch}},
       {"--all", "p.ips"},
       "",
       UsageProblem("--all goes with --find only"),
       2},
      {"FindWithNothingFoundIsStatusOne",
       {{"in.bin", "PATCHzzEOF PATCH"}},
       {"--find", "in.bin"},
       "",
       "",
       1},
      {"FindWritesEachPatchBesideTheInput",
       {{"sub", kDir}, {"sub/in.bin", kInput}, {"sub/in.bin.3to16.ips", "older and longer"}},
       {"--find", "--write", "sub/in.bin"},
       Lines({"found patch from 3 to 16" + kFoundLine,
              "found patch from 24 to 29: 0 records, 8 bytes" + kMaybeTruncatedEmpty}),
       "",
       0,
       {{"sub/in.bin.3to16.ips", kPatch}, {"sub/in.bin.24to29.ips", "PATCHEOF"}}},
      {"OutputDirIsCreatedAndTheInputsFolderLeftAlone",
       {{"evidence", kDir}, {"evidence/in.bin", kInput}},
       {"--find", "--write", "-o", "out", "evidence/in.bin"},
       Lines({"found patch from 3 to 16" + kFoundLine,
              "found patch from 24 to 29: 0 records, 8 bytes" + kMaybeTruncatedEmpty}),
       "",
       0,
       {{"out", kDir}, {"out/in.bin.3to16.ips", kPatch}, {"out/in.bin.24to29.ips", "PATCHEOF"}}},
      {"OutputDirThatExistsIsUsed",
       {{"in.bin", kInput}, {"out", kDir}},
       {"--find", "--output-dir=out/", "--write", "in.bin"},
       Lines({"found patch from 3 to 16" + kFoundLine,
              "found patch from 24 to 29: 0 records, 8 bytes" + kMaybeTruncatedEmpty}),
       "",
       0,
       {{"out/in.bin.3to16.ips", kPatch}, {"out/in.bin.24to29.ips", "PATCHEOF"}}},
      {"OutputDirIsNotCreatedWhenNothingIsFound",
       {{"in.bin", "PATCH"}},
       {"--find", "--write", "-oout", "in.bin"},
       "",
       "",
       1},
      {"OutputDirThatIsAFileIsRefusedBeforeAnyLine",
       {{"in.bin", kInput}, {"out", "a file"}},
       {"--find", "--write", "-o", "out", "in.bin"},
       "",
       Problem("out", "Not a directory"),
       2},
      {"OutputDirUnderAFileNamesTheFileBeforeAnyLine",
       {{"in.bin", kInput}, {"out", "a file"}},
       {"--find", "--write", "-o", "out/sub/deeper/", "in.bin"},
       "",
       Problem("out", "Not a directory"),
       2},
      {"OutputDirThatIsAFileIsRefusedBeforeAnyJsonLine",
       {{"in.bin", kInput}, {"out", "a file"}},
       {"--json", "--find", "--write", "--output-dir=out", "in.bin"},
       "",
       Problem("out", "Not a directory"),
       2},
      {"OutputDirThatIsAFileIsRefusedWhenNothingIsFound",
       {{"in.bin", "PATCH"}, {"out", "a file"}},
       {"--find", "--write", "-o", "out", "in.bin"},
       "",
       Problem("out", "Not a directory"),
       2},
      {"OutputDirUnderAMissingFolderIsMadeWhole",
       {{"in.bin", kInput}, {"gone", kDir}},
       {"--find", "--write", "-o", "gone/a/b", "in.bin"},
       Lines({"found patch from 3 to 16" + kFoundLine,
              "found patch from 24 to 29: 0 records, 8 bytes" + kMaybeTruncatedEmpty}),
       "",
       0,
       {{"gone/a", kDir},
        {"gone/a/b", kDir},
        {"gone/a/b/in.bin.3to16.ips", kPatch},
        {"gone/a/b/in.bin.24to29.ips", "PATCHEOF"}}},
      {"OutputDirNamesAfterTheLastBackslash",
       {{"dir\\in.bin", kInput}},
       {"--find", "--write", "-o", "out", "dir\\in.bin"},
       Lines({"found patch from 3 to 16" + kFoundLine,
              "found patch from 24 to 29: 0 records, 8 bytes" + kMaybeTruncatedEmpty}),
       "",
       0,
       {{"out", kDir}, {"out/in.bin.3to16.ips", kPatch}, {"out/in.bin.24to29.ips", "PATCHEOF"}},
       PosixOnly("a Windows file name cannot hold a backslash")},
      {"FindOnAMissingInput",
       {},
       {"--find", "--write", "gone.bin"},
       "",
       Problem("gone.bin", "No such file or directory"),
       2},
      {"WriteWithoutFindIsAUsageError",
       {{"p.ips", kPatch}},
       {"--write", "p.ips"},
       "",
       UsageProblem("--write goes with --find only"),
       2},
      {"OutputDirWithoutWriteIsAUsageError",
       {{"in.bin", kInput}},
       {"--find", "-o", "out", "in.bin"},
       "",
       UsageProblem("--output-dir goes with --write only"),
       2},
      {"OutputDirWithoutADirectoryIsAUsageError",
       {{"in.bin", kInput}},
       {"--find", "--write", "in.bin", "-o"},
       "",
       UsageProblem("option '-o' needs a directory"),
       2},
      {"FindTakesOneInput",
       {{"in.bin", kInput}},
       {"--find", "in.bin", "in.bin"},
       "",
       UsageProblem("--find takes exactly one INPUT"),
       2},
      {"ListDoesNotGoWithFind",
       {{"in.bin", kInput}},
       {"--find", "-l", "in.bin"},
       "",
       UsageProblem("-l does not go with --find"),
       2},
      {"WildcardsAreTheShellsJob",
       {{"a.ips", kPatch}},
       {"*.ips"},
       "",
       Problem("*.ips", "No such file or directory"),
       2,
       {},
       PosixOnly("on Windows the program expands wildcards itself")},
      {"WildcardsAreExpandedInByteOrder",
       {{"d.bin.1to59.ips", kPatch + "tail"}, {"d.bin.1to14.ips", kPatch}, {"d.bin", "x"}},
       {"d.bin.*.ips"},
       Lines({"d.bin.1to14.ips: " + kPatchLine,
              "d.bin.1to59.ips: not a patch: the terminator at byte 14 is followed by 4 more "
              "bytes"}),
       "",
       1,
       {},
       WindowsOnly("on POSIX the shell expands wildcards")},
      {"WildcardsKeepTheirFolder",
       {{"sub", kDir}, {"sub/b.ips", kPatch}, {"sub/a.ips", kPatch}, {"sub/c.bin", kPatch}},
       {"-l", "sub\\?.ips", "sub/*.none"},
       Lines({"sub\\a.ips", "sub\\b.ips"}),
       Problem("sub/*.none", "Invalid file name"),
       2,
       {},
       WindowsOnly("on POSIX the shell expands wildcards")},
      // A wildcard in a folder part is not searched for: that argument is named as it is, and
      // every other argument is still checked.
      {"WildcardsThatCannotBeSearchedAreNamedAndTheOthersChecked",
       {{"sub", kDir}, {"sub/x1.ips", "PATCHEOF"}},
       {"*.nomatch", "sub\\x?.ips", "su*\\x1.ips", "none\\*.ips"},
       Lines({"sub\\x1.ips: patch, 0 records (0 run-length), 0 bytes written"}),
       Problem("*.nomatch", "Invalid file name") + Problem("su*\\x1.ips", "Invalid file name") +
           Problem("none\\*.ips", "Invalid file name"),
       2,
       {},
       WindowsOnly("on POSIX the shell expands wildcards")},
  };
}

std::string CrcText(std::string_view bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(ReferenceCrc32(bytes)));
  return text;
}

// The CRC-32 a UPS or BPS file's last four bytes hold, little-endian.
std::string StoredCrcText(std::string_view bytes) {
  std::uint32_t crc = 0;
  for (int at = 1; at <= 4; ++at) {
    crc =
        (crc << 8) | static_cast<unsigned char>(bytes[bytes.size() - static_cast<std::size_t>(at)]);
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(crc));
  return text;
}

std::string WithByteChanged(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

// One small patch of each further format, from "abcdef" to "abXdef", and the words that
// describe it.
const std::string kSource = "abcdef", kTarget = "abXdef";
const std::string kUps = EncodeUps(kSource, kTarget);
const std::string kBps = WithFooter(BpsHead(6, 6) + SourceRead(2) + TargetRead("X") + SourceRead(3),
                                    ReferenceCrc32(kSource), ReferenceCrc32(kTarget));
const std::string kIps32 = Ips32Patch(Record32(0x01000000, "ABC"));
const std::string kSourceAndTarget = "source 6 bytes (CRC-32 " + CrcText(kSource) +
                                     "), target 6 bytes (CRC-32 " + CrcText(kTarget) + ")";
const std::string kUpsLine = "UPS patch, " + kSourceAndTarget + ", 1 hunk, 1 byte changed";
const std::string kBpsLine = "BPS patch, " + kSourceAndTarget +
                             ", 3 actions (2 source read, 1 target read, 0 source copy, 0 target "
                             "copy)";
const std::string kIps32Line =
    "IPS32 patch, 1 record (0 run-length), 3 bytes written, target offsets 0x01000000 to "
    "0x01000000";

// A RUP patch of one file and the words that describe it: its sums are the encoder's stand-ins.
RupInfo RupTestInfo() {
  RupInfo info;
  info.title = "Test \"run\"";
  info.author = "Me";
  return info;
}
const std::string kRup = EncodeRup(RupTestInfo(), {{"game.bin", kSource, kTarget}});

std::string SumText(std::string_view bytes) {
  std::string digits;
  for (const unsigned char byte : StandInSum(bytes)) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(byte));
    digits += pair;
  }
  return digits;
}

const std::string kRupLine =
    "RUP patch, 1 file, 1 XOR record, 1 byte changed, title "
    "\"Test \\\"run\\\"\", author \"Me\"; file \"game.bin\": source 6 bytes (MD5 " +
    SumText(kSource) + "), target 6 bytes (MD5 " + SumText(kTarget) + ")";

std::vector<CheckCase> RupCases() {
  const std::string dump = std::string(300, '\0') + kRup + "NINJA2 in text" + kPatch;
  const std::size_t rup_at = 301, ips_at = rup_at + kRup.size() + 14;
  const std::string rup_name =
      "in.bin." + std::to_string(rup_at) + "to" + std::to_string(rup_at + kRup.size() - 1) + ".rup";
  std::string unknown_command = kRup;
  unknown_command.back() = '\x07';
  return {
      {"RupIsDescribed", {{"r.rup", kRup}}, {"r.rup"}, Lines({"r.rup: " + kRupLine}), "", 0},
      {"RupFaultsAreNamed",
       {{"rup-cut", kRup.substr(0, kRup.size() - 1)},
        {"rup-long", kRup + "!"},
        {"rup-command", unknown_command}},
       {"rup-cut", "rup-long", "rup-command"},
       Lines({"rup-cut: not a RUP patch: the command at byte " + std::to_string(kRup.size()) +
                  " needs 1 byte but runs past the end of the file at byte " +
                  std::to_string(kRup.size() - 1),
              "rup-long: not a RUP patch: the patch that ends at byte " +
                  std::to_string(kRup.size()) + " is followed by 1 more byte",
              "rup-command: not a RUP patch: command 3 at byte " + std::to_string(kRup.size()) +
                  " is 0x07, none of 0x00, 0x01 and 0x02"}),
       "",
       1},
      {"RupIsFoundAndWritten",
       {{"in.bin", dump}},
       {"--find", "--write", "in.bin"},
       Lines({"found patch from " + std::to_string(rup_at) + " to " +
                  std::to_string(rup_at + kRup.size() - 1) + ": RUP, 1 XOR record, " +
                  std::to_string(kRup.size()) + " bytes, 1 file",
              "found patch from " + std::to_string(ips_at) + " to " + std::to_string(ips_at + 13) +
                  kFoundAlone}),
       "",
       0,
       {{rup_name, kRup},
        {"in.bin." + std::to_string(ips_at) + "to" + std::to_string(ips_at + 13) + ".ips",
         kPatch}}},
  };
}

// A PPF patch of each version from "abcdefghij" to "aBCdefghiJ", its two records at offsets
// 1 and 9; versions 2 and 3 end with a FILE_ID.DIZ block.
PpfDetails PpfHead(int version, std::string description) {
  PpfDetails head;
  head.version = version;
  head.description = std::move(description);
  head.image_size = 10;
  head.block_check = version == 3;
  head.undo = version == 3;
  return head;
}
const std::string kPpfSource = "abcdefghij", kPpfTarget = "aBCdefghiJ";
const std::string kPpf1 = EncodePpf(PpfHead(1, "one \"v1\""), kPpfSource, kPpfTarget);
const std::string kPpf2 = EncodePpf(PpfHead(2, ""), kPpfSource, kPpfTarget, "two");
const std::string kPpf3 = EncodePpf(PpfHead(3, "three"), kPpfSource, kPpfTarget, "3!");
const std::string kPpfRecords = "2 records, 3 bytes written, image offsets 1 to 9";

std::string WithByte(std::string bytes, std::size_t at, char byte) {
  bytes[at] = byte;
  return bytes;
}

std::string PpfReason(const std::string& name, const std::string& reason) {
  return name + ": not a PPF patch: " + reason;
}

// Where a patch found in a dump lies, from 1, and the file it is written to.
std::string FoundAt(std::size_t at, std::size_t size) {
  return "found patch from " + std::to_string(at + 1) + " to " + std::to_string(at + size) +
         ": PPF, ";
}
std::string WrittenAt(std::size_t at, std::size_t size) {
  return "in.bin." + std::to_string(at + 1) + "to" + std::to_string(at + size) + ".ppf";
}

std::vector<CheckCase> PpfCases() {
  const std::string v3_records = kPpf3.substr(0, kPpf3.size() - 38);  // without its block
  const std::size_t v3_second = v3_records.size() - 11;               // 8 + 1 + 2 bytes
  const std::string zero_count = PpfHeader(PpfHead(1, "")) + PpfRecord(1, 3, "");
  const std::string past_image = PpfHeader(PpfHead(2, "")) + PpfRecord(2, 9, "xy");
  const std::string unclosed = v3_records + "@BEGIN_FILE_ID.DIZopen";
  const std::string diz_length = v3_records + PpfDiz(3, "3!", 3);
  // A version 1 patch inside a dump is its records, up to bytes that are none: zeros, or
  // text that reads as a record at a lower offset than the one before, which leaves the
  // patch's end uncertain.
  const std::string high = PpfHeader(PpfHead(1, "high")) + PpfRecord(1, 0x70000000, "XYZ");
  const std::string text = "then text, read as a record at offset 0x6E656874 of 32 bytes";
  const std::string first = std::string(300, '\0') + kPpf1 + std::string(16, '\0');
  const std::string second = OrdinaryBytes(2000, 11) + kPpf3;
  const std::string third = OrdinaryBytes(1500, 12) + high;
  const std::string dump = first + second + third + text + OrdinaryBytes(700, 13);
  const std::size_t v3_at = first.size() + second.size() - kPpf3.size();
  const std::size_t high_at = first.size() + second.size() + third.size() - high.size();
  return {
      {"PpfIsDescribed",
       {{"1.ppf", kPpf1}, {"2.ppf", kPpf2}, {"3.ppf", kPpf3}},
       {"1.ppf", "2.ppf", "3.ppf"},
       Lines({"1.ppf: PPF 1.0 patch, " + kPpfRecords + ", description \"one \\\"v1\\\"\"",
              "2.ppf: PPF 2.0 patch, " + kPpfRecords +
                  ", image size 10 bytes, FILE_ID.DIZ holding 3 bytes",
              "3.ppf: PPF 3.0 patch, " + kPpfRecords +
                  ", BIN image, validation block, undo bytes, FILE_ID.DIZ holding 2 bytes, "
                  "description \"three\""}),
       "",
       0},
      {"PpfFaultsAreNamed",
       {{"cut", kPpf3.substr(0, v3_records.size() - 1)},
        {"version", WithByte(kPpf1, 3, '4')},
        {"encoding", WithByte(kPpf2, 5, '\0')},
        {"image-type", WithByte(kPpf3, 56, '\7')},
        {"undo-flag", WithByte(kPpf3, 58, '\2')},
        {"block", kPpf2.substr(0, 100)},
        {"zero", zero_count},
        {"past-image", past_image},
        {"unclosed", unclosed},
        {"diz-length", diz_length},
        {"diz-cut", kPpf2.substr(0, kPpf2.size() - 2)},
        {"trailing", kPpf2 + "!"}},
       {"cut", "version", "encoding", "image-type", "undo-flag", "block", "zero", "past-image",
        "unclosed", "diz-length", "diz-cut", "trailing"},
       Lines({PpfReason("cut", "record 2 at byte " + std::to_string(v3_second + 1) +
                                   " needs 11 bytes but the file ends at byte " +
                                   std::to_string(v3_records.size() - 1)),
              PpfReason("version", "the version at byte 4 is none of 10, 20 and 30"),
              PpfReason("encoding", "the encoding at byte 6 is not 1, that of version 2.0"),
              PpfReason("image-type", "the image type at byte 57 is 7, neither 0 (BIN) nor 1 (GI)"),
              PpfReason("undo-flag", "the undo flag at byte 59 is neither 0 nor 1"),
              PpfReason("block",
                        "the validation block at byte 61 needs 1024 bytes but the file ends "
                        "at byte 100"),
              PpfReason("zero", "record 1 at byte 57 has a count of 0"),
              PpfReason("past-image",
                        "record 1 at byte 1085 writes 2 bytes at offset 9, past the image "
                        "size of 10 bytes"),
              PpfReason("unclosed", "the FILE_ID.DIZ block at byte " +
                                        std::to_string(v3_records.size() + 1) +
                                        " has no @END_FILE_ID.DIZ before the file ends at byte " +
                                        std::to_string(unclosed.size())),
              PpfReason("diz-length", "the FILE_ID.DIZ block at byte " +
                                          std::to_string(v3_records.size() + 1) +
                                          " holds 2 bytes of text, but its length says 3"),
              PpfReason("diz-cut", "the FILE_ID.DIZ block at byte " +
                                       std::to_string(kPpf2.size() - 40) +
                                       " needs 41 bytes but the file ends at byte " +
                                       std::to_string(kPpf2.size() - 2)),
              PpfReason("trailing", "the patch that ends at byte " + std::to_string(kPpf2.size()) +
                                        " is followed by 1 more byte")}),
       "",
       1},
      {"PpfIsFoundAndWritten",
       {{"in.bin", dump}},
       {"--find", "--write", "in.bin"},
       Lines({FoundAt(300, kPpf1.size()) + "2 records, " + std::to_string(kPpf1.size()) +
                  " bytes, version 1.0",
              FoundAt(v3_at, kPpf3.size()) + "2 records, " + std::to_string(kPpf3.size()) +
                  " bytes, version 3.0",
              FoundAt(high_at, high.size()) + "1 record, " + std::to_string(high.size()) +
                  " bytes, version 1.0, its end uncertain"}),
       "",
       0,
       {{WrittenAt(300, kPpf1.size()), kPpf1},
        {WrittenAt(v3_at, kPpf3.size()), kPpf3},
        {WrittenAt(high_at, high.size()), high}}},
      {"PpfDamageIsNamedWhereItLies",
       {{"in.bin", std::string(40, '\0') + WithByte(kPpf3, 56, '\7') + std::string(40, '\0')}},
       {"--find", "--all", "in.bin"},
       Lines({"damaged patch at 41: PPF, the image type at byte 97 is 7, neither 0 (BIN) nor 1 "
              "(GI)"}),
       "",
       1},
  };
}

// One APS patch of each variant from kSource to kTarget, and the words that describe them.
const ApsCart kCart = {1, "NSM", 0x0123456789ABCDEF};
const std::string kApsN64 = EncodeApsN64(kSource, kTarget, "Test \"run\"", kCart);
const std::string kApsGba = EncodeApsGba(kSource, kTarget);
const std::string kApsN64Line =
    "APS patch for N64, 1 record (0 run-length), 1 byte written, target offsets 0x00000002 to "
    "0x00000002, output size 6 bytes, description \"Test \\\"run\\\"\", cart \"NSM\", CRC "
    "0x0123456789ABCDEF";
const std::string kApsGbaLine =
    "APS patch for GBA, source 6 bytes, target 6 bytes, 1 block at offset 0x00000000";

std::string WithByteAt(std::string bytes, std::size_t at, char byte) {
  bytes[at] = byte;
  return bytes;
}

// Two APS patches in a dump among zeros and text, the second at its very end; the text holds
// an "APS1" that reads as a header followed by no block.
struct ApsDump {
  std::string bytes;
  std::size_t n64_at, text_at, gba_at;  // counted from 1
};

ApsDump ApsInADump() {
  const std::string text = "ordinary text, APS1 in text, none of it a patch";
  ApsDump dump;
  dump.bytes = std::string(300, '\0') + kApsN64 + text + std::string(200, '\0') + kApsGba;
  dump.n64_at = 301;
  dump.text_at = dump.n64_at + kApsN64.size();
  dump.gba_at = dump.text_at + text.size() + 200;
  return dump;
}

std::string ApsFoundLine(std::size_t at, const std::string& patch, const std::string& words) {
  return "found patch from " + std::to_string(at) + " to " + std::to_string(at + patch.size() - 1) +
         ": APS, " + words;
}

std::string ApsName(std::size_t at, const std::string& patch) {
  return "in.bin." + std::to_string(at) + "to" + std::to_string(at + patch.size() - 1) + ".aps";
}

std::vector<CheckCase> ApsCases() {
  const ApsDump dump = ApsInADump();
  const std::string n64_found = ApsFoundLine(dump.n64_at, kApsN64, "1 record, 84 bytes");
  const std::string gba_found =
      ApsFoundLine(dump.gba_at, kApsGba, "1 block, 65556 bytes, its end uncertain");
  const std::string gba_cut = kApsGba.substr(0, kApsGba.size() - 1);
  const auto not_aps = [](const std::string& file, const std::string& reason) {
    return file + ": not an APS patch: " + reason;
  };
  return {
      {"ApsIsDescribed",
       {{"n.aps", kApsN64}, {"g.aps", kApsGba}},
       {"n.aps", "g.aps"},
       Lines({"n.aps: " + kApsN64Line, "g.aps: " + kApsGbaLine}),
       "",
       0},
      {"ApsFaultsAreNamed",
       {{"cut.aps", kApsN64.substr(0, kApsN64.size() - 1)},
        {"past.aps", ApsN64Header("", 6) + ApsRecordBytes(5, "XY")},
        {"type.aps", WithByteAt(kApsN64, 5, '\x07')},
        {"encoding.aps", WithByteAt(kApsN64, 6, '\x01')},
        {"gba-cut.aps", gba_cut},
        {"gba-past.aps", ApsGbaHeader(6, 6) + ApsBlockBytes(0x10000, 1, 2)}},
       {"cut.aps", "past.aps", "type.aps", "encoding.aps", "gba-cut.aps", "gba-past.aps"},
       Lines({not_aps("cut.aps", "record 1 at byte 79 needs 6 bytes but the file ends at byte 83"),
              not_aps("past.aps",
                      "record 1 at byte 62 writes 2 bytes from offset 0x00000005, past the output "
                      "size, 6 bytes"),
              not_aps("type.aps", "the patch type at byte 6 is 0x07, neither 0 nor 1"),
              not_aps("encoding.aps", "the encoding at byte 7 is 0x01, not 0"),
              not_aps("gba-cut.aps",
                      "block 1 at byte 13 needs 65544 bytes but the file ends at byte 65555"),
              not_aps("gba-past.aps",
                      "block 1 at byte 13 starts at offset 0x00010000, not below the larger of "
                      "the two sizes, 6 bytes")}),
       "",
       1},
      {"ApsIsFoundAndWritten",
       {{"in.bin", dump.bytes}},
       {"--find", "--write", "in.bin"},
       Lines({n64_found, gba_found}),
       "",
       0,
       {{ApsName(dump.n64_at, kApsN64), kApsN64}, {ApsName(dump.gba_at, kApsGba), kApsGba}}},
      {"FindAllNamesAnApsHeaderAlone",
       {{"in.bin", dump.bytes}},
       {"--find", "--all", "in.bin"},
       Lines({n64_found,
              "damaged patch at " + std::to_string(dump.text_at + 15) +
                  ": APS, the header is followed by no block a creator writes, at byte " +
                  std::to_string(dump.text_at + 27),
              gba_found}),
       "",
       0},
      {"FindAllNamesApsHeadersTheInputCutsShort",
       {{"in.bin", "xyAPS1zzzzzzzzAPS10\0\0"s}},
       {"--find", "--all", "in.bin"},
       Lines({"damaged patch at 3: APS, no whole block follows the header before the input ends "
              "at byte 21",
              "damaged patch at 15: APS, the header at byte 15 needs 61 bytes but the input ends "
              "at byte 21"}),
       "",
       1},
  };
}

// A VCDIFF patch of two windows with their Adler-32s, as xdelta3 writes, and hand-made ones
// whose sections are not decoded.
const std::string kVcdiffSource = "The quick brown fox jumps over the lazy dog. 0123456789";
const std::string kVcdiffTarget =
    "The quick brown cat jumps over the lazy dog!! 0123456789 0123456789";
const EncodedVcdiff kVcdiff = EncodeVcdiff(kVcdiffSource, kVcdiffTarget, 40, true);

// "2 Adler-32s, the first 0x...": xdelta3's sums of the target windows, as the lines show them.
std::string AdlersText() {
  char first[16];
  std::snprintf(first, sizeof first, "0x%08X", Adler32(kVcdiffTarget.substr(0, 40)));
  return std::string("2 Adler-32s, the first ") + first + ", not checked: they cover the target";
}

// "5 instructions (2 add, 1 run, 2 copy), largest segment 56 bytes"
std::string InstructionsText() {
  return std::to_string(kVcdiff.adds + kVcdiff.runs + kVcdiff.copies) + " instructions (" +
         std::to_string(kVcdiff.adds) + " add, " + std::to_string(kVcdiff.runs) + " run, " +
         std::to_string(kVcdiff.copies) + " copy), largest segment " +
         std::to_string(kVcdiffSource.size()) + " bytes";
}

const std::string kVcdiffLine = "VCDIFF patch, 2 windows, target " +
                                std::to_string(kVcdiffTarget.size()) + " bytes, " +
                                InstructionsText() + ", " + AdlersText();

// A window of target_size bytes, from no segment, of these sections.
std::string BareWindow(std::uint64_t target_size, const std::string& data,
                       const std::string& instructions, const std::string& addresses = "") {
  VcdiffWindowParts window;
  window.target_size = target_size;
  window.data = data;
  window.instructions = instructions;
  window.addresses = addresses;
  return VcdiffWindow(window);
}

std::vector<CheckCase> VcdiffCases() {
  const std::string& patch = kVcdiff.patch;
  const std::string compressed = VcdiffWindow(CompressedWindow());
  VcdiffWindowParts summed = CompressedWindow();
  summed.adler32 = 0x0102ABCD;
  const std::string undecoded = ", 1 window, target 20 bytes, largest segment 10 bytes, secondary ";
  // The window after the 5-byte header opens at byte 6, its sections at byte 13.
  const std::string window_at = "in window 1 at byte 6, ";
  // A code table of the patch's own, whose code 0 is an add of 3, with caches of its own.
  const std::string table =
      VcdiffTableData(ChangedTable(8, 1, {{0, {{VcdiffInstructionType::kAdd, 3, 0}, {}}}}));
  const std::string bad_mode = VcdiffTableData(
      ChangedTable(4, 3, {{200, {{VcdiffInstructionType::kAdd, 1, 0}, {{}, 0, 9}}}}));
  // A table's delta that copies the default table from its end: the copy's address is at
  // byte 28, after the 6 bytes of the header, the cache sizes, the delta's header and the 14
  // bytes of its window before the address.
  VcdiffWindowParts from_the_end;
  from_the_end.indicator = kVcdSource;
  from_the_end.segment_size = 1536;
  from_the_end.target_size = 1536;
  from_the_end.instructions = "\x13" + VcdiffNumber(1536);
  from_the_end.addresses = VcdiffNumber(1536);
  const std::string copy_outside = "\x04\x03" + VcdiffHead() + VcdiffWindow(from_the_end);
  // Its delta encoding, from byte 8 to 16: 5 bytes of lengths, 3 of data and an add of them.
  const std::string cut_short = VcdiffHead() + BareWindow(3, "abc", "\x04");
  const std::string dump = std::string(300, '\0') + patch + std::string(20, '\0') +
                           OrdinaryBytes(5000, 3) + std::string(kVcdiffHeader);
  const std::string found_at = "301to" + std::to_string(300 + patch.size());
  const auto no = [](const std::string& file, const std::string& reason) {
    return file + ": not a VCDIFF patch: " + reason;
  };
  return {
      {"VcdiffIsDescribed",
       {{"v.xdelta", patch},
        {"djw.xdelta", VcdiffHead({kVcdiffDjw, std::nullopt, std::nullopt}) + VcdiffWindow(summed)},
        {"nine.xdelta", VcdiffHead({9, std::nullopt, std::nullopt}) + compressed},
        {"table.xdelta",
         VcdiffHead({std::nullopt, table, "app"}) + BareWindow(5, "abcde", "\x00\x03"s)}},
       {"v.xdelta", "djw.xdelta", "nine.xdelta", "table.xdelta"},
       Lines(
           {"v.xdelta: " + kVcdiffLine,
            "djw.xdelta: VCDIFF patch" + undecoded +
                "compressor DJW, compressed sections of 1 window not decoded, Adler-32 0x0102ABCD "
                "not checked: it covers the target",
            "nine.xdelta: VCDIFF patch" + undecoded +
                "compressor 9, compressed sections of 1 window not decoded",
            "table.xdelta: VCDIFF patch, 1 window, target 5 bytes, 2 instructions (2 add, 0 "
            "run, 0 copy), 3 bytes of application data, its own code table of " +
                std::to_string(table.size()) +
                " bytes (1 code changed, near cache 8, same cache 1)"}),
       "",
       0},
      {"VcdiffFaultsAreNamed",
       {{"cut", cut_short.substr(0, cut_short.size() - 1)},
        {"long", patch + "!"},
        {"indicator", std::string(kVcdiffHeader) + "\x08"},
        {"bare", VcdiffHead()},
        {"compressed", VcdiffHead() + compressed},
        {"outside", VcdiffHead() + BareWindow(4, "", "\x14", VcdiffNumber(3))},
        {"overrun", VcdiffHead() + BareWindow(4, "ab", "\x05")},
        {"short", VcdiffHead() + BareWindow(4, "ab", "\x03")},
        {"run", VcdiffHead() + BareWindow(3, "", std::string("\0\x03", 2))},
        {"size", VcdiffHead() + BareWindow(3, "abc", "\x01")},
        {"large", VcdiffHead() + '\0' + std::string(10, '\xFF') + '\x01'},
        {"mode", VcdiffHead({std::nullopt, bad_mode, std::nullopt}) + BareWindow(3, "abc", "\x04")},
        {"table",
         VcdiffHead({std::nullopt, copy_outside, std::nullopt}) + BareWindow(3, "abc", "\x04")}},
       {"cut", "long", "indicator", "bare", "compressed", "outside", "overrun", "short", "run",
        "size", "large", "mode", "table"},
       Lines({no("cut",
                 "window 1's delta encoding at byte 8 needs 9 bytes but runs past the end "
                 "of the file at byte 15"),
              no("long", "the patch that ends at byte " + std::to_string(patch.size()) +
                             " is followed by 1 more byte"),
              no("indicator",
                 "the header indicator at byte 5 has bits other than those of a "
                 "secondary compressor, a code table and application data"),
              no("bare", "no window follows the header, which ends at byte 5"),
              no("compressed",
                 "window 1's delta indicator at byte 11 marks sections compressed, "
                 "but the header names no compressor"),
              no("outside", window_at +
                                "a copy of 4 bytes (code 20, mode 0) whose address is at byte 14 "
                                "reads from address 3, past the 0 bytes of the segment and the "
                                "target window written so far"),
              no("overrun", window_at +
                                "an add of 4 bytes (code 5) at byte 15 takes bytes past the end "
                                "of the data section"),
              no("short", window_at + "the instructions write less than the target window's size"),
              no("run", window_at + "a run of 3 bytes (code 0) at byte 13 takes its byte past "
                                    "the end of the data section"),
              no("size", window_at + "the instructions section ends inside the size of an add "
                                     "(code 1) at byte 17"),
              no("large", "window 1's delta encoding's length needs more than 64 bits at byte 16"),
              no("mode",
                 "the code table gives code 200's second instruction mode 9, while near cache 4 "
                 "and same cache 3 allow modes up to 8"),
              no("table",
                 "in the code table's window 1, a copy whose address is at byte 28 reads from "
                 "outside the segment and the window written so far")}),
       "",
       1},
      {"VcdiffIsFoundAndWritten",
       {{"in.bin", dump}},
       {"--find", "--write", "in.bin"},
       Lines({"found patch from 301 to " + std::to_string(300 + patch.size()) +
              ": VCDIFF, 2 windows, " + std::to_string(patch.size()) + " bytes, target " +
              std::to_string(kVcdiffTarget.size()) + " bytes, " + AdlersText()}),
       "",
       0,
       {{"in.bin." + found_at + ".xdelta", patch}}},
  };
}

#if PATCHSIEVE_WITH_LZMA
// The patch with every section compressed by LZMA, decoded where the program has liblzma, and
// with its first instructions section's size one too large.
std::vector<CheckCase> VcdiffLzmaCases() {
  const std::string lzma = WithLzmaSections(kVcdiff, 7);
  const std::string line = "lzma.xdelta: VCDIFF patch, 2 windows, target " +
                           std::to_string(kVcdiffTarget.size()) + " bytes, ";
  const std::string compressor = ", secondary compressor LZMA, compressed sections of 2 windows ";
  VcdiffWindowParts first = WithLzmaSections(kVcdiff.windows[0], 7);
  const std::string& instructions = kVcdiff.windows[0].instructions;
  first.instructions = VcdiffNumber(instructions.size() + 1) + XzStream(instructions);
  const std::string sized = VcdiffHead({kVcdiffLzma, std::nullopt, std::nullopt}) +
                            VcdiffWindow(first) +
                            VcdiffWindow(WithLzmaSections(kVcdiff.windows[1], 7));
  // A data section whose stream needs more memory than the decoder may have.
  VcdiffWindowParts large = kVcdiff.windows[0];
  large.delta_indicator = kVcdDataCompressed;
  large.adler32.reset();
  large.data = VcdiffNumber(large.data.size()) + WithLargeDictionary(XzStream(large.data));
  const std::string memory =
      VcdiffHead({kVcdiffLzma, std::nullopt, std::nullopt}) + VcdiffWindow(large);
  // Its stream follows the size's one byte, counted from 1.
  const std::size_t stream_at = sized.find(XzStream(instructions)) + 1;
  return {
      {"VcdiffLzmaSectionsAreDecoded",
       {{"lzma.xdelta", lzma}, {"size.xdelta", sized}, {"memory.xdelta", memory}},
       {"lzma.xdelta", "size.xdelta", "memory.xdelta"},
       Lines({line + InstructionsText() + compressor + "decoded, " + AdlersText(),
              "size.xdelta: not a VCDIFF patch: window 1's instructions section's LZMA stream "
              "at byte " +
                  std::to_string(stream_at) + " decompresses to " +
                  std::to_string(instructions.size()) + " bytes, not the " +
                  std::to_string(instructions.size() + 1) + " bytes its section states",
              "memory.xdelta: VCDIFF patch, 1 window, target 40 bytes, largest segment " +
                  std::to_string(kVcdiffSource.size()) +
                  " bytes, secondary compressor LZMA, compressed sections of 1 window not "
                  "decoded, their LZMA streams needing more than 32 MiB"}),
       "",
       1,
       {},
       PosixOnly("the Windows build has no liblzma")},
      {"VcdiffLzmaSectionsAreNotDecodedWithoutLiblzma",
       {{"lzma.xdelta", lzma}},
       {"lzma.xdelta"},
       Lines({line + "largest segment " + std::to_string(kVcdiffSource.size()) + " bytes" +
              compressor + "not decoded: this build has no LZMA decoder, " + AdlersText()}),
       "",
       0,
       {},
       WindowsOnly("the programs on POSIX have liblzma")},
  };
}
#endif

// EBP metadata whose strings hold what ends an IPS patch and a JSON object, and its words.
const std::string kEbpMetadata =
    R"({"title": "Hack \"EOF\" }", "year":1999, "tags": [ "a", {"b" : null} ]})";
const std::string kEbpLine = "EBP " + kPatchLine +
                             R"(, metadata: "title": "Hack \"EOF\" }", "year": 1999, )"
                             R"("tags": ["a",{"b":null}])";

std::vector<CheckCase> EbpCases() {
  const std::string ebp = kPatch + kEbpMetadata;
  const std::size_t metadata_at = kPatch.size() + 1;
  const std::string metadata =
      "not an EBP patch: the metadata at byte " + std::to_string(metadata_at);
  // An EBP among ordinary bytes and zeros, and an IPS patch followed by what opens like metadata.
  const std::string dump = std::string(300, '\0') + "an ordinary text EOF {}" + ebp +
                           std::string(200, '\0') + kPatch + "{junk text}";
  const std::size_t ebp_at = 324, ips_at = ebp_at + ebp.size() + 200;
  const std::string ebp_end = std::to_string(ebp_at + ebp.size() - 1);
  const std::string ips_end = std::to_string(ips_at + kPatch.size() - 3);  // its "EOF"
  return {
      {"EbpIsDescribed",
       {{"e.ebp", ebp}, {"empty.ebp", kPatch + "{\t }"}},
       {"e.ebp", "empty.ebp"},
       Lines({"e.ebp: " + kEbpLine, "empty.ebp: EBP " + kPatchLine + ", no metadata"}),
       "",
       0},
      {"EbpFaultsAreNamed",
       {{"cut", kPatch + R"({"title":"EOF})"},
        {"value", kPatch + R"({"a":x})"},
        {"longer", ebp + "\n"},
        {"junk", kPatch + "junk"}},
       {"cut", "value", "longer", "junk"},
       Lines({"cut: " + metadata + " has no closing brace before the end of the file at byte " +
                  std::to_string(kPatch.size() + 14),
              "value: " + metadata + " is no JSON at byte " + std::to_string(metadata_at + 5) +
                  ", where a value should be",
              "longer: " + metadata + " ends at byte " + std::to_string(ebp.size()) +
                  " and is followed by 1 more byte",
              "junk: not a patch: the terminator at byte 14 is followed by 4 more bytes"}),
       "",
       1},
      {"EbpIsFoundAndWritten",
       {{"in.bin", dump}},
       {"--find", "--write", "in.bin"},
       Lines({"found patch from " + std::to_string(ebp_at) + " to " + ebp_end +
                  ": EBP, 1 record, " + std::to_string(ebp.size()) + " bytes, metadata of 3 keys",
              "found patch from " + std::to_string(ips_at) + " to " + ips_end + kFoundAlone +
                  ", followed by what may be a truncation size 0x7B6A75"}),
       "",
       0,
       {{"in.bin." + std::to_string(ebp_at) + "to" + ebp_end + ".ebp", ebp},
        {"in.bin." + std::to_string(ips_at) + "to" + ips_end + ".ips", kPatch}}},
  };
}

std::vector<CheckCase> FormatCases() {
  const std::string ups_crc_changed = WithByteChanged(kUps, kUps.size() - 1);
  const std::string bps_crc_changed = WithByteChanged(kBps, kBps.size() - 2);
  const auto bps = [&](const std::string& actions) {
    return WithFooter(BpsHead(6, 6) + actions, ReferenceCrc32(kSource), ReferenceCrc32(kTarget));
  };
  // In a dump: each format among other bytes, and IPS last.
  const std::string dump = "xx" + kIps32 + "yy" + kUps + "zz" + kBps + "PATCH..." + kPatch;
  const std::size_t ips32_at = 3, ups_at = ips32_at + kIps32.size() + 2,
                    bps_at = ups_at + kUps.size() + 2, ips_at = bps_at + kBps.size() + 8;
  const auto span = [](std::size_t from, const std::string& patch) {
    return std::to_string(from) + " to " + std::to_string(from + patch.size() - 1);
  };
  const auto name = [](std::size_t from, const std::string& patch, const char* extension) {
    return "in.bin." + std::to_string(from) + "to" + std::to_string(from + patch.size() - 1) +
           extension;
  };
  return {
      {"EachFormatIsDescribed",
       {{"u.ups", kUps}, {"b.bps", kBps}, {"i.ips", kIps32}, {"p.ips", kPatch}},
       {"u.ups", "b.bps", "i.ips", "p.ips"},
       Lines({"u.ups: " + kUpsLine, "b.bps: " + kBpsLine, "i.ips: " + kIps32Line,
              "p.ips: " + kPatchLine}),
       "",
       0},
      {"EveryFormatsFaultsAreNamed",
       {{"ups-crc", ups_crc_changed},
        {"ups-cut", kUps.substr(0, kUps.size() - 1)},
        {"ups-long", kUps + "!"},
        {"bps-crc", bps_crc_changed},
        {"bps-cut", kBps.substr(0, kBps.size() - 1)},
        {"bps-long", kBps + "!"},
        {"bps-before", bps(SourceCopy(2, -1) + SourceRead(4))},
        {"bps-past", bps(TargetRead("abXdefg"))},
        {"ups-past", WithFooter(UpsHead(6, 6) + UpsHunk(6, "x"), ReferenceCrc32(kSource),
                                ReferenceCrc32(kTarget))},
        {"bps-ahead", bps(TargetRead("ab") + TargetCopy(4, 2))},
        {"ips32-cut", kIps32.substr(0, kIps32.size() - 1)},
        {"ips32-long", kIps32 + "!"}},
       {"ups-crc", "ups-cut", "ups-long", "ups-past", "bps-crc", "bps-cut", "bps-long",
        "bps-before", "bps-past", "bps-ahead", "ips32-cut", "ips32-long"},
       Lines(
           {"ups-crc: not a UPS patch: the patch's CRC-32 at byte 18 is " +
                StoredCrcText(ups_crc_changed) + ", but its bytes give " +
                CrcText(kUps.substr(0, 17)),
            std::string("ups-cut: not a UPS patch: the hunks end before byte 10, and only 11 ") +
                "bytes follow them, too few for the 12-byte footer",
            "ups-long: not a UPS patch: the patch that ends at byte 21 is followed by 1 more byte",
            std::string("ups-past: not a UPS patch: hunk 1 at byte 7 changes bytes past the ") +
                "larger of the two sizes, 6 bytes",
            "bps-crc: not a BPS patch: the patch's CRC-32 at byte 20 is " +
                StoredCrcText(bps_crc_changed) + ", but its bytes give " +
                CrcText(kBps.substr(0, 19)),
            std::string("bps-cut: not a BPS patch: the actions end before byte 12, and only 11 "
                        "bytes follow ") +
                "them, too few for the 12-byte footer",
            "bps-long: not a BPS patch: the patch that ends at byte 23 is followed by 1 more byte",
            std::string("bps-before: not a BPS patch: action 1 at byte 8 (a source copy of 2 "
                        "bytes) moves its ") +
                "cursor before the start",
            std::string("bps-past: not a BPS patch: action 1 at byte 8 (a target read of 7 bytes) "
                        "writes past ") +
                "the target's 6 bytes",
            std::string("bps-ahead: not a BPS patch: action 2 at byte 11 (a target copy of 4 "
                        "bytes) copies ") +
                "from target offset 2, but only 2 bytes are written so far",
            std::string("ips32-cut: not an IPS32 patch: the record at byte 15 needs 4 bytes but "
                        "the file ends ") +
                "at byte 17",
            std::string("ips32-long: not an IPS32 patch: the terminator at byte 15 is followed by "
                        "1 more ") +
                "byte"}),
       "",
       1},
      {"FindReportsEveryFormat",
       {{"in.bin", dump}},
       {"--find", "--write", "in.bin"},
       Lines({"found patch from " + span(ips32_at, kIps32) + ": IPS32, 1 record, " +
                  std::to_string(kIps32.size()) + " bytes",
              "found patch from " + span(ups_at, kUps) + ": UPS, 1 hunk, " +
                  std::to_string(kUps.size()) + " bytes",
              "found patch from " + span(bps_at, kBps) + ": BPS, 3 actions, " +
                  std::to_string(kBps.size()) + " bytes",
              "found patch from " + std::to_string(ips_at) + " to " + std::to_string(ips_at + 13) +
                  kFoundAlone}),
       "",
       0,
       {{name(ips32_at, kIps32, ".ips"), kIps32},
        {name(ups_at, kUps, ".ups"), kUps},
        {name(bps_at, kBps, ".bps"), kBps},
        {"in.bin." + std::to_string(ips_at) + "to" + std::to_string(ips_at + 13) + ".ips",
         kPatch}}},
      {"FindSkipsWhatOnlyLooksLikeAPatch",
       {{"in.bin", "UPS1" + ups_crc_changed.substr(4) + "BPS1" + kBps.substr(4, 9) + "IPS32" +
                       Record32(1, "ab") + "EEO"}},
       {"--find", "in.bin"},
       "",
       "",
       1},
  };
}

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, OutputStatusAndFiles) {
  const CheckCase& c = GetParam();
  if (const char* why = WhyNotHere(c.platforms)) GTEST_SKIP() << why;
  ScratchDir dir;
  MakeFiles(dir, c.before);
  RunResult result = RunPatchsieve(dir, CheckRun(c.args));
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.exit_status, c.exit_status);
  EXPECT_EQ(dir.Snapshot(), Updated(c.before, c.created));
}

const auto kCaseName = [](const testing::TestParamInfo<CheckCase>& info) {
  return std::string(info.param.name);
};
// What the walks in a dump say of who wrote them: the truncation size after an IPS patch's
// "EOF", walks no patcher writes, and patches damaged in place.
std::vector<CheckCase> EvidenceCases() {
  const std::string size = BigEndianBytes(0x100000, 3);  // above all kPatch writes
  const std::string truncated = kPatch + size;
  const std::string found = "found patch from 1 to 14: 1 record, ";
  const std::string padded = truncated + std::string(512 - truncated.size(), '\0') + "next";
  // Records that go back twice in three: ordinary bytes read so, no patcher writes them.
  const std::string backwards = Patch(Record(0x300, "a") + Record(0x200, "b") + Record(0x100, "c"));
  // Damaged in place: a BPS with a byte of its data changed, a UPS without its last byte, an
  // IPS without its "EOF" (12 records, then zeros) and an IPS32 without its "EEOF" (12
  // records, then the input's end), each followed by other bytes.
  const std::string bps_damaged = WithByteChanged(kBps, 9);
  std::string ips_records;
  for (std::uint32_t i = 0; i < 12; ++i) ips_records += Record(0x10 * i, "r");
  const std::string ips_cut = "PATCH" + ips_records;
  std::string ips32_records;
  for (std::uint32_t i = 0; i < 12; ++i) ips32_records += Record32(0x01000000 + 0x10 * i, "r");
  const std::string ips32_cut = "IPS32" + ips32_records;
  const std::string damaged = "xx" + bps_damaged + "yy" + kUps.substr(0, kUps.size() - 1) + "zz" +
                              ips_cut + std::string(16, '\0') + kPatch + ips32_cut;
  const std::size_t ups_at = 2 + bps_damaged.size() + 2;
  const std::size_t ips_at = ups_at + kUps.size() - 1 + 2;
  const std::size_t patch_at = ips_at + ips_cut.size() + 16;
  const std::size_t ips32_at = patch_at + kPatch.size();
  const std::string patch_line = "found patch from " + std::to_string(patch_at + 1) + " to " +
                                 std::to_string(patch_at + 14) + kFoundAlone +
                                 // the "IPS" of the damaged IPS32 after it
                                 ", followed by what may be a truncation size 0x495053";
  const auto crc = [](std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return std::string(text);
  };
  const std::size_t bps_crc_at = 2 + kBps.size() - 4;  // the CRC of the patch's own bytes
  std::uint32_t stored = 0;
  for (int i = 3; i >= 0; --i) {
    stored = stored << 8 |
             static_cast<unsigned char>(kBps[kBps.size() - 4 + static_cast<std::size_t>(i)]);
  }
  return {
      {"TruncationSizeAtTheInputsEndIsThePatchs",
       {{"in.bin", truncated}},
       {"--find", "--write", "in.bin"},
       Lines({found + "19 bytes, truncation size 0x100000"}),
       "",
       0,
       {{"in.bin.1to14.ips", truncated}}},
      {"TruncationSizeBeforeZeroPaddingIsThePatchs",
       {{"in.bin", padded}},
       {"--find", "--write", "in.bin"},
       Lines({found + "19 bytes, truncation size 0x100000"}),
       "",
       0,
       {{"in.bin.1to14.ips", truncated}}},
      {"TruncationSizeBeforeAnotherPatchIsThePatchs",
       {{"in.bin", truncated + kPatch}},
       {"--find", "--write", "in.bin"},
       Lines({found + "19 bytes, truncation size 0x100000",
              "found patch from 20 to 33" + kFoundAlone}),
       "",
       0,
       {{"in.bin.1to14.ips", truncated}, {"in.bin.20to33.ips", kPatch}}},
      {"BytesThatMayBeATruncationSizeAreNamedAndLeftOut",
       {{"in.bin", truncated + "more"}},
       {"--find", "--write", "in.bin"},
       Lines({found + "16 bytes, followed by what may be a truncation size 0x100000"}),
       "",
       0,
       {{"in.bin.1to14.ips", kPatch}}},
      {"TruncationTakesBytesThatMayBeATruncationSize",
       {{"in.bin", truncated + "more"}},
       {"--find", "--truncation", "--write", "in.bin"},
       Lines({found + "19 bytes, truncation size 0x100000"}),
       "",
       0,
       {{"in.bin.1to14.ips", truncated}}},
      // Below the last byte a record writes, or 0: no truncation size, whatever follows.
      {"BytesThatCannotBeATruncationSizeAreNoneOfThePatchs",
       {{"low.bin", kPatch + BigEndianBytes(0x102, 3)}, {"zero.bin", kPatch + "\0\0\0"s}},
       {"--find", "--truncation", "--write", "low.bin"},
       Lines({found + "16 bytes"}),
       "",
       0,
       {{"low.bin.1to14.ips", kPatch}}},
      {"WalkGoingBackAgainAndAgainIsNoPatch",
       {{"in.bin", "ab" + backwards}},
       {"--find", "--write", "in.bin"},
       "",
       "",
       1},
      {"FindAllShowsAWalkGoingBackAgainAndAgain",
       {{"in.bin", "ab" + backwards}},
       {"--find", "--all", "in.bin"},
       Lines({"doubtful walk from 3 to 26: 3 records (2 going back), 26 bytes"}),
       "",
       1},
      {"AFileGoingBackAgainAndAgainIsNoPatch",
       {{"b.ips", backwards}, {"once.ips", Patch(Record(0x200, "b") + Record(0x100, "c"))}},
       {"b.ips", "once.ips"},
       Lines({"b.ips: not a patch: no patcher writes its 3 records (2 going back)",
              "once.ips: patch, 2 records (0 run-length), 2 bytes written, target offsets "
              "0x000100 to 0x000200"}),
       "",
       1},
      {"FindLeavesDamagedPatchesOut",
       {{"in.bin", damaged}},
       {"--find", "in.bin"},
       Lines({patch_line}),
       "",
       0},
      {"FindAllNamesDamagedPatches",
       {{"in.bin", damaged}},
       {"--find", "--all", "--write", "in.bin"},
       Lines({"damaged patch at 3: BPS, the patch's CRC-32 at byte " +
                  std::to_string(bps_crc_at + 1) + " is " + crc(stored) + ", but its bytes give " +
                  crc(ReferenceCrc32(bps_damaged.substr(0, bps_damaged.size() - 4))),
              // Cut short, the UPS's footer is never where its hunks end: they run on into
              // the bytes after it.
              "damaged patch at " + std::to_string(ups_at + 1) + ": UPS, hunk 2 at byte " +
                  std::to_string(ups_at + 10) +
                  " changes bytes past the larger of the two sizes, 6 bytes",
              "damaged patch at " + std::to_string(ips_at + 1) +
                  ": no EOF after 12 records: the record at byte " +
                  std::to_string(ips_at + ips_cut.size() + 1) +
                  " is a run-length record of count 0",
              patch_line,
              "damaged patch at " + std::to_string(ips32_at + 1) +
                  ": IPS32, no EEOF after 12 records: the record at byte " +
                  std::to_string(ips32_at + ips32_cut.size() + 1) +
                  " needs 4 bytes but the input ends at byte " +
                  std::to_string(ips32_at + ips32_cut.size())}),
       "",
       0,
       {{"in.bin." + std::to_string(patch_at + 1) + "to" + std::to_string(patch_at + 14) + ".ips",
         kPatch}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Runs, CheckTest, testing::ValuesIn(CheckCases()), kCaseName);
INSTANTIATE_TEST_SUITE_P(Evidence, CheckTest, testing::ValuesIn(EvidenceCases()), kCaseName);
INSTANTIATE_TEST_SUITE_P(Formats, CheckTest, testing::ValuesIn(FormatCases()), kCaseName);
INSTANTIATE_TEST_SUITE_P(Rup, CheckTest, testing::ValuesIn(RupCases()), kCaseName);
INSTANTIATE_TEST_SUITE_P(Ppf, CheckTest, testing::ValuesIn(PpfCases()), kCaseName);
INSTANTIATE_TEST_SUITE_P(Aps, CheckTest, testing::ValuesIn(ApsCases()), kCaseName);
INSTANTIATE_TEST_SUITE_P(Vcdiff, CheckTest, testing::ValuesIn(VcdiffCases()), kCaseName);
#if PATCHSIEVE_WITH_LZMA
INSTANTIATE_TEST_SUITE_P(VcdiffLzma, CheckTest, testing::ValuesIn(VcdiffLzmaCases()), kCaseName);
#endif
INSTANTIATE_TEST_SUITE_P(Ebp, CheckTest, testing::ValuesIn(EbpCases()), kCaseName);

// Offsets past 4 GiB are exact in --find too, the 32-bit Windows program's included, which
// reads its input through bounded views: a sparse input of over 5 GiB with a patch past the
// 4 GiB mark.
TEST(CheckFind, PatchesBeyondFourGigabytesAreExact) {
  ScratchDir dir;
  const std::uint64_t k4GiB = std::uint64_t{1} << 32;
  const std::uint64_t at = k4GiB + 100;
  dir.WriteSparse("big.img", 5 * (k4GiB / 4), {{at, kPatch}});
  RunResult result = RunPatchsieve(dir, CheckRun({"--find", "--write", "-o", "out", "big.img"}));
  EXPECT_EQ(result.out, Lines({"found patch from 4294967397 to 4294967410" + kFoundAlone}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.Read("out/big.img.4294967397to4294967410.ips"), kPatch);
}

// Carving with patchsieve and keeping the candidates that -l accepts leaves exactly the files
// that --find --write writes, byte for byte: the pairings, nested and side by side, that are
// patches, and none of the near misses. One more passes -l: the inner patch with the "EOF"
// after it, which reads as a truncation size.
TEST(CheckWorkflows, CarveThenCheckKeepsWhatFindWrites) {
  const std::string input = "PATCH" + Record(0, kPatch + "EOF") + "EOF" + "zz" +
                            Patch(RunLength(1, 2, 'r')) + "PATCH" + Record(0, "EOF").substr(0, 7) +
                            "EOF" + kPatch;
  ScratchDir carved;
  carved.Write("in.bin", input);
  RunResult carve = RunPatchsieve(carved, {{"in.bin"}});
  ASSERT_EQ(carve.exit_status, 0);
  std::vector<std::string> candidates = {"-l"};
  for (const auto& [name, bytes] : carved.Snapshot()) {
    if (name != "in.bin") candidates.push_back(name);
  }
  ASSERT_GT(candidates.size(), 10u);
  RunResult listed = RunPatchsieve(carved, CheckRun(candidates));
  EXPECT_EQ(listed.exit_status, 1);
  EXPECT_EQ(listed.err, "");

  ScratchDir found;
  found.Write("in.bin", input);
  RunResult find = RunPatchsieve(found, CheckRun({"--find", "--write", "in.bin"}));
  EXPECT_EQ(find.exit_status, 0);
  EXPECT_EQ(find.err, "");
  Files written = found.Snapshot();
  written.erase("in.bin");
  ASSERT_EQ(written.size(), 4u);
  std::string expected_list;
  for (const auto& [name, bytes] : Updated(written, {{"in.bin.11to27.ips", ""}})) {
    if (!bytes.empty()) {
      EXPECT_EQ(carved.Read(name), bytes) << name;
    }
    expected_list += name + LineEnd();
  }
  EXPECT_EQ(listed.out, expected_list);
  EXPECT_EQ(carved.Read("in.bin.11to27.ips"), kPatch + "EOF");
}

TEST(CheckPermissions, UnreadableFileIsNamedAndTheOthersStillChecked) {
  if (std::string why = WhyPermissionBitsCannotBind(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  dir.OpenToAll();
  const Files before = {{"a.ips", kPatch}, {"locked.ips", kPatch}, {"z.ips", "PATCH"}};
  MakeFiles(dir, before);
  ASSERT_EQ(::chmod((dir.path() / "locked.ips").c_str(), 0), 0);
  RunOptions options = CheckRun({"a.ips", "locked.ips", "z.ips"});
  options.drop_privileges = true;
  RunResult result = RunPatchsieve(dir, options);
  EXPECT_EQ(result.out, Lines({"a.ips: " + kPatchLine,
                               "z.ips: not a patch: the record at byte 6 needs 3 bytes but the "
                               "file ends at byte 5"}));
  EXPECT_EQ(result.err, Problem("locked.ips", "Permission denied"));
  EXPECT_EQ(result.exit_status, 2);
  ASSERT_EQ(::chmod((dir.path() / "locked.ips").c_str(), 0600), 0);  // the owner reads it back
  EXPECT_EQ(dir.Snapshot(), before);
}

TEST(CheckPermissions, ReadOnlyFileInPlaceOfAPatchIsNamedAndEndsTheRun) {
  if (std::string why = WhyPermissionBitsCannotBind(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  dir.OpenToAll();
  const Files before = {{"in.bin", kInput}, {"in.bin.3to16.ips", "read-only"}};
  MakeFiles(dir, before);
  dir.MakeReadOnly("in.bin.3to16.ips");
  RunOptions options = CheckRun({"--find", "--write", "in.bin"});
  options.drop_privileges = true;
  RunResult result = RunPatchsieve(dir, options);
  EXPECT_EQ(result.out, Lines({"found patch from 3 to 16" + kFoundLine}));
  EXPECT_EQ(result.err, Problem("in.bin.3to16.ips", "Permission denied"));
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(dir.Snapshot(), before);
}

// A link where a patch's file goes is refused, never written through: neither the file it
// points to nor the input loses a byte.
TEST(CheckLinks, LinkAtAPatchsNameIsRefused) {
  if (TargetIsWindows()) GTEST_SKIP() << "Wine shows a POSIX link as the file it points to";
  for (const char* target : {"precious", "in.bin"}) {
    SCOPED_TRACE(target);
    ScratchDir dir;
    dir.Write("in.bin", kInput);
    dir.Write("precious", "keep me");
    std::filesystem::create_symlink(target, dir.path() / "in.bin.3to16.ips");
    RunResult result = RunPatchsieve(dir, CheckRun({"--find", "--write", "in.bin"}));
    EXPECT_EQ(result.out, Lines({"found patch from 3 to 16" + kFoundLine}));
    EXPECT_EQ(result.err, Problem("in.bin.3to16.ips", "Permission denied"));
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(dir.Read("precious"), "keep me");
    EXPECT_EQ(dir.Read("in.bin"), kInput);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "in.bin.3to16.ips"));
  }
}

}  // namespace
