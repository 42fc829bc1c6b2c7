// SPDX-License-Identifier: MIT
// The examples of README.md's four formats section, run as written on the files examples/
// ships: each command's standard output is the one the section shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "example_files.h"
#include "run_program.h"

namespace {

const std::filesystem::path kSourceDir = PATCHSIEVE_SOURCE_DIR;

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (!file) ADD_FAILURE() << "cannot read " << path;
  return bytes.str();
}

// A command the section shows ("$ " and its arguments, split at spaces) and the lines it shows
// under it.
struct ShownRun {
  std::vector<std::string> args;
  std::vector<std::string> lines;
};

// The runs shown in the indented blocks of the README section that starts with heading, up to
// the next heading.
std::vector<ShownRun> ShownRuns(const std::string& readme, const std::string& heading) {
  std::istringstream text(readme);
  std::vector<ShownRun> runs;
  bool inside = false;
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with("#")) {
      inside = line == heading;
    } else if (inside && line.starts_with("    $ ")) {
      ShownRun run;
      std::istringstream words(line.substr(6));
      for (std::string word; words >> word;) run.args.push_back(word);
      runs.push_back(run);
    } else if (inside && line.starts_with("    ") && !runs.empty()) {
      runs.back().lines.push_back(line.substr(4));
    } else if (inside && !line.empty() && !runs.empty()) {
      runs.push_back({});  // prose between blocks: what follows is no run's output
    }
  }
  std::erase_if(runs, [](const ShownRun& run) { return run.args.empty(); });
  return runs;
}

// What each run shown exits with, and the files it writes, which the section names.
struct ExpectedRun {
  std::string command;
  int exit_status;
  std::vector<std::pair<std::string, std::string>> written;  // name, the example it copies
};

TEST(ReadmeFourFormats, ExamplesRunAsShownOnTheShippedFiles) {
  const ExpectedRun expected[] = {
      {"patchsieve-check hack.ips hack32.ips hack.ups hack.bps", 0, {}},
      {"patchsieve-check hack-cut.ups hack-bad.bps", 1, {}},
      {"patchsieve-check --find --write mixed.bin",
       0,
       {{"mixed.bin.17to30.ips", "hack.ips"},
        {"mixed.bin.49to75.ips", "hack32.ips"},
        {"mixed.bin.92to140.ups", "hack.ups"},
        {"mixed.bin.157to189.bps", "hack.bps"}}},
  };
  const std::vector<ShownRun> shown =
      ShownRuns(FileBytes(kSourceDir / "README.md"), "### The formats");
  ASSERT_EQ(shown.size(), std::size(expected));
  Files examples;
  for (const auto& entry : std::filesystem::directory_iterator(kSourceDir / "examples")) {
    examples[entry.path().filename().string()] = FileBytes(entry.path());
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const ExpectedRun& run = expected[i];
    SCOPED_TRACE(run.command);
    std::string command;
    for (const std::string& word : shown[i].args) command += (command.empty() ? "" : " ") + word;
    ASSERT_EQ(command, run.command);
    ASSERT_EQ(shown[i].args.front(), "patchsieve-check");
    ScratchDir dir;
    MakeFiles(dir, examples);
    const RunResult result = RunPatchsieve(
        dir, CheckRun(std::vector<std::string>(shown[i].args.begin() + 1, shown[i].args.end())));
    std::string lines;
    for (const std::string& line : shown[i].lines) lines += line + LineEnd();
    EXPECT_EQ(result.out, lines);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, run.exit_status);
    Files written;
    for (const auto& [name, copied] : run.written) written[name] = examples.at(copied);
    EXPECT_EQ(dir.Snapshot(), Updated(examples, written));
  }
}

// The shipped examples are what the tests' encoders make, and hack.ips is the patch inside
// the shipped sample, as the section says.
TEST(ReadmeFourFormats, ShippedExamplesAreTheEncodersOwn) {
  for (const auto& [name, bytes] : ExampleFiles()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FileBytes(kSourceDir / "examples" / name), bytes);
  }
  EXPECT_EQ(FileBytes(kSourceDir / "examples" / "hack.ips"),
            FileBytes(kSourceDir / "examples" / "sample.bin").substr(0, 16));
}

}  // namespace
