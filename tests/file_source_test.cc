// SPDX-License-Identifier: MIT
#include "run/file_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "carve/pairing.h"
#include "os/system.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A file of zero bytes (which hold no marker) with the given bytes planted at the given
// offsets; removed again with its folder.
class PlantedFile {
 public:
  PlantedFile(std::uint64_t size, const std::map<std::uint64_t, std::string>& planted) {
    folder_ = std::filesystem::temp_directory_path() /
              ("patchsieve-source-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(folder_);
    std::ofstream file(Path(), std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size - 1));
    file.put('\0');
    for (const auto& [offset, bytes] : planted) {
      file.seekp(static_cast<std::streamoff>(offset));
      file << bytes;
    }
  }
  ~PlantedFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  PlantedFile(const PlantedFile&) = delete;
  PlantedFile& operator=(const PlantedFile&) = delete;

  std::string Path() const { return (folder_ / "in.bin").string(); }

 private:
  std::filesystem::path folder_;
};

// Markers that straddle the ends of views and of the stretches threads take, and one that
// ends at the input's last byte, found once each on any number of threads.
TEST(FileSource, ThreadsFindEveryMarkerOnceInOrder) {
  const std::uint64_t size = 40 * kMiB + 3;
  std::map<std::uint64_t, std::string> planted;
  std::vector<Position> headers;
  std::vector<Position> trailers;
  // Every edge of 2 MiB is one of a view, at any number of threads; a marker starts 1 to 4
  // bytes before each, a "PATCH" and an "EOF" by turns.
  for (std::uint64_t edge = 2 * kMiB, turn = 0; edge < size - 8; edge += 2 * kMiB, ++turn) {
    if (turn % 2 == 0) {
      const std::uint64_t at = edge - 1 - turn / 2 % 4;
      planted[at] = "PATCH";
      headers.push_back(static_cast<Position>(at) + 1);
    } else {
      const std::uint64_t at = edge - 1 - turn / 2 % 2;
      planted[at] = "EOF";
      trailers.push_back(static_cast<Position>(at) + 1);
    }
  }
  planted[size - 3] = "EOF";
  trailers.push_back(static_cast<Position>(size - 3) + 1);
  PlantedFile file(size, planted);
  ViewedInput input(file.Path());
  ASSERT_EQ(input.Size(), size);
  for (unsigned processors : {1u, 2u, 3u, 16u}) {
    FileSource source(input, processors);
    ScanProgress progress(source.Size());
    const MarkerIndex index = source.ScanMarkers(progress);
    EXPECT_EQ(progress.Scanned(), size) << processors << " processors";
    EXPECT_EQ(index.patch_starts, headers) << processors << " processors";
    EXPECT_EQ(index.eof_starts, trailers) << processors << " processors";
  }
  input.Close();
}

class Collector final : public ByteSink {
 public:
  void Append(std::string_view piece) override {
    bytes += piece;
    ++pieces;
    largest = std::max(largest, piece.size());
  }
  std::string bytes;
  std::size_t pieces = 0;
  std::size_t largest = 0;
};

// A candidate longer than a view is copied in pieces of a view at most; candidates that
// share a view come out of it as they are, before and after a long one.
TEST(FileSource, CopiesCandidatesThroughBoundedViews) {
  const std::uint64_t header = kMiB - 2;
  const std::uint64_t trailer = 17 * kMiB + 5;
  PlantedFile file(20 * kMiB, {{header, "PATCH"}, {header + 9, "EOF"}, {trailer, "EOF"}});
  std::ifstream in(file.Path(), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ViewedInput input(file.Path());
  FileSource source(input, 4);
  std::vector<PatchCandidate> candidates;
  ScanProgress progress(source.Size());
  ForEachCandidate(source.ScanMarkers(progress),
                   [&](PatchCandidate c) { candidates.push_back(c); });
  ASSERT_EQ(candidates.size(), 2u);
  for (PatchCandidate candidate : {candidates[0], candidates[1], candidates[0]}) {
    Collector copy;
    CopyCandidate(source, candidate, copy);
    const auto length = static_cast<std::size_t>(candidate.end - candidate.start) + 3;
    EXPECT_EQ(copy.bytes, whole.substr(static_cast<std::size_t>(candidate.start - 1), length));
    EXPECT_LE(copy.largest, 8 * kMiB);
  }
  input.Close();
}

// One thread where the process may run on one processor, or the input is small; never more
// views at once than the bound allows, however many processors there are.
TEST(LayOutScan, BoundsThreadsAndViews) {
  EXPECT_EQ(LayOutScan(std::uint64_t{1} << 40, 1).threads, 1u);
  EXPECT_EQ(LayOutScan(16 * kMiB, 15).threads, 1u);
  EXPECT_EQ(LayOutScan(0, 15).threads, 1u);
  EXPECT_EQ(LayOutScan(1024 * kMiB, 2).threads, 2u);
  EXPECT_EQ(LayOutScan(1024 * kMiB, 15).threads, 15u);
  for (unsigned processors = 1; processors <= 1024; processors *= 2) {
    ScanLayout layout = LayOutScan(std::uint64_t{1} << 40, processors);
    EXPECT_LE(layout.threads * layout.chunk_size, kScanViewBudget) << processors;
    EXPECT_GE(layout.chunk_size, 2 * kMiB) << processors;
  }
}

}  // namespace
