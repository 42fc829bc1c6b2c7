#ifndef PATCHSIEVE_RUN_DISK_CANDIDATE_STORE_H_
#define PATCHSIEVE_RUN_DISK_CANDIDATE_STORE_H_

#include <string>
#include <string_view>

#include "run/carving_run.h"

// Candidate files written through the OS layer.
class DiskCandidateStore final : public CandidateStore {
 public:
  void WriteFile(const std::string& name, std::string_view bytes) override;
};

#endif  // PATCHSIEVE_RUN_DISK_CANDIDATE_STORE_H_
