// SPDX-License-Identifier: MIT
// Differential fuzzer for the carving core: the marker scans and the candidate pairing must
// agree, on any bytes at all, with the tests' reference scan and a plain pairing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "carve/candidate_files.h"
#include "carve/chunk_scan.h"
#include "carve/marker_scan.h"
#include "carve/pairing.h"
#include "carve/patch_candidate.h"
#include "formats/format_scan.h"
#include "formats/format_table.h"
#include "reference_scan.h"

namespace {

using Offsets = std::vector<Offset>;
using Candidates = std::vector<PatchCandidate>;

// Failing aborts the process, which libFuzzer records as a crash along with the input that caused
// it. Unlike assert, the check stays in a build with NDEBUG.
void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "carve_fuzzer: %s\n", what);
  std::abort();
}

// The finder's scan, whole and in chunks, against the reference.
void RequireSameHeaders(std::string_view image) {
  const std::vector<HeaderAt> expected = FindAllHeaders(image);
  const Offsets eofs = FindAllOccurrences(image, kIpsTerminator);
  // With no terminator the expected value is nullopt, so a scan that reports an EOF where there is
  // none fails just as one that misses the last.
  const std::optional<Offset> last_eof =
      eofs.empty() ? std::nullopt : std::optional<Offset>(eofs.back());
  for (ScanPath path : AvailableScanPaths()) {
    const HeaderIndex found = FindFormatHeadersOn(image, path);
    Require(HeadersOf(found.headers) == expected, "FindHeadersOn disagrees with the reference");
    Require(found.last_eof == last_eof, "FindHeadersOn misses the last EOF");
  }
  // From 1 to 256 bytes, taken from the second byte so that it varies apart from the first, which
  // sizes the marker chunks. A second byte of 4 cuts 12 bytes into 5, 5 and 2. The unsigned cast
  // keeps bytes from 0x80 up from turning negative.
  const std::size_t chunk_size = image.size() < 2 ? 1 : 1 + static_cast<unsigned char>(image[1]);
  std::vector<HeaderAt> chunked;
  std::optional<Offset> chunked_eof;
  for (std::size_t offset = 0; offset < image.size(); offset += chunk_size) {
    const std::size_t own = std::min(chunk_size, image.size() - offset);
    // The scan is given everything from offset on, not just the chunk, so that a header across a
    // seam can be seen whole; own marks how much of it is this chunk's, since a header reported by
    // two chunks would fail the comparison below.
    const HeaderIndex chunk = FindFormatHeadersInChunk(image.substr(offset), own, offset);
    chunk.headers.ForEach([&](HeaderAt header) { chunked.push_back(header); });
    // Chunks go by in rising order, so the last one with an EOF wins, and one without leaves the
    // earlier offset standing.
    if (chunk.last_eof) chunked_eof = chunk.last_eof;
  }
  Require(chunked == expected, "FindHeadersInChunk disagrees with the reference");
  Require(chunked_eof == last_eof, "FindHeadersInChunk misses the last EOF");
}

// Every pair with the header before the trailer, in header then trailer order.
Candidates ReferenceCandidates(const Offsets& headers, const Offsets& trailers) {
  // Headers 0 and 10 with trailers 5 and 20 give {0, 5}, {0, 20} and {10, 20}; 10 with 5 is left
  // out.
  Candidates candidates;
  for (Offset start : headers) {
    for (Offset end : trailers) {
      if (start < end) candidates.push_back({start, end});
    }
  }
  return candidates;
}

void RequireSameMarkers(const MarkerIndex& index, const Offsets& headers, const Offsets& trailers,
                        const char* scan) {
  if (index.patch_starts != headers || index.eof_starts != trailers) {
    std::fprintf(stderr, "carve_fuzzer: %s disagrees with the reference\n", scan);
    std::abort();
  }
}

void RequireWellFormedSlice(std::string_view image, PatchCandidate candidate) {
  const std::string_view slice = image.substr(candidate.start, CandidateLength(candidate));
  // end is the offset of the terminator's first byte, hence the 3 more: start 0 and end 5 make 8
  // bytes. substr cuts at the image's end, so a candidate reaching past it comes out short and
  // fails here.
  Require(slice.size() == candidate.end - candidate.start + 3,
          "candidate slice has the wrong length");
  Require(MatchesCandidateEnds(slice, 0, slice.size()), "candidate slice lacks PATCH or EOF");
}

// The image cut into chunks of one size, taken from its first byte, scanned each with its
// lookahead and merged.
MarkerIndex ScanInChunks(std::string_view image) {
  const std::size_t chunk_size = image.empty() ? 1 : 1 + static_cast<unsigned char>(image[0]);
  std::vector<ChunkMarkers> chunks;
  for (std::size_t offset = 0; offset < image.size(); offset += chunk_size) {
    const std::size_t own = std::min(chunk_size, image.size() - offset);
    // The lookahead lets a marker that starts in this chunk and ends in the next be matched; at
    // the image's end substr gives what is left.
    chunks.push_back(
        {offset, FindMarkersInChunk(image.substr(offset, own + kMarkerLookahead), own, offset)});
  }
  return MergeChunkMarkers(std::move(chunks));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  const Offsets headers = FindAllOccurrences(image, kIpsHeader);
  const Offsets trailers = FindAllOccurrences(image, kIpsTerminator);

  const MarkerIndex index = FindMarkers(image);
  RequireSameMarkers(index, headers, trailers, "FindMarkers");
  for (ScanPath path : AvailableScanPaths()) {
    RequireSameMarkers(FindMarkersOn(image, path), headers, trailers, "FindMarkersOn");
  }
  RequireSameMarkers(ScanInChunks(image), headers, trailers, "FindMarkersInChunk");
  RequireSameHeaders(image);

  Candidates candidates;
  ForEachCandidate(index, [&](PatchCandidate candidate) {
    RequireWellFormedSlice(image, candidate);
    candidates.push_back(candidate);
  });
  // Compared as sequences, so order and repeats count as well as the pairs themselves.
  Require(candidates == ReferenceCandidates(headers, trailers),
          "ForEachCandidate disagrees with the reference");
  return 0;
}
