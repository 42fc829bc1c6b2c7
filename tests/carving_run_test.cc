#include "run/carving_run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "os/io_failure.h"

namespace {

// What the console and the candidate files were given, in one log in the order the run gave
// it; the step numbered fail_at (from 0) fails instead, as a full disk or a closed pipe would.
class Recorder final : public CandidateConsole, public CandidateStore {
 public:
  void Announce(PatchCandidate candidate) override {
    Step("line " + std::to_string(candidate.start) + " to " + std::to_string(candidate.end));
  }
  void WriteFile(const std::string& name, std::string_view bytes) override {
    Step("file " + name);
    files[name] = std::string(bytes);
  }

  std::size_t fail_at = std::numeric_limits<std::size_t>::max();
  std::function<void(const std::string& step)> on_step = [](const std::string&) {};
  std::vector<std::string> log;
  std::map<std::string, std::string> files;

 private:
  void Step(std::string what) {
    if (log.size() == fail_at) throw std::runtime_error(what);
    on_step(what);
    log.push_back(std::move(what));
  }
};

const std::string kImage = "xPATCHabEOFyEOF";

const std::vector<std::string> kAllSteps = {
    "line 2 to 9",
    "file in.bin.2to9.ips",
    "line 2 to 13",
    "file in.bin.2to13.ips",
};

void Carve(Recorder& recorder) {
  ImageSource source(kImage);
  CarveCandidates("in.bin", source, recorder, recorder);
}

TEST(CarveCandidates, AnnouncesEachCandidateThenWritesItsFile) {
  Recorder recorder;
  Carve(recorder);
  EXPECT_EQ(recorder.log, kAllSteps);
  EXPECT_EQ(recorder.files, (std::map<std::string, std::string>{
                                {"in.bin.2to9.ips", "PATCHabEOF"},
                                {"in.bin.2to13.ips", "PATCHabEOFyEOF"},
                            }));
}

TEST(CarveCandidates, WithoutCandidatesTouchesNeitherConsoleNorFiles) {
  for (const std::string image : {"", "EOF then PATCH", "PATCH only", "PATCEOF"}) {
    Recorder recorder;
    ImageSource source(image);
    CarveCandidates("in.bin", source, recorder, recorder);
    EXPECT_TRUE(recorder.log.empty()) << image;
    EXPECT_TRUE(recorder.files.empty()) << image;
  }
}

// A failed line or file ends the run at once: the files before it are whole, nothing after it
// is announced or written.
TEST(CarveCandidates, StopsAtTheFirstFailure) {
  const struct {
    std::size_t fail_at;
    std::map<std::string, std::string> files;
  } cases[] = {
      {0, {}},
      {1, {}},
      {2, {{"in.bin.2to9.ips", "PATCHabEOF"}}},
      {3, {{"in.bin.2to9.ips", "PATCHabEOF"}}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    recorder.fail_at = c.fail_at;
    EXPECT_THROW(Carve(recorder), std::runtime_error) << c.fail_at;
    EXPECT_EQ(recorder.log,
              std::vector<std::string>(kAllSteps.begin(), kAllSteps.begin() + c.fail_at))
        << c.fail_at;
    EXPECT_EQ(recorder.files, c.files) << c.fail_at;
  }
}

// The input rewritten in place under the run, at either end of a candidate, before its file is
// written or while it is: the check on that side of the write ends the run as a failed read.
TEST(CarveCandidates, InputChangedUnderTheRunIsAFailedRead) {
  const struct {
    const char* changed_at_step;
    std::size_t changed_byte;  // of kImage: the "P" of "PATCH" or the "F" of the first "EOF"
    std::vector<std::string> log;
  } cases[] = {
      {"line 2 to 9", 1, {"line 2 to 9"}},
      {"line 2 to 9", 10, {"line 2 to 9"}},
      {"file in.bin.2to9.ips", 1, {"line 2 to 9", "file in.bin.2to9.ips"}},
      {"file in.bin.2to9.ips", 10, {"line 2 to 9", "file in.bin.2to9.ips"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.changed_at_step) + ", byte " + std::to_string(c.changed_byte));
    std::string image = kImage;
    ImageSource source(image);
    Recorder recorder;
    recorder.on_step = [&](const std::string& step) {
      if (step == c.changed_at_step) image[c.changed_byte] = '?';
    };
    try {
      CarveCandidates("in.bin", source, recorder, recorder);
      ADD_FAILURE() << "the change went unnoticed";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.operation, FailedOperation::kRead);
    }
    EXPECT_EQ(recorder.log, c.log);
  }
}

}  // namespace
