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

#include "os/io_failure.h"
#include "reference_scan.h"

namespace {

// What the progress display, the console and the candidate files were given, in one log in
// the order the run gave it; the step numbered fail_at (from 0) fails instead, as a full disk
// or a closed pipe would.
class Recorder final : public ProgressDisplay, public CandidateConsole, public CandidateStore {
 public:
  void Start(const ScanProgress& progress) override {
    Step("progress of " + std::to_string(progress.total_bytes));
  }
  void Stop() noexcept override { log.emplace_back("progress stopped"); }
  void Announce(PatchCandidate candidate) override {
    Step("line " + std::to_string(candidate.start) + " to " + std::to_string(candidate.end));
  }
  void WriteFile(const std::string& name, ByteSource& input, PatchCandidate candidate) override {
    Step("file " + name);
    struct Pieces final : ByteSink {
      void Append(std::string_view piece) override { pieces.emplace_back(piece); }
      std::vector<std::string> pieces;
    } sink;
    CopyCandidate(input, candidate, sink);
    std::string& file = files[name];
    for (const std::string& piece : sink.pieces) file += piece;
    pieces[name] = std::move(sink.pieces);
  }

  std::size_t fail_at = std::numeric_limits<std::size_t>::max();
  std::function<void(const std::string& step)> on_step = [](const std::string&) {};
  std::vector<std::string> log;
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<std::string>> pieces;  // each file as it was handed over

 private:
  void Step(std::string what) {
    if (log.size() == fail_at) throw std::runtime_error(what);
    on_step(what);
    log.push_back(std::move(what));
  }
};

const std::string kImage = "xPATCHabEOFyEOF";

const std::vector<std::string> kAllSteps = {
    "progress of 15",       "progress stopped", "line 2 to 9",
    "file in.bin.2to9.ips", "line 2 to 13",     "file in.bin.2to13.ips",
};

void Carve(Recorder& recorder) {
  ImageSource source(kImage);
  CarveCandidates("in.bin", source, recorder, recorder, recorder);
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
    CarveCandidates("in.bin", source, recorder, recorder, recorder);
    EXPECT_EQ(recorder.log, (std::vector<std::string>{
                                "progress of " + std::to_string(image.size()),
                                "progress stopped",
                            }))
        << image;
    EXPECT_TRUE(recorder.files.empty()) << image;
  }
}

// Each candidate arrives in order in pieces of at most the source's piece size, the last one
// shorter where the size does not divide the candidate.
TEST(CarveCandidates, WritesEachFileFromPiecesInOrder) {
  const struct {
    std::size_t piece_size;
    std::vector<std::string> short_pieces;
    std::vector<std::string> long_pieces;
  } cases[] = {
      {1,
       {"P", "A", "T", "C", "H", "a", "b", "E", "O", "F"},
       {"P", "A", "T", "C", "H", "a", "b", "E", "O", "F", "y", "E", "O", "F"}},
      {4, {"PATC", "HabE", "OF"}, {"PATC", "HabE", "OFyE", "OF"}},
      {10, {"PATCHabEOF"}, {"PATCHabEOF", "yEOF"}},
      {100, {"PATCHabEOF"}, {"PATCHabEOFyEOF"}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    ImageSource source(kImage, c.piece_size);
    CarveCandidates("in.bin", source, recorder, recorder, recorder);
    EXPECT_EQ(recorder.log, kAllSteps) << c.piece_size;
    EXPECT_EQ(recorder.pieces["in.bin.2to9.ips"], c.short_pieces) << c.piece_size;
    EXPECT_EQ(recorder.pieces["in.bin.2to13.ips"], c.long_pieces) << c.piece_size;
  }
}

// A failed line or file ends the run at once: the files before it are whole, nothing after it
// is announced or written.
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
      {"line 2 to 9", 1, {kAllSteps.begin(), kAllSteps.begin() + 3}},
      {"line 2 to 9", 10, {kAllSteps.begin(), kAllSteps.begin() + 3}},
      {"file in.bin.2to9.ips", 1, {kAllSteps.begin(), kAllSteps.begin() + 4}},
      {"file in.bin.2to9.ips", 10, {kAllSteps.begin(), kAllSteps.begin() + 4}},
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
      CarveCandidates("in.bin", source, recorder, recorder, recorder);
      ADD_FAILURE() << "the change went unnoticed";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.operation, FailedOperation::kRead);
    }
    EXPECT_EQ(recorder.log, c.log);
  }
}

// An input that cannot be read to its end.
class FailingSource final : public ByteSource {
 public:
  std::uint64_t Size() const override { return 100; }
  MarkerIndex ScanMarkers(ScanProgress& progress) override {
    progress.Advance(40);
    throw std::runtime_error("read");
  }
  void CopyBytes(std::uint64_t, std::uint64_t, ByteSink&) override {}
};

// The display is stopped before the failure leaves the run, so nothing of it stands before
// the report.
TEST(CarveCandidates, FailedScanStopsTheProgressDisplay) {
  Recorder recorder;
  FailingSource source;
  EXPECT_THROW(CarveCandidates("in.bin", source, recorder, recorder, recorder), std::runtime_error);
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"progress of 100", "progress stopped"}));
}

// Scanned a piece at a time, the input gives the markers of a scan in one go: each marker
// across two pieces once, whatever the piece size. Progress ends at the input's size.
TEST(ImageSource, PiecesFindEveryMarkerOnce) {
  const std::string image = "PATCHEOFxPATCHPATCHEOFEOFyyPATCH.EOFPATC";
  for (std::size_t piece : {1, 2, 3, 4, 5, 6, 7, 8, 13, 39, 40, 41, 1000}) {
    ImageSource source(image, piece);
    ScanProgress progress(source.Size());
    const MarkerIndex markers = source.ScanMarkers(progress);
    EXPECT_EQ(markers.patch_starts, FindAllOccurrences(image, "PATCH")) << piece;
    EXPECT_EQ(markers.eof_starts, FindAllOccurrences(image, "EOF")) << piece;
    EXPECT_EQ(progress.Scanned(), image.size()) << piece;
  }
}

}  // namespace
