// SPDX-License-Identifier: MIT
#include "run/find_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bps_bytes.h"
#include "ips32_bytes.h"
#include "ips_bytes.h"
#include "memory_bytes.h"
#include "memory_input.h"
#include "os/io_failure.h"
#include "recording_store.h"
#include "reference_sweep.h"
#include "runs_of_one_byte.h"
#include "ups_bytes.h"

namespace {

// The display and console of --find, recorded beside its files.
class Recorder final : public ProgressDisplay, public FindConsole, public RecordingStore {
 public:
  void Start(const ScanProgress&) override { log.emplace_back("progress"); }
  void Stop() noexcept override { log.emplace_back("progress stopped"); }
  void Found(const FoundPatch& patch) override {
    found.push_back(patch);
    if (!std::holds_alternative<FoundRecords>(patch.details)) {
      Step(std::string(patch.kind == FoundKind::kDamaged ? "damaged " : "found ") +
           std::to_string(patch.start) + ", " +
           std::to_string(RowOf(patch.format).units(patch.details)) + " units, " +
           std::to_string(patch.length) + " bytes");
      return;
    }
    const auto& records = std::get<FoundRecords>(patch.details);
    if (patch.kind == FoundKind::kDamaged) {
      Step("damaged " + std::to_string(patch.start) + ", " + std::to_string(records.records) +
           " records");
      return;
    }
    std::string line = (patch.kind == FoundKind::kDoubtful ? "doubtful " : "found ") +
                       std::to_string(patch.start) + " to " + std::to_string(records.terminator) +
                       ", " + std::to_string(records.records) + " records, " +
                       std::to_string(patch.length) + " bytes";
    if (records.going_back > 0) line += ", " + std::to_string(records.going_back) + " back";
    if (records.empty_runs > 0) line += ", " + std::to_string(records.empty_runs) + " empty";
    if (records.truncation_size) {
      line += ", truncation " + std::to_string(*records.truncation_size);
    }
    if (records.possible_truncation_size) {
      line += ", maybe truncation " + std::to_string(*records.possible_truncation_size);
    }
    if (patch.joins) {
      line += (patch.joins_doubtful ? ", joins walk " : ", joins ") + std::to_string(*patch.joins);
    }
    Step(line);
  }
  std::vector<FoundPatch> found;
  void Wrote(const FoundPatch&, const std::string& name) override { Step("wrote " + name); }
};

const std::string kPatch = Patch(Record(0x100, "ABC"));
// kPatch at 2, an empty patch at 23, and a near miss at 34.
const std::string kInput = "ab" + kPatch + "EOF.." + "PATCHEOF" + "xxx" + "PATCHzzEOF";

bool Find(const std::string& input, Recorder& recorder, bool write, bool all = false,
          std::size_t piece = kMaxInputRead) {
  MemoryInput memory(input, piece);
  FindOptions options;
  options.write = write;
  options.all = all;
  options.name_base = "in.bin";
  return FindPatches(memory, options, recorder, recorder, recorder);
}

TEST(FindPatches, ReportsEachPatchInOrderAndWritesItAfterItsLine) {
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, kMaxInputRead}) {
    Recorder recorder;
    EXPECT_TRUE(Find(kInput, recorder, true, false, piece));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{
                                "progress", "progress stopped",
                                "found 2 to 15, 1 records, 16 bytes, maybe truncation 4542278",
                                "file in.bin.3to16.ips", "wrote in.bin.3to16.ips",
                                "found 23 to 28, 0 records, 8 bytes, maybe truncation 7895160",
                                "file in.bin.24to29.ips", "wrote in.bin.24to29.ips"}))
        << "pieces of " << piece;
    EXPECT_EQ(recorder.files,
              (std::map<std::string, std::string>{{"in.bin.3to16.ips", kPatch},
                                                  {"in.bin.24to29.ips", "PATCHEOF"}}));
    EXPECT_EQ(recorder.finished.size(), 2u);
  }
  Recorder nothing;
  EXPECT_FALSE(Find("PATCHzzEOF PATCH", nothing, true));
  EXPECT_EQ(nothing.log, (std::vector<std::string>{"progress", "progress stopped"}));
}

