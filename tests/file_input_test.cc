// SPDX-License-Identifier: MIT
#include "run/file_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reference_scan.h"
#include "scratch_dir.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Scans input with both scans and checks that they find headers and trailers, in order, once
// each, and that the last "EOF" is the one at last_eof.
void ExpectBothScansFind(FileInput& input, const std::vector<Offset>& headers,
                         const std::vector<Offset>& trailers, Offset last_eof,
                         const std::string& what) {
  ScanProgress progress(input.Size());
  MarkerIndex index;
  input.ScanMarkers(progress, [&index](MarkerIndex&& chunk) {
    index.patch_starts.insert(index.patch_starts.end(), chunk.patch_starts.begin(),
                              chunk.patch_starts.end());
    index.eof_starts.insert(index.eof_starts.end(), chunk.eof_starts.begin(),
                            chunk.eof_starts.end());
  });
  EXPECT_EQ(progress.Done(), input.Size()) << what;
  EXPECT_EQ(index.patch_starts, headers) << what;
  EXPECT_EQ(index.eof_starts, trailers) << what;

  std::vector<Offset> found;
  std::optional<Offset> found_last_eof;
  Offset previous = 0;
  ScanProgress finding(input.Size(), true);
  input.ScanHeaders(finding, [&](HeaderIndex&& chunk) {
    for (const HeaderAt& header : HeadersOf(chunk.headers)) {
      EXPECT_GE(header.offset(), previous) << "stretches out of order";
      previous = header.offset();
      found.push_back(header.offset());
    }
    if (chunk.last_eof) found_last_eof = chunk.last_eof;
  });
  EXPECT_EQ(found, headers) << what;
  EXPECT_EQ(found_last_eof, last_eof) << what;
}

// Markers that straddle the ends of views and of the stretches threads take, and one that
// ends at the input's last byte, found once each on any number of threads, by both scans.
TEST(FileInput, ThreadsFindEveryMarkerOnceInOrder) {
  const std::uint64_t size = 40 * kMiB + 3;
  std::map<std::uint64_t, std::string> planted;
  std::vector<Offset> headers;
  std::vector<Offset> trailers;
  // Every edge of 2 MiB is one of a view, at any number of threads; a marker starts 1 to 4
  // bytes before each, a "PATCH" and an "EOF" by turns.
  for (std::uint64_t edge = 2 * kMiB, turn = 0; edge < size - 8; edge += 2 * kMiB, ++turn) {
    if (turn % 2 == 0) {
      const std::uint64_t at = edge - 1 - turn / 2 % 4;
      planted[at] = "PATCH";
      headers.push_back(at);
    } else {
      const std::uint64_t at = edge - 1 - turn / 2 % 2;
      planted[at] = "EOF";
      trailers.push_back(at);
    }
  }
  planted[size - 3] = "EOF";
  trailers.push_back(size - 3);
  ScratchDir dir;
  const std::string path = dir.WriteSparse("in.bin", size, planted);
  for (InputAccess access : {InputAccess::kMapped, InputAccess::kRead}) {
    for (unsigned processors : {1u, 2u, 3u, 16u}) {
      FileInput input(path, access, processors);
      ASSERT_EQ(input.Size(), size);
      ExpectBothScansFind(input, headers, trailers, size - 3,
                          std::to_string(processors) + " processors");
      input.Close();
    }
  }
}

// The scan's threads share one mapping of each GiB of a mapped input: markers that straddle
// the end of one, and a view that reads past it into the next, are found once each.
TEST(FileInput, MarkersAcrossTheEdgeOfASharedMappingAreFoundOnce) {
  const std::uint64_t edge = std::uint64_t{1} << 30;
  const std::uint64_t size = edge + 4 * kMiB;
  const std::map<std::uint64_t, std::string> planted = {{edge - 16 * kMiB - 1, "EOF"},
                                                        {edge - 16 * kMiB + 8, "PATCH"},
                                                        {edge - 2, "PATCH"},
                                                        {edge + 3, "EOF"},
                                                        {size - 3, "EOF"}};
  ScratchDir dir;
  const std::string path = dir.WriteSparse("in.bin", size, planted);
  for (unsigned processors : {1u, 3u, 15u}) {
    FileInput input(path, InputAccess::kMapped, processors);
    ExpectBothScansFind(input, {edge - 16 * kMiB + 8, edge - 2},
                        {edge - 16 * kMiB - 1, edge + 3, size - 3}, size - 3,
                        std::to_string(processors) + " processors");
    input.Close();
  }
}

// Readers hold a window each: reads at any offset, of any length up to the bound, give the
// file's bytes, with other readers reading elsewhere between them; readers made to go forward
// too, going back as well.
TEST(FileInput, ReadersReadEveryWindowExactly) {
  std::string bytes(std::size_t{9} << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  ScratchDir dir;
  const std::string path = dir.Write("pattern", bytes);
  for (const auto& [access, forward] : {std::pair{InputAccess::kMapped, false},
                                        {InputAccess::kMapped, true},
                                        {InputAccess::kRead, false},
                                        {InputAccess::kRead, true}}) {
    FileInput input(path, access, 2);
    const std::unique_ptr<InputBytes> one = forward ? input.NewForwardReader() : input.NewReader();
    const std::unique_ptr<InputBytes> two = forward ? input.NewForwardReader() : input.NewReader();
    const std::pair<std::uint64_t, std::size_t> reads[] = {{0, 16},
                                                           {5 << 20, kMaxInputRead},
                                                           {1, 1},
                                                           {bytes.size() - 3, 10},
                                                           {4 << 20, 100000},
                                                           {0, kMaxInputRead},
                                                           {bytes.size(), 5},
                                                           {(8 << 20) + 12345, kMaxInputRead}};
    for (const auto& [offset, length] : reads) {
      const std::string_view first = one->Read(offset, length);
      const std::string_view second = two->Read(bytes.size() - 1 - offset / 2, 64);
      EXPECT_EQ(first, std::string_view(bytes).substr(offset, length)) << offset;
      EXPECT_EQ(second, std::string_view(bytes).substr(bytes.size() - 1 - offset / 2, 64));
    }
    input.Close();
  }
}

// One thread where the process may run on one processor, or the input is small; never more
// views at once than the bound allows, however many processors there are.
TEST(LayOutScan, BoundsThreadsAndViews) {
  EXPECT_EQ(LayOutScan(std::uint64_t{1} << 40, 1).threads, 1u);
  EXPECT_EQ(LayOutScan(16 * kMiB, 15).threads, 1u);
  EXPECT_EQ(LayOutScan(0, 15).threads, 1u);
  EXPECT_EQ(LayOutScan(1024 * kMiB, 2).threads, 2u);
  EXPECT_EQ(LayOutScan(1024 * kMiB, 15).threads, 15u);
  EXPECT_EQ(LayOutScan(1024 * kMiB, 15, 512 * kMiB).threads, 2u);
  EXPECT_EQ(LayOutScan(1024 * kMiB, 15, 64 * kMiB).threads, 1u);
  for (unsigned processors = 1; processors <= 1024; processors *= 2) {
    ScanLayout layout = LayOutScan(std::uint64_t{1} << 40, processors);
    EXPECT_LE(layout.threads * layout.chunk_size, kScanViewBudget) << processors;
    EXPECT_GE(layout.chunk_size, 2 * kMiB) << processors;
  }
}

}  // namespace
