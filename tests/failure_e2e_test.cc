// SPDX-License-Identifier: MIT
// Failed file and console operations end the run with the failure report and status 217,
// keeping what was printed and written before.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "program_words.h"
#include "run_program.h"

namespace {

const std::string kBanner = Banner();

// out is the lines printed before the failure, then the report with the given words.
void ExpectOutputThenReport(const std::string& out, const std::string& before,
                            const std::string& words) {
  EXPECT_EQ(MaskedReport(out), before + Report(words));
}

TEST(FailureReport, UnreadableInputIsAccessDenied) {
  if (std::string why = WhyPermissionBitsCannotBind(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  dir.OpenToAll();
  dir.Write("in.bin", "PATCHEOF");
  ASSERT_EQ(::chmod((dir.path() / "in.bin").c_str(), 0), 0);
  RunOptions options{{"in.bin"}};
  options.drop_privileges = true;
  RunResult result = RunPatchsieve(dir, options);
  ExpectOutputThenReport(result.out, Lines({kBanner, "Processed file [in.bin]"}),
                         "EInOutError : Access denied");
  EXPECT_EQ(result.exit_status, 217);
  ASSERT_EQ(::chmod((dir.path() / "in.bin").c_str(), 0600), 0);  // the owner reads it back
  EXPECT_EQ(dir.Snapshot(), (std::map<std::string, std::string>{{"in.bin", "PATCHEOF"}}));
}

TEST(FailureReport, ReadOnlyFileInPlaceOfTheSecondCandidateStopsTheRun) {
  if (std::string why = WhyPermissionBitsCannotBind(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  dir.OpenToAll();
  const std::string input = "PATCH1EOF2EOF3EOF";  // candidates (1,7), (1,11), (1,15)
  dir.Write("in.bin", input);
  dir.Write("in.bin.1to11.ips", "read-only");
  dir.MakeReadOnly("in.bin.1to11.ips");
  RunOptions options{{"in.bin"}};
  options.drop_privileges = true;
  RunResult result = RunPatchsieve(dir, options);
  ExpectOutputThenReport(result.out,
                         Lines({kBanner, "Processed file [in.bin]", "found IPS from 1 to 7",
                                "found IPS from 1 to 11"}),
                         "EInOutError : Access denied");
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_EQ(
      dir.Snapshot(),
      (std::map<std::string, std::string>{
          {"in.bin", input}, {"in.bin.1to7.ips", "PATCH1EOF"}, {"in.bin.1to11.ips", "read-only"}}));
}

// Names are never shortened, so a candidate name the file system refuses is a failure.
TEST(FailureReport, CandidateNameTooLongForTheFileSystem) {
  if (TargetIsWindows())
    GTEST_SKIP() << "Windows refuses names past 259 characters; "
                    "CarveFailure.CandidateNamePastTheLimitIsRefused covers it";
  ScratchDir dir;
  const std::string input(250, 'n');
  dir.Write(input, "PATCHEOF");
  RunResult result = RunPatchsieve(dir, {{input}});
  ExpectOutputThenReport(
      result.out, Lines({kBanner, "Processed file [" + input + "]", "found IPS from 1 to 6"}),
      "Exception : Unknown Run-Time error : 206");
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_EQ(dir.Snapshot().size(), 1u);
}

// A sysfs attribute reports a size of a page but holds a few bytes, and cannot be mapped: the
// read that finds fewer bytes than the size promised is a failed read.
TEST(FailureReport, InputShorterThanItsReportedSizeIsAFailedRead) {
  if (TargetIsWindows()) GTEST_SKIP() << "sysfs is Linux's";
  const std::string attribute = "/sys/devices/system/cpu/online";
  struct stat info;
  if (::stat(attribute.c_str(), &info) != 0 || info.st_size == 0) {
    GTEST_SKIP() << attribute << " is missing or reports no size here";
  }
  ScratchDir dir;
  RunResult result = RunPatchsieve(dir, {{attribute}});
  ExpectOutputThenReport(result.out, Lines({kBanner, "Processed file [online]"}),
                         "EInOutError : Read past end of file");
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_TRUE(dir.Snapshot().empty());
}

// A candidate past the file-size limit is a failed write like any other, kept as far as it
// got, not a death by SIGXFSZ.
TEST(FailureReport, CandidatePastTheFileSizeLimitIsDiskFull) {
  if (TargetIsWindows()) GTEST_SKIP() << "Windows has no file-size limit of a process";
  ScratchDir dir;
  const std::string input = "PATCH" + std::string(200, 'x') + "EOF";
  dir.Write("in.bin", input);
  RunOptions options{{"in.bin"}};
  options.file_size_limit = 100;
  RunResult result = RunPatchsieve(dir, options);
  ExpectOutputThenReport(result.out,
                         Lines({kBanner, "Processed file [in.bin]", "found IPS from 1 to 206"}),
                         "EInOutError : Disk Full");
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(dir.Snapshot(), (std::map<std::string, std::string>{
                                {"in.bin", input}, {"in.bin.1to206.ips", input.substr(0, 100)}}));
}

// A full disk that holds standard output too: the part of the report standard output does
// not take goes to standard error. The file-size limit makes the disk full for both at once.
TEST(FailureReport, ReportStandardOutputCannotTakeGoesToStandardError) {
  if (TargetIsWindows()) GTEST_SKIP() << "Windows has no file-size limit of a process";
  const std::string printed =
      Lines({kBanner, "Processed file [in.bin]", "found IPS from 1 to 206"});
  const std::string input = "PATCH" + std::string(200, 'x') + "EOF";
  const std::string first_report_line =
      "An unhandled exception occurred at $XXXXXXXX :" + LineEnd();
  for (std::size_t room : {std::size_t{0}, first_report_line.size()}) {
    SCOPED_TRACE(room);
    ScratchDir dir;
    dir.Write("in.bin", input);
    RunOptions options{{"in.bin"}};
    options.stdout_file = "out.txt";
    options.file_size_limit = printed.size() + room;
    RunResult result = RunPatchsieve(dir, options);
    // Standard output holds what fits, whole lines only; standard error the rest.
    ASSERT_EQ(result.out.size(), options.file_size_limit);
    EXPECT_EQ(result.out.substr(0, printed.size()), printed);
    EXPECT_EQ(MaskedReport(result.out + result.err), printed + Report("EInOutError : Disk Full"));
    EXPECT_EQ(result.exit_status, 217);
    EXPECT_EQ(dir.Snapshot(),
              (std::map<std::string, std::string>{
                  {"in.bin", input},
                  {"out.txt", result.out},
                  {"in.bin.1to206.ips", input.substr(0, options.file_size_limit)}}));
  }
}

// A pipe's bytes go into a temporary file first; one that cannot be made or written is the
// ordinary failure report, and no candidate is written.
TEST(FailureReport, TemporaryFileForAPipeThatCannotBeWritten) {
  if (TargetIsWindows()) GTEST_SKIP() << "TMPDIR and the file-size limit are POSIX's";
  const struct {
    const char* what;
    std::vector<std::string> environment;
    unsigned long long file_size_limit;
    std::string words;
  } cases[] = {
      {"TMPDIR missing", {"TMPDIR=/nonexistent-folder"}, 0, "EInOutError : Invalid filename"},
      {"past the file-size limit", {}, 100, "EInOutError : Disk Full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(::symlink("/dev/stdin", (dir.path() / "in.bin").c_str()), 0);
    RunOptions options{{"in.bin"}};
    options.stdin_bytes = "PATCH" + std::string(200, 'x') + "EOF";
    options.environment = c.environment;
    options.file_size_limit = c.file_size_limit;
    RunResult result = RunPatchsieve(dir, options);
    ExpectOutputThenReport(result.out, Lines({kBanner, "Processed file [in.bin]"}), c.words);
    EXPECT_EQ(result.exit_status, 217);
    EXPECT_EQ(dir.Snapshot().size(), 1u);
  }
}

// The printed addresses are offsets into the program that addr2line resolves to its routines.
TEST(FailureReport, AddressesResolveToTheProgramsRoutines) {
  if (TargetIsWindows()) GTEST_SKIP() << "the Windows program prints absolute addresses";
  ScratchDir dir;
  dir.Write("in.bin", "PATCHEOF");
  dir.MakeDirectory("in.bin.1to6.ips");
  RunResult result = RunPatchsieve(dir, {{"in.bin"}});
  std::smatch match;
  ASSERT_TRUE(std::regex_search(result.out, match, std::regex(R"(at \$([0-9A-F]{8}) :)")));
  std::string command =
      "addr2line -f -C -e '" + std::string(PATCHSIEVE_BINARY) + "' 0x" + match[1].str();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char function[4096] = {};
  ASSERT_NE(std::fgets(function, sizeof function, pipe), nullptr);
  ::pclose(pipe);
  EXPECT_NE(std::string(function).find("Raise"), std::string::npos) << function;
}

}  // namespace
