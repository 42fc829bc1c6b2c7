// SPDX-License-Identifier: MIT
#include "run/check_run.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ips_bytes.h"
#include "memory_input.h"

namespace {

// Files in memory: their bytes, the folders, and the names that fail to open with a cause.
class MemoryFiles final : public InputFiles {
 public:
  bool IsDirectory(const std::string& path) override { return folders.count(path) != 0; }
  std::unique_ptr<Input> Open(const std::string& path) override {
    opened.push_back(path);
    if (const auto failing = failures.find(path); failing != failures.end()) {
      RaiseIoFailure(FailedOperation::kOpen, {failing->second, true, 0}, path);
    }
    return std::make_unique<MemoryInput>(files.at(path), kMaxInputRead, path);
  }

  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  std::map<std::string, std::uint32_t> failures;
  std::vector<std::string> opened;
};

class Outcomes final : public CheckConsole {
 public:
  void Report(const std::string& path, const CheckOutcome& outcome) override {
    std::string what;
    switch (outcome.kind) {
      case CheckOutcome::Kind::kDirectory:
        what = "directory";
        break;
      case CheckOutcome::Kind::kUnreadable:
        what = "unreadable " + std::to_string(outcome.failure.cause.code);
        break;
      case CheckOutcome::Kind::kChecked:
        what = outcome.IsPatch()
                   ? "patch of " +
                         std::to_string(
                             std::get<RecordsCheck>(outcome.check.details).statistics.records)
                   : "not a patch";
        break;
    }
    reports.push_back(path + ": " + what);
  }
  std::vector<std::string> reports;
};

// Each file gets its outcome in the order given; one that cannot be read does not stop the
// others, and the status is the worst of them.
TEST(CheckFiles, ReportsEveryFileInOrderAndTalliesThem) {
  MemoryFiles files;
  files.files = {{"p.ips", Patch(Record(1, "x") + Record(2, "y"))},
                 {"n.ips", "not a patch"},
                 {"e.ips", "PATCHEOF"},
                 {"i32.ips", "IPS32EEOF"}};
  files.folders = {"dir"};
  files.failures = {{"locked.ips", 5}};
  const struct {
    std::vector<std::string> paths;
    std::vector<std::string> reports;
    CheckTally tally;
  } cases[] = {
      {{"p.ips", "e.ips", "i32.ips"},
       {"p.ips: patch of 2", "e.ips: patch of 0", "i32.ips: patch of 0"},
       {false, false}},
      {{"n.ips", "p.ips"}, {"n.ips: not a patch", "p.ips: patch of 2"}, {false, true}},
      {{"locked.ips", "dir", "p.ips"},
       {"locked.ips: unreadable 5", "dir: directory", "p.ips: patch of 2"},
       {true, false}},
      {{"locked.ips", "dir", "n.ips", "p.ips"},
       {"locked.ips: unreadable 5", "dir: directory", "n.ips: not a patch", "p.ips: patch of 2"},
       {true, true}},
  };
  for (const auto& c : cases) {
    Outcomes outcomes;
    EXPECT_EQ(CheckFiles(c.paths, files, outcomes), c.tally);
    EXPECT_EQ(outcomes.reports, c.reports);
  }
}

// The check of one file returns its outcome, whatever it is, and never raises.
TEST(CheckFile, ReturnsTheFailureOfAFileItCannotRead) {
  MemoryFiles files;
  files.failures = {{"gone.ips", 2}};
  const CheckOutcome outcome = CheckFile(files, "gone.ips");
  EXPECT_EQ(outcome.kind, CheckOutcome::Kind::kUnreadable);
  EXPECT_EQ(outcome.failure.cause.code, 2u);
  EXPECT_EQ(outcome.failure.path, "gone.ips");
  EXPECT_FALSE(outcome.IsPatch());
}

}  // namespace
