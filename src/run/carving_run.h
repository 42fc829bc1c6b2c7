// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_CARVING_RUN_H_
#define PATCHSIEVE_RUN_CARVING_RUN_H_

// patchsieve's run: it ties the input, the scan, the console and the candidate files together,
// behind interfaces that the program implements over the system and tests in memory.

#include <string>

#include "carve/patch_candidate.h"
#include "run/input.h"
#include "run/output_store.h"
#include "run/progress_display.h"
#include "run/scratch_store.h"

// Where the run announces each candidate, before its file is written.
class CandidateConsole {
 public:
  virtual ~CandidateConsole() = default;
  virtual void Announce(PatchCandidate candidate) = 0;
};

// Announces every candidate of input and then writes it to its own file, named after path,
// in the pairing order; display shows the scan while it runs, and is stopped before the first
// line or the failure. A failure ends the run where it happens: every earlier file is
// complete, and nothing later is announced or written. A candidate's "PATCH" and "EOF" are
// checked before its file is opened, and again in the bytes that are written: an input that
// changed under the run is a failed read. The markers' positions past what the run holds in
// memory go to scratch: a failed write there ends the scan, before anything is announced.
void CarveCandidates(const std::string& path, Input& input, ProgressDisplay& display,
                     CandidateConsole& console, OutputStore& store, ScratchStore& scratch);

#endif  // PATCHSIEVE_RUN_CARVING_RUN_H_