// A failed line or file ends the run at once: the files before it are whole and finished,
// nothing after it is reported or written.
TEST(FindPatches, StopsAtTheFirstFailure) {
  for (std::size_t fail_at = 2; fail_at < 8; ++fail_at) {
    Recorder recorder;
    recorder.fail_at = fail_at;
    EXPECT_THROW(Find(kInput, recorder, true), std::runtime_error) << fail_at;
    EXPECT_EQ(recorder.log.size(), fail_at);
    // A file is finished before the run says it wrote it.
    std::vector<std::string> whole;
    if (fail_at >= 4) whole.push_back("in.bin.3to16.ips");
    if (fail_at >= 7) whole.push_back("in.bin.24to29.ips");
    EXPECT_EQ(recorder.finished, whole) << fail_at;
  }
}

// The input rewritten under the run once a patch's file is opened: its records no longer lead
// to its terminator, or its terminator is gone. The copy written is walked again, so the run
// ends with a failed read of the input and the file is not finished.
TEST(FindPatches, InputChangedWhileItsPatchIsWrittenIsAFailedRead) {
  const struct {
    const char* name;
    std::size_t byte;  // of kInput
    char value;
  } changes[] = {
      {"header", 2, 'p'}, {"record size", 11, 4}, {"terminator", 15, 'X'}, {"data kept", 12, 'Z'}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    std::string input = kInput;
    Recorder recorder;
    recorder.on_step = [&](const std::string& step) {
      if (step == "file in.bin.3to16.ips") input[change.byte] = change.value;
    };
    if (std::string(change.name) == "data kept") {
      // Bytes of a record's data are not what the walk reads: the patch is written as it is.
      EXPECT_TRUE(Find(input, recorder, true));
      EXPECT_EQ(recorder.files["in.bin.3to16.ips"][10], 'Z');
      continue;
    }
    try {
      Find(input, recorder, true);
      ADD_FAILURE() << "the change went unnoticed";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.operation, FailedOperation::kRead);
      EXPECT_EQ(failure.path, "in.bin");
    }
    EXPECT_TRUE(recorder.finished.empty());
    EXPECT_EQ(recorder.log.back(), "file in.bin.3to16.ips");
  }
}

// Walks that merged are reported only on request, each saying which patch it joins, and only
// then written.
TEST(FindPatches, MergedWalksOnlyWithAll) {
  const std::string input = "PATCH" + BigEndianBytes(0xF00000, 3) + BigEndianBytes(13, 2) +
                            "PATCH" + Record(0x10, "one") + Record(0x20, "two") + "EOF";
  Recorder some;
  EXPECT_TRUE(Find(input, some, true));
  EXPECT_EQ(some.log, (std::vector<std::string>{
                          "progress", "progress stopped", "found 10 to 31, 2 records, 24 bytes",
                          "file in.bin.11to32.ips", "wrote in.bin.11to32.ips"}));
  Recorder all;
  EXPECT_TRUE(Find(input, all, true, true));
  EXPECT_EQ(
      all.log,
      (std::vector<std::string>{
          "progress", "progress stopped", "found 0 to 31, 2 records, 34 bytes, 1 back, joins 10",
          "file in.bin.1to32.ips", "wrote in.bin.1to32.ips", "found 10 to 31, 2 records, 24 bytes",
          "file in.bin.11to32.ips", "wrote in.bin.11to32.ips"}));
  EXPECT_EQ(all.files["in.bin.1to32.ips"], input);
}

