// SPDX-License-Identifier: MIT
#include "run/carving_run.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "carve/candidate_files.h"
#include "carve/chunk_scan.h"
#include "carve/pairing.h"
#include "os/io_failure.h"

namespace {

// Keeps display going while the scan runs, and stops it however the scan ends.
class ShownScan {
 public:
  ShownScan(ProgressDisplay& display, const ScanProgress& progress) : display_(display) {
    display_.Start(progress);
  }
  ~ShownScan() { display_.Stop(); }
  ShownScan(const ShownScan&) = delete;
  ShownScan& operator=(const ShownScan&) = delete;

 private:
  ProgressDisplay& display_;
};

// A change to the input under the run shows in a candidate's "PATCH" or "EOF": what would be
// or was written is not what the scan found, so it counts as a failed read.
void CheckUnchanged(std::string_view piece, std::uint64_t offset, std::uint64_t length) {
  if (!MatchesCandidateEnds(piece, offset, length)) RaiseIoFailure(FailedOperation::kRead, {});
}

// Passes the pieces of a candidate's bytes on to sink, checking the bytes of its "PATCH" and
// "EOF" before and after the piece that holds them goes on. offset counts from the candidate's
// first byte.
class CheckedSink final : public ByteSink {
 public:
  CheckedSink(ByteSink* sink, std::uint64_t offset, std::uint64_t length)
      : sink_(sink), offset_(offset), length_(length) {}

  void Append(std::string_view piece) override {
    CheckUnchanged(piece, offset_, length_);
    if (sink_ != nullptr) {
      sink_->Append(piece);
      CheckUnchanged(piece, offset_, length_);
    }
    offset_ += piece.size();
  }

 private:
  ByteSink* sink_;  // null: only checked
  std::uint64_t offset_;
  const std::uint64_t length_;
};

// The input as the store sees it while it writes one candidate: the pieces it copies are
// checked on their way.
class CheckedSource final : public ByteSource {
 public:
  CheckedSource(ByteSource& input, PatchCandidate candidate)
      : input_(input),
        first_(static_cast<std::uint64_t>(candidate.start - 1)),
        length_(CandidateLength(candidate)) {}

  std::uint64_t Size() const override { return input_.Size(); }
  MarkerIndex ScanMarkers(ScanProgress& progress) override { return input_.ScanMarkers(progress); }
  void CopyBytes(std::uint64_t offset, std::uint64_t length, ByteSink& sink) override {
    CheckedSink checked(&sink, offset - first_, length_);
    input_.CopyBytes(offset, length, checked);
  }

  // Checks the candidate's ends as the input holds them now, before anything is written.
  void CheckEnds() {
    CheckedSink header(nullptr, 0, length_);
    input_.CopyBytes(first_, kPatchHeader.size(), header);
    const std::uint64_t trailer = length_ - kPatchTrailer.size();
    CheckedSink end(nullptr, trailer, length_);
    input_.CopyBytes(first_ + trailer, kPatchTrailer.size(), end);
  }

 private:
  ByteSource& input_;
  const std::uint64_t first_;
  const std::uint64_t length_;
};

}  // namespace

MarkerIndex ImageSource::ScanMarkers(ScanProgress& progress) {
  std::vector<ChunkMarkers> chunks;
  for (std::size_t offset = 0; offset < image_.size(); offset += piece_size_) {
    const std::size_t length = std::min(piece_size_, image_.size() - offset);
    const auto first = static_cast<Position>(offset) + 1;
    chunks.push_back({first, FindMarkersInChunk(image_.substr(offset), length, first)});
    progress.Advance(length);
  }
  return MergeChunkMarkers(std::move(chunks));
}

void ImageSource::CopyBytes(std::uint64_t offset, std::uint64_t length, ByteSink& sink) {
  std::string_view bytes =
      image_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  while (!bytes.empty()) {
    std::string_view piece = bytes.substr(0, std::min(bytes.size(), piece_size_));
    sink.Append(piece);
    bytes.remove_prefix(piece.size());
  }
}

void CopyCandidate(ByteSource& input, PatchCandidate candidate, ByteSink& sink) {
  input.CopyBytes(static_cast<std::uint64_t>(candidate.start - 1), CandidateLength(candidate),
                  sink);
}

void CarveCandidates(const std::string& path, ByteSource& input, ProgressDisplay& display,
                     CandidateConsole& console, CandidateStore& store) {
  ScanProgress progress(input.Size());
  MarkerIndex markers;
  {
    const ShownScan shown(display, progress);
    markers = input.ScanMarkers(progress);
  }
  ForEachCandidate(markers, [&](PatchCandidate candidate) {
    console.Announce(candidate);
    CheckedSource checked(input, candidate);
    checked.CheckEnds();
    store.WriteFile(CandidateFileName(path, candidate), checked, candidate);
  });
}
