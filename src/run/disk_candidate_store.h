// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_DISK_CANDIDATE_STORE_H_
#define PATCHSIEVE_RUN_DISK_CANDIDATE_STORE_H_

#include <string>

#include "os/system.h"
#include "run/carving_run.h"

// Candidate files written through the OS layer, piece by piece as the input hands them over,
// never into the input itself.
class DiskCandidateStore final : public CandidateStore {
 public:
  explicit DiskCandidateStore(const FileIdentity& input) : input_(input) {}
  void WriteFile(const std::string& name, ByteSource& input, PatchCandidate candidate) override;

 private:
  FileIdentity input_;
};

#endif  // PATCHSIEVE_RUN_DISK_CANDIDATE_STORE_H_
