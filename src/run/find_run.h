// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_FIND_RUN_H_
#define PATCHSIEVE_RUN_FIND_RUN_H_

// patchsieve-check --find: the patches inside one input, found by walking their records from
// every header, in one scan and one pass of walks, over bounded views of the input.

#include <cstdint>
#include <optional>
#include <string>

#include "carve/markers.h"
#include "carve/patch_candidate.h"
#include "ips/patch_footer.h"
#include "run/input.h"
#include "run/output_store.h"
#include "run/progress_display.h"

struct FoundPatch {
  PatchFormat format = PatchFormat::kIps;
  Offset start = 0;          // the header's first byte
  std::uint64_t length = 0;  // the patch's bytes, as they are written
  // IPS and IPS32: the terminator's offset.
  Offset terminator = 0;
  // IPS and IPS32: the records before the terminator; UPS: the hunks; BPS: the actions.
  std::uint64_t records = 0;
  // UPS and BPS: what the patch applies to and makes, and its checksums.
  std::uint64_t source_size = 0;
  std::uint64_t target_size = 0;
  PatchFooter footer;
  // A walk that merged with others before their terminator and is not the one reported for
  // it: the start of the one that is.
  std::optional<Offset> joins;

  bool operator==(const FoundPatch&) const = default;
};

struct FindOptions {
  bool write = false;
  // Every walk that reaches a terminator, the merged ones too (and with write, their files).
  bool all = false;
  // What the names of the files written start with.
  std::string name_base;
};

class FindConsole {
 public:
  virtual ~FindConsole() = default;
  // A patch found, before its file (if any) is written.
  virtual void Found(const FoundPatch& patch) = 0;
  // Its file, written whole.
  virtual void Wrote(const FoundPatch& patch, const std::string& name) = 0;
};

// The name a found patch is written under: name_base, then ".<start>to<end>" with positions
// counted from 1 (end is the terminator's for IPS, the patch's last byte for the others) and
// the format's extension: ".ips" for IPS and IPS32, ".ups", ".bps".
std::string FoundPatchFileName(const std::string& name_base, const FoundPatch& patch);

// The position users read for the end of a found patch: that of its terminator's first byte
// for IPS, as patchsieve counts it, and of its last byte for the others.
Offset FoundPatchEnd(const FoundPatch& patch);

// Reports every patch found in input in ascending order of start, and with options.write
// writes each to its own file: its bytes pass through a copy of the run's own in which they
// are walked again (IPS, IPS32) or their checksum taken again (UPS, BPS), so a patch whose
// input changed meanwhile is a failed read and its file is not kept. display shows the scan and the
// walks, and is stopped before the first line. A failure ends the run where it happens. Returns
// whether a patch was found.
bool FindPatches(Input& input, const FindOptions& options, ProgressDisplay& display,
                 FindConsole& console, OutputStore& store);

#endif  // PATCHSIEVE_RUN_FIND_RUN_H_
