// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_PAIRINGS_RUN_H_
#define PATCHSIEVE_RUN_PAIRINGS_RUN_H_

// The dry run of patchsieve: what carving input would write, in the time of one scan and in
// bounded memory, writing nothing.

#include "carve/pairing_tally.h"
#include "run/input.h"
#include "run/progress_display.h"

// The pairings patchsieve would write for input and their bytes; display shows the scan
// while it runs, and is stopped when it ends or fails.
PairingTally CountPairings(Input& input, ProgressDisplay& display);

#endif  // PATCHSIEVE_RUN_PAIRINGS_RUN_H_