// Every line of --find --all is the walk from its own header, with what its records say of
// who wrote them, and every file written is that walk's bytes (and its truncation size, which
// must be the bytes after its terminator), on inputs of long runs of one byte where walks
// meet, pass one another and lie farther apart than any record reaches.
TEST(FindPatches, EveryWalkIsItsOwnHeadersToTheEnd) {
  std::mt19937 random(20261224);
  std::vector<std::string> inputs;
  for (const bool counts : {false, true}) {
    inputs.push_back(WalksEnteringOneRun(0, counts));
    inputs.push_back(WalksEnteringOneRun(std::size_t{1} << 17, counts) + "EOF");
  }
  for (int round = 0; round < 16; ++round) {
    inputs.push_back(RunsOfOneByte(random, kIpsRecords, 1000 + random() % 300000) +
                     RunsOfOneByte(random, kIps32Records, 1000 + random() % 100000));
  }
  std::size_t lines = 0;
  for (std::size_t round = 0; round < inputs.size(); ++round) {
    const std::string& input = inputs[round];
    std::vector<std::pair<ReferenceWalk, const RecordFormat*>> walks;
    for (const RecordFormat* format : {&kIpsRecords, &kIps32Records}) {
      for (const ReferenceWalk& walk :
           ReferenceSweep(*format, input, ReferenceHeaders(*format, input))) {
        walks.emplace_back(walk, format);
      }
    }
    std::sort(walks.begin(), walks.end(),
              [](const auto& a, const auto& b) { return a.first.header < b.first.header; });
    Recorder recorder;
    const std::size_t piece = round % 2 == 0 ? kMaxInputRead : 4096;
    const bool any = Find(input, recorder, true, true, piece);
    std::map<Offset, const FoundPatch*> by_start;
    for (const FoundPatch& patch : recorder.found) by_start[patch.start] = &patch;
    std::map<Offset, bool> doubtful;  // by the header reported for a terminator
    for (const auto& [walk, format] : walks) {
      if (!walk.joins) doubtful[walk.header] = NoPatcherWrites(walk.evidence);
    }
    std::vector<std::string> expected;
    std::vector<std::string> contents;
    bool patch_found = false;
    for (const auto& [walk, format] : walks) {
      std::uint64_t length = walk.terminator + format->terminator.size() - walk.header;
      const bool in_doubt = doubtful[walk.joins.value_or(walk.header)];
      patch_found = patch_found || !in_doubt;
      std::string line = std::string(in_doubt && !walk.joins ? "doubtful " : "found ") +
                         std::to_string(walk.header) + " to " + std::to_string(walk.terminator) +
                         ", " + std::to_string(walk.evidence.records) + " records, ";
      std::string truncation;
      const auto found = by_start.find(walk.header);
      if (found != by_start.end() && format == &kIpsRecords && !in_doubt) {
        const std::string after = input.substr(walk.terminator + 3, 3);
        const auto tail = [&after, round](std::uint32_t size) {
          EXPECT_EQ(after, BigEndianBytes(size, 3)) << round;
        };
        const auto& records = std::get<FoundRecords>(found->second->details);
        if (const auto size = records.truncation_size) {
          tail(*size);
          length += 3;
          truncation = ", truncation " + std::to_string(*size);
        }
        if (const auto size = records.possible_truncation_size) {
          tail(*size);
          truncation = ", maybe truncation " + std::to_string(*size);
        }
      }
      line += std::to_string(length) + " bytes";
      if (walk.evidence.going_back)
        line += ", " + std::to_string(walk.evidence.going_back) + " back";
      if (walk.evidence.empty_runs) {
        line += ", " + std::to_string(walk.evidence.empty_runs) + " empty";
      }
      line += truncation;
      if (walk.joins)
        line += (in_doubt ? ", joins walk " : ", joins ") + std::to_string(*walk.joins);
      expected.push_back(line);
      contents.push_back(input.substr(walk.header, length));
    }
    lines += expected.size();
    EXPECT_EQ(any, patch_found);
    std::vector<std::string> found;
    for (const std::string& step : recorder.log) {
      if (step.starts_with("found ") || step.starts_with("doubtful ")) found.push_back(step);
    }
    ASSERT_EQ(found, expected) << "round " << round;
    std::vector<std::string> written;
    for (const auto& [name, bytes] : recorder.files) written.push_back(bytes);
    std::sort(written.begin(), written.end());
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(written, contents) << "round " << round;
  }
  EXPECT_GT(lines, 200u);
}

// So many headers that the walks start while the scan goes on: the patches still come in
// ascending order, each once.
TEST(FindPatches, CrowdedHeadersComeInOrder) {
  std::string input;
  for (int i = 0; i < 1200000; ++i) input += "PATCHEOF";
  Recorder recorder;
  EXPECT_TRUE(Find(input, recorder, false, false, 1 << 20));
  ASSERT_EQ(recorder.log.size(), 1200002u);
  for (std::size_t i = 0; i < 1200000; i += 99991) {
    EXPECT_EQ(recorder.log[i + 2], "found " + std::to_string(8 * i) + " to " +
                                       std::to_string(8 * i + 5) +
                                       ", 0 records, 8 bytes, maybe truncation 5259604");
  }
}

// Patches of all four formats, made by the tests' encoders and planted among random bytes, are
// each found once, in order, and written whole under their own names.
// EBP metadata of a few members whose strings hold what ends a patch, an object or a string.
std::string RandomMetadata(std::mt19937& random) {
  const std::string values[] = {R"("EOF")",
                                R"("}")",
                                R"("say \"EOF}\"")",
                                R"("PATCH\u0045OF")",
                                "-12.5e3",
                                "[1, {\"a\": [true, null]}]",
                                "{}",
                                R"("\ud83d\ude00")"};
  std::string metadata = "{";
  for (std::size_t member = random() % 4; member > 0; --member) {
    if (metadata.size() > 1) metadata += random() % 2 == 0 ? "," : " ,\n ";
    metadata += "\"k" + std::to_string(member) + "\":" + values[random() % std::size(values)];
  }
  return metadata + "}";
}

