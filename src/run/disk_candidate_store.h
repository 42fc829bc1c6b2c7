#ifndef PATCHSIEVE_RUN_DISK_CANDIDATE_STORE_H_
#define PATCHSIEVE_RUN_DISK_CANDIDATE_STORE_H_

#include <string>

#include "run/carving_run.h"

// Candidate files written through the OS layer, piece by piece as the input hands them over.
class DiskCandidateStore final : public CandidateStore {
 public:
  void WriteFile(const std::string& name, ByteSource& input, PatchCandidate candidate) override;
};

#endif  // PATCHSIEVE_RUN_DISK_CANDIDATE_STORE_H_
