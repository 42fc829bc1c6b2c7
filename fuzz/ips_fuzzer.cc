// SPDX-License-Identifier: MIT
// Differential fuzzer for the IPS record walker: the walks from every header, however they
// share their work, must agree with a plain walk of the bytes from each header, and the
// whole-file check must accept exactly the candidates the walks end at.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "carve/candidate_files.h"
#include "carve/marker_scan.h"
#include "carve/pairing.h"
#include "ips/patch_find.h"
#include "ips/record_walk.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "ips_fuzzer: %s\n", what);
  std::abort();
}

// The check of a file must say where it failed in terms that hold for its bytes.
void RequireConsistentCheck(std::string_view file, const PatchCheck& check) {
  Require(check.file_size == file.size(), "file size misreported");
  switch (check.verdict) {
    case PatchVerdict::kNoHeader:
      Require(!file.starts_with(kIpsHeader), "header missed");
      break;
    case PatchVerdict::kCutShort:
      Require(check.record > 5 && static_cast<std::uint64_t>(check.record) <= file.size() + 1,
              "cut-short record outside the file");
      Require(static_cast<std::uint64_t>(check.record) - 1 + check.needed > file.size(),
              "cut-short record fits the file");
      break;
    case PatchVerdict::kPatch:
    case PatchVerdict::kTrailingBytes: {
      const auto at = static_cast<std::size_t>(check.terminator - 1);
      Require(file.substr(at, 3) == kIpsTerminator, "terminator is not EOF");
      const std::size_t trailing = file.size() - at - 3;
      Require((check.verdict == PatchVerdict::kPatch) == (trailing == 0 || trailing == 3),
              "trailing bytes misjudged");
      Require(check.verdict == PatchVerdict::kPatch || check.trailing == trailing,
              "trailing bytes miscounted");
      Require(check.statistics.truncation_size.has_value() == (trailing == 3),
              "truncation size misjudged");
      break;
    }
  }
}

// The plain walk: the whole-file check of everything from the header on.
std::vector<FoundPatch> ReferenceWalks(std::string_view image,
                                       const std::vector<Position>& headers) {
  std::vector<FoundPatch> found;
  for (Position header : headers) {
    const std::string_view rest = image.substr(static_cast<std::size_t>(header - 1));
    const PatchCheck check = CheckPatch(rest);
    RequireConsistentCheck(rest, check);
    Require(check.verdict != PatchVerdict::kNoHeader, "header not seen at its own position");
    if (check.verdict == PatchVerdict::kPatch || check.verdict == PatchVerdict::kTrailingBytes) {
      found.push_back({{header, header - 1 + check.terminator}, check.statistics.records});
    }
  }
  return found;
}

// Each pairing's candidate is a patch with nothing after its terminator exactly when the walk
// from its header ends at its trailer; with a truncation size after it, exactly when the walk
// ends at the trailer 3 bytes before.
void RequireCandidatesAgree(std::string_view image, const MarkerIndex& markers,
                            const std::vector<FoundPatch>& found) {
  std::vector<Position> walk_end(image.size() + 1, 0);  // by header, the terminator it reaches
  for (const FoundPatch& patch : found) {
    walk_end[static_cast<std::size_t>(patch.span.start)] = patch.span.end;
  }
  ForEachCandidate(markers, [&](PatchCandidate candidate) {
    const std::string_view bytes = CandidateBytes(image, candidate);
    const PatchCheck check = CheckPatch(bytes);
    RequireConsistentCheck(bytes, check);
    const bool patch = check.verdict == PatchVerdict::kPatch;
    const bool truncated = check.statistics.truncation_size.has_value();
    const Position end = walk_end[static_cast<std::size_t>(candidate.start)];
    Require((patch && !truncated) == (end == candidate.end),
            "a candidate's check disagrees with the walk from its header");
    Require((patch && truncated) == (end == candidate.end - 3),
            "a candidate with a truncation size disagrees with the walk from its header");
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  RequireConsistentCheck(image, CheckPatch(image));

  const MarkerIndex markers = FindMarkers(image);
  const std::vector<FoundPatch> reference = ReferenceWalks(image, markers.patch_starts);
  Require(FindPatches(image, markers.patch_starts, FindMethod::kSparse) == reference,
          "the sparse walks disagree with the plain walks");
  Require(FindPatches(image, markers.patch_starts, FindMethod::kDense) == reference,
          "the dense walks disagree with the plain walks");
  Require(FindPatches(image, markers.patch_starts) == reference,
          "the chosen walks disagree with the plain walks");

  // Every pairing is checked whole; bounded, so that inputs dense with markers stay quick.
  if (markers.patch_starts.size() * markers.eof_starts.size() <= 4096) {
    RequireCandidatesAgree(image, markers, reference);
  }
  return 0;
}
