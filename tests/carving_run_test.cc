// SPDX-License-Identifier: MIT
#include "run/carving_run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "carve/candidate_files.h"
#include "cli/failure_report.h"
#include "memory_input.h"
#include "memory_scratch_store.h"
#include "os/io_failure.h"
#include "recording_store.h"
#include "reference_scan.h"
#include "run/position_list.h"

namespace {

// The display and console of the carving run, recorded beside its files, and its scratch.
class Recorder final : public ProgressDisplay, public CandidateConsole, public RecordingStore {
 public:
  void Start(const ScanProgress& progress) override {
    Step("progress of " + std::to_string(progress.total_bytes));
  }
  void Stop() noexcept override { log.emplace_back("progress stopped"); }
  void Announce(PatchCandidate candidate) override {
    Step("line " + PositionText(candidate.start) + " to " + PositionText(candidate.end));
  }

  MemoryScratchStore scratch;
};

const std::string kImage = "xPATCHabEOFyEOF";

const std::vector<std::string> kAllSteps = {
    "progress of 15",       "progress stopped", "line 2 to 9",
    "file in.bin.2to9.ips", "line 2 to 13",     "file in.bin.2to13.ips",
};

void Carve(Recorder& recorder) {
  MemoryInput input(kImage);
  CarveCandidates("in.bin", input, recorder, recorder, recorder, recorder.scratch);
}

TEST(CarveCandidates, AnnouncesEachCandidateThenWritesItsFile) {
  Recorder recorder;
  Carve(recorder);
  EXPECT_EQ(recorder.log, kAllSteps);
  EXPECT_EQ(recorder.files, (std::map<std::string, std::string>{
                                {"in.bin.2to9.ips", "PATCHabEOF"},
                                {"in.bin.2to13.ips", "PATCHabEOFyEOF"},
                            }));
  EXPECT_EQ(recorder.finished, (std::vector<std::string>{"in.bin.2to9.ips", "in.bin.2to13.ips"}));
}

TEST(CarveCandidates, WithoutCandidatesTouchesNeitherConsoleNorFiles) {
  for (const std::string image : {"", "EOF then PATCH", "PATCH only", "PATCEOF"}) {
    Recorder recorder;
    MemoryInput input(image);
    CarveCandidates("in.bin", input, recorder, recorder, recorder, recorder.scratch);
    EXPECT_EQ(recorder.log, (std::vector<std::string>{
                                "progress of " + std::to_string(image.size()),
                                "progress stopped",
                            }))
        << image;
    EXPECT_TRUE(recorder.files.empty()) << image;
  }
}

// Each candidate arrives in order in pieces of at most the reader's window, the last one
// shorter where the window does not divide the candidate.
TEST(CarveCandidates, WritesEachFileFromPiecesInOrder) {
  const std::size_t window = kMinInputWindow;
  const std::string middle(2 * window + 100, 'm');
  const std::string image = "xPATCH" + middle + "EOFyEOF";
  Recorder recorder;
  MemoryInput input(image, window);
  CarveCandidates("in.bin", input, recorder, recorder, recorder, recorder.scratch);
  const std::string shorter = "PATCH" + middle + "EOF";
  const std::string longer = shorter + "yEOF";
  const std::string first = "in.bin.2to" + std::to_string(shorter.size() - 1) + ".ips";
  const std::string second = "in.bin.2to" + std::to_string(longer.size() - 1) + ".ips";
  EXPECT_EQ(recorder.files,
            (std::map<std::string, std::string>{{first, shorter}, {second, longer}}));
  for (const std::string& name : {first, second}) {
    const std::vector<std::string>& pieces = recorder.pieces[name];
    ASSERT_EQ(pieces.size(), 3u) << name;
    EXPECT_EQ(pieces[0].size(), window) << name;
    EXPECT_EQ(pieces[1].size(), window) << name;
  }
}

// A failed line or file ends the run at once: the files before it are whole and finished,
// nothing after it is announced or written.
TEST(CarveCandidates, StopsAtTheFirstFailure) {
  const struct {
    std::size_t fail_at;
    std::map<std::string, std::string> files;
  } cases[] = {
      {2, {}},
      {3, {}},
      {4, {{"in.bin.2to9.ips", "PATCHabEOF"}}},
      {5, {{"in.bin.2to9.ips", "PATCHabEOF"}}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    recorder.fail_at = c.fail_at;
    EXPECT_THROW(Carve(recorder), std::runtime_error) << c.fail_at;
    EXPECT_EQ(recorder.log,
              std::vector<std::string>(kAllSteps.begin(), kAllSteps.begin() + c.fail_at))
        << c.fail_at;
    EXPECT_EQ(recorder.files, c.files) << c.fail_at;
    EXPECT_EQ(recorder.finished.size(), c.files.size()) << c.fail_at;
  }
}

// The input rewritten in place under the run, at either end of a candidate, before its file is
// opened or once it is: the check before the file, or the one of the bytes being written,
// ends the run as a failed read naming the input, and the file is not finished.
TEST(CarveCandidates, InputChangedUnderTheRunIsAFailedRead) {
  const struct {
    const char* changed_at_step;
    std::size_t changed_byte;  // of kImage: the "P" of "PATCH" or the "F" of the first "EOF"
    std::vector<std::string> log;
  } cases[] = {
      {"line 2 to 9", 1, {kAllSteps.begin(), kAllSteps.begin() + 3}},
      {"line 2 to 9", 10, {kAllSteps.begin(), kAllSteps.begin() + 3}},
      {"file in.bin.2to9.ips", 1, {kAllSteps.begin(), kAllSteps.begin() + 4}},
      {"file in.bin.2to9.ips", 10, {kAllSteps.begin(), kAllSteps.begin() + 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.changed_at_step) + ", byte " + std::to_string(c.changed_byte));
    std::string image = kImage;
    MemoryInput input(image);
    Recorder recorder;
    recorder.on_step = [&](const std::string& step) {
      if (step == c.changed_at_step) image[c.changed_byte] = '?';
    };
    try {
      CarveCandidates("in.bin", input, recorder, recorder, recorder, recorder.scratch);
      ADD_FAILURE() << "the change went unnoticed";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.operation, FailedOperation::kRead);
      EXPECT_EQ(failure.path, "in.bin");
    }
    EXPECT_EQ(recorder.log, c.log);
    EXPECT_TRUE(recorder.finished.empty());
  }
}

// One "PATCH" and "EOF", then more headers than the run holds in memory, none of them paired.
std::string Crowded() {
  std::string image = "xPATCHabEOF";
  for (std::size_t i = 0; i < PositionList::kHeldPositions; ++i) image += "PATCH";
  return image;
}

// The headers past what the run holds go to its scratch, the first of them among them, and are
// read back from there: the one candidate is announced and written as without them.
TEST(CarveCandidates, PairsHeadersKeptInScratch) {
  const std::string image = Crowded();
  Recorder recorder;
  MemoryInput input(image);
  CarveCandidates("in.bin", input, recorder, recorder, recorder, recorder.scratch);
  ASSERT_EQ(recorder.scratch.spaces.size(), 1u);
  EXPECT_EQ(recorder.scratch.spaces[0].size(), PositionList::kHeldPositions * sizeof(Offset));
  EXPECT_EQ(recorder.log, (std::vector<std::string>{
                              "progress of " + std::to_string(image.size()),
                              "progress stopped",
                              "line 2 to 9",
                              "file in.bin.2to9.ips",
                          }));
  EXPECT_EQ(recorder.files,
            (std::map<std::string, std::string>{{"in.bin.2to9.ips", "PATCHabEOF"}}));
}

// A write the scratch cannot take ends the run as a full disk does: a failed write, reported
// as "Disk Full", with the display stopped and nothing announced or written.
TEST(CarveCandidates, FailedScratchWriteEndsTheRunAsAFullDisk) {
  const std::string image = Crowded();
  Recorder recorder;
  recorder.scratch.fail_at = 0;
  MemoryInput input(image);
  try {
    CarveCandidates("in.bin", input, recorder, recorder, recorder, recorder.scratch);
    ADD_FAILURE() << "the failed write went unnoticed";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.operation, FailedOperation::kWrite);
    EXPECT_EQ(failure.path, MemoryScratchStore::kFolder);
    EXPECT_EQ(FailureReportLines(failure).at(1), "EInOutError : Disk Full");
  }
  EXPECT_EQ(recorder.log, (std::vector<std::string>{
                              "progress of " + std::to_string(image.size()),
                              "progress stopped",
                          }));
  EXPECT_TRUE(recorder.files.empty());
}

// An input that cannot be read to its end.
class FailingInput final : public Input {
 public:
  const std::string& Name() const override { return name_; }
  std::uint64_t Size() const override { return 100; }
  std::unique_ptr<InputBytes> NewReader() override { return nullptr; }
  void ScanMarkers(ScanProgress& progress, const std::function<void(MarkerIndex&&)>&) override {
    progress.Advance(40);
    throw std::runtime_error("read");
  }
  void ScanHeaders(ScanProgress&, const std::function<void(HeaderIndex&&)>&) override {}
  void Close() override {}

 private:
  std::string name_ = "failing";
};

// The display is stopped before the failure leaves the run, so nothing of it stands before
// the report.
TEST(CarveCandidates, FailedScanStopsTheProgressDisplay) {
  Recorder recorder;
  FailingInput input;
  EXPECT_THROW(CarveCandidates("in.bin", input, recorder, recorder, recorder, recorder.scratch),
               std::runtime_error);
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"progress of 100", "progress stopped"}));
}

}  // namespace