TEST(FindPatches, EveryFormatPlantedIsFoundAndWrittenWhole) {
  std::mt19937 random(29);
  const auto bytes = [&](std::size_t size) {
    std::string made(size, '\0');
    for (char& byte : made) byte = static_cast<char>(random());
    return made;
  };
  std::mt19937 metadata_random(31);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string input;
    std::map<std::string, std::string> planted;
    std::vector<std::string> found;
    for (int piece = 0; piece < 12; ++piece) {
      input += bytes(random() % 200);
      const std::string source = bytes(1 + random() % 300);
      std::string target = source;
      for (std::size_t at = random() % 9; at < target.size(); at += 1 + random() % 40) {
        target[at] = static_cast<char>(random());
      }
      target += bytes(random() % 50);
      FoundPatch patch;
      std::string made;
      switch (random() % 4) {
        case 0: {
          patch.format = PatchFormat::kIps;
          made = Patch(Record(random() % 0x10000, target.substr(0, 1 + random() % 60)));
          FoundRecords records;
          records.terminator = input.size() + made.size() - 3;
          patch.details = records;
          // Every third an EBP patch, its metadata from a generator of its own.
          if (piece % 3 == 0) {
            patch.format = PatchFormat::kEbp;
            made += RandomMetadata(metadata_random);
          }
          break;
        }
        case 1:
          patch.format = PatchFormat::kIps32;
          made = Ips32Patch(Record32(static_cast<std::uint32_t>(random()), target));
          break;
        case 2:
          patch.format = PatchFormat::kUps;
          made = EncodeUps(source, target);
          break;
        default:
          patch.format = PatchFormat::kBps;
          made = EncodeBps(source, target);
          break;
      }
      patch.start = input.size();
      patch.length = made.size();
      const std::string name = FoundPatchFileName("in.bin", patch);
      planted[name] = made;
      found.push_back("wrote " + name);
      input += made;
    }
    input += bytes(random() % 100);
    for (std::size_t piece : {std::size_t{5}, kMaxInputRead}) {
      Recorder recorder;
      EXPECT_TRUE(Find(input, recorder, true, false, piece));
      EXPECT_EQ(recorder.files, planted) << "pieces of " << piece;
      std::vector<std::string> wrote;
      for (const std::string& step : recorder.log) {
        if (step.starts_with("wrote ")) wrote.push_back(step);
      }
      EXPECT_EQ(wrote, found) << "pieces of " << piece;
    }
  }
}

// Headers of both formats of records, terminators and records crowded together, with and
// without patches planted among them: swept on threads of their own, or as each piece is
// scanned, the walks give the lines of the sweeps done one after another after the scan, with
// all and without.
TEST(FindPatches, SweepsApartOrAsScannedGiveTheLinesOfSweepsInTurn) {
  std::mt19937 random(37);
  const std::string pieces[] = {"PATCH",    "IPS32", "EOF", "EEOF", std::string(5, '\0'),
                                "\x01\x02", "PPF30", "UPS1"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string input;
    for (int piece = 0; piece < 300; ++piece) {
      switch (random() % 4) {
        case 0:
          input += pieces[random() % std::size(pieces)];
          break;
        case 1:
          input += Patch(Record(random() % 0x10000, std::string(1 + random() % 9, 'x')));
          break;
        case 2:
          input += Ips32Patch(Record32(static_cast<std::uint32_t>(random()), "yz"));
          break;
        default:
          // A header, then records of random offsets that go back as often as not, and an end
          // now and then.
          input += random() % 2 == 0 ? "PATCH" : "";
          for (std::size_t left = random() % 20; left > 0; --left) {
            input += Record(random() % 0x1000000, std::string(1 + random() % 8, 'r'));
          }
          input += random() % 2 == 0 ? "EOF" : "";
          break;
      }
    }
    // A damaged patch to end: records without an end.
    input += "PATCH";
    for (std::uint32_t record = 0; record < 12 + random() % 9; ++record) {
      input += Record(16 * record, "damaged");
    }
    for (const bool all : {false, true}) {
      // As scanned, the walks wait at the last "EOF" scanned, or go on some way past it.
      enum Sweeps { kInTurn, kApart, kAsScanned, kAsScannedPastEof };
      std::vector<std::string> logs[4];
      for (const Sweeps sweeps : {kInTurn, kApart, kAsScanned, kAsScannedPastEof}) {
        MemoryInput memory(input, 7);
        FindOptions options;
        options.write = true;
        options.all = all;
        options.name_base = "in.bin";
        options.sweep_threads = sweeps == kApart ? 3 : 0;
        options.walks_as_scanned = sweeps == kAsScanned || sweeps == kAsScannedPastEof;
        options.walked_past_eof = sweeps == kAsScannedPastEof ? 40 : 0;
        Recorder recorder;
        FindPatches(memory, options, recorder, recorder, recorder);
        logs[sweeps] = recorder.log;
      }
      EXPECT_EQ(logs[kApart], logs[kInTurn]) << (all ? "apart, with all" : "apart");
      EXPECT_EQ(logs[kAsScanned], logs[kInTurn]) << (all ? "as scanned, with all" : "as scanned");
      EXPECT_EQ(logs[kAsScannedPastEof], logs[kInTurn])
          << (all ? "past EOF, with all" : "past EOF");
      EXPECT_GT(logs[kInTurn].size(), 4u);
    }
  }
}

