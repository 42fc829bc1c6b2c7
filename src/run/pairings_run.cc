// SPDX-License-Identifier: MIT
#include "run/pairings_run.h"

PairingTally CountPairings(Input& input, ProgressDisplay& display) {
  ScanProgress progress(input.Size());
  const ShownProgress shown(display, progress);
  PairingTally tally;
  input.ScanMarkers(progress, [&tally](MarkerIndex&& stretch) { tally.Add(stretch); });
  return tally;
}
