// SPDX-License-Identifier: MIT
#include "run/carving_run.h"

#include <algorithm>
#include <vector>

#include "carve/candidate_files.h"
#include "carve/pairing.h"
#include "os/io_failure.h"
#include "run/checked_copy.h"
#include "run/position_list.h"

namespace {

// A change to the input under the run shows in a candidate's "PATCH" or "EOF": what would be
// or was written is not what the scan found, so it counts as a failed read.
void CheckUnchanged(const Input& input, std::string_view piece, std::uint64_t offset,
                    std::uint64_t length) {
  if (!MatchesCandidateEnds(piece, offset, length)) {
    RaiseIoFailure(FailedOperation::kRead, {}, input.Name());
  }
}

// Checks the candidate's ends as the input holds them now, before anything is written.
void CheckEnds(const Input& input, InputBytes& reader, PatchCandidate candidate) {
  const std::uint64_t length = CandidateLength(candidate);
  CheckUnchanged(input, reader.Read(candidate.start, kIpsHeader.size()), 0, length);
  const std::uint64_t trailer = length - kIpsTerminator.size();
  CheckUnchanged(input, reader.Read(candidate.start + trailer, kIpsTerminator.size()), trailer,
                 length);
}

// The markers that can be paired, as the scan hands them over in order: every "PATCH", and every
// "EOF" after the first "PATCH" (one before it pairs with nothing).
void Keep(const MarkerIndex& found, PositionList& headers, PositionList& trailers) {
  auto eof = found.eof_starts.begin();
  if (headers.empty()) {
    if (found.patch_starts.empty()) return;
    while (eof != found.eof_starts.end() && *eof < found.patch_starts.front()) ++eof;
  }
  for (Offset start : found.patch_starts) headers.push_back(start);
  for (; eof != found.eof_starts.end(); ++eof) trailers.push_back(*eof);
}

}  // namespace

void CarveCandidates(const std::string& path, Input& input, ProgressDisplay& display,
                     CandidateConsole& console, OutputStore& store, ScratchStore& scratch) {
  ScanProgress progress(input.Size());
  PositionList headers(scratch);
  PositionList trailers(scratch);
  {
    const ShownProgress shown(display, progress);
    input.ScanMarkers(progress, [&](MarkerIndex&& found) { Keep(found, headers, trailers); });
  }
  const std::unique_ptr<InputBytes> reader = input.NewReader();
  std::vector<char> copy;
  ForEachPairing(headers, trailers, [&](PatchCandidate candidate) {
    console.Announce(candidate);
    CheckEnds(input, *reader, candidate);
    const std::unique_ptr<OutputSink> sink = store.Create(CandidateFileName(path, candidate));
    // Only the pieces that hold its "PATCH" or "EOF" go through the run's own copy.
    const std::unique_ptr<CopyCheck> ends = CandidateEndsCheck(CandidateLength(candidate));
    CopyChecked(input, *reader, candidate.start, CandidateLength(candidate), *ends, copy, *sink);
    sink->Finish();
  });
}