// An input whose readers fail once they read past a point, as a file cut short under the run.
class FailingPastInput final : public Input {
 public:
  FailingPastInput(const std::string& bytes, std::uint64_t fails_past)
      : memory_(bytes, 7), bytes_(bytes), fails_past_(fails_past) {}
  const std::string& Name() const override { return memory_.Name(); }
  std::uint64_t Size() const override { return memory_.Size(); }
  std::unique_ptr<InputBytes> NewReader() override {
    return std::make_unique<Reader>(bytes_, fails_past_);
  }
  void ScanMarkers(ScanProgress& progress,
                   const std::function<void(MarkerIndex&& markers)>& take) override {
    memory_.ScanMarkers(progress, take);
  }
  void ScanHeaders(ScanProgress& progress,
                   const std::function<void(HeaderIndex&& headers)>& take) override {
    memory_.ScanHeaders(progress, take);
  }
  void Close() override {}

 private:
  class Reader final : public InputBytes {
   public:
    Reader(const std::string& bytes, std::uint64_t fails_past)
        : bytes_(bytes, kMinInputWindow), fails_past_(fails_past) {}
    std::uint64_t Size() const override { return bytes_.Size(); }
    std::size_t WindowSize() const override { return bytes_.WindowSize(); }
    std::string_view Read(std::uint64_t offset, std::size_t length) override {
      if (offset + length > fails_past_) RaiseIoFailure(FailedOperation::kRead, {}, "in.bin");
      return bytes_.Read(offset, length);
    }

   private:
    MemoryBytes bytes_;
    std::uint64_t fails_past_;
  };

  MemoryInput memory_;
  const std::string& bytes_;
  std::uint64_t fails_past_;
};

// A read that fails in a sweep on a thread of its own ends the run with that failure, as it
// does with the sweeps in turn.
TEST(FindPatches, SweepThatFailsToReadFailsTheRun) {
  std::string input;
  for (int i = 0; i < 100; ++i) input += "PATCH" + Record(16 * i, "abc") + "IPS32";
  input += std::string(1 << 18, 'x') + "EOF";
  for (const bool apart : {false, true}) {
    FailingPastInput failing(input, input.size() - 1000);
    FindOptions options;
    options.name_base = "in.bin";
    options.sweep_threads = apart ? 3 : 0;
    Recorder recorder;
    try {
      FindPatches(failing, options, recorder, recorder, recorder);
      ADD_FAILURE() << "the failed read went unnoticed";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.operation, FailedOperation::kRead);
      EXPECT_EQ(failure.path, "in.bin");
    }
  }
}

// A UPS or BPS patch is written only when the copy still holds the checksum it was found by.
TEST(FindPatches, ChecksummedPatchChangedWhileItIsWrittenIsAFailedRead) {
  for (const std::string& patch : {EncodeUps("source", "target"), EncodeBps("source", "target")}) {
    std::string input = "xy" + patch + "z";
    Recorder recorder;
    recorder.on_step = [&](const std::string& step) {
      if (step.starts_with("file ")) input[2 + patch.size() - 14] ^= 0x01;
    };
    try {
      Find(input, recorder, true);
      ADD_FAILURE() << "the change went unnoticed";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.operation, FailedOperation::kRead);
    }
    EXPECT_TRUE(recorder.finished.empty());
  }
}

}  // namespace
