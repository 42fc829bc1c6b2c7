// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_FIND_RUN_H_
#define PATCHSIEVE_RUN_FIND_RUN_H_

// patchsieve-check --find: the patches inside one input, found by walking their records from
// every header, in one scan and one pass of walks, over bounded views of the input.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "carve/patch_candidate.h"
#include "formats/format_table.h"
#include "run/input.h"
#include "run/output_store.h"
#include "run/progress_display.h"

// What the walk from one header came to.
enum class FoundKind {
  kPatch,
  // IPS and IPS32, only with FindOptions::all: a walk to a terminator through records that
  // no patcher writes (see formats/walk_evidence.h).
  kDoubtful,
  // Only with FindOptions::all: a walk that is a patch but for its checksum, or stops before
  // it would be one; damage says why.
  kDamaged,
};

struct FoundPatch {
  FoundKind kind = FoundKind::kPatch;
  PatchFormat format = PatchFormat::kIps;
  Offset start = 0;          // the header's first byte
  std::uint64_t length = 0;  // the patch's bytes, as they are written
  // What its walk says of it, in its format's terms.
  FoundDetails details;
  // A walk that merged with others before their terminator and is not the one reported for
  // it: the start of the one that is, and whether that one is doubtful.
  std::optional<Offset> joins;
  bool joins_doubtful = false;
  // kDamaged: why it is no patch, each position counted in the input; held apart, as few
  // lines need it and many lines may wait to be reported.
  std::shared_ptr<const FoundDamage> damage;
  // Its file is written once the console has it.
  bool written = false;

  bool operator==(const FoundPatch&) const = default;
};

// The fewest records a walk from a header that reached no terminator must have, all of them
// what patchers write, for its header to be named a damaged patch: the walk from ordinary
// bytes that read "PATCH" goes back at most once in its first 12 records about once in
// 100,000 times.
inline constexpr std::uint64_t kLeastDamagedRecords = 12;

struct FindOptions {
  bool write = false;
  // Every walk that reaches a terminator, the merged and doubtful ones too (and with write,
  // their files), and every damaged patch.
  bool all = false;
  // IPS: the 3 bytes after "EOF" that could be a truncation size are taken as one.
  bool truncation = false;
  // What the names of the files written start with.
  std::string name_base;
  // Where the headers allow it, each format of records is swept apart from the run, its
  // headers split into parts on at most this many threads; with 0, on the run's thread in
  // turn. The lines are the same either way.
  unsigned sweep_threads = 1;
  // The walks go on through each stretch of the input as soon as it is scanned, while its
  // bytes are in the processor's caches: for a scan on the run's own thread, which has no
  // other thread to walk on. The lines are the same either way.
  bool walks_as_scanned = false;
  // Then the walks go at most this far past the last "EOF" scanned yet: far enough that the
  // bytes they read are still in the caches after a long stretch without one, near enough that
  // little is walked in vain past the last of all.
  std::uint64_t walked_past_eof = std::uint64_t{32} << 20;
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
