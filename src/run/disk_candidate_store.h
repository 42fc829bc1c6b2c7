#ifndef PATCHSIEVE_RUN_DISK_CANDIDATE_STORE_H_
#define PATCHSIEVE_RUN_DISK_CANDIDATE_STORE_H_

#include <string>
#include <string_view>

#include "os/system.h"
#include "run/carving_run.h"

// Candidate files written through the OS layer, never into the input itself.
class DiskCandidateStore final : public CandidateStore {
 public:
  explicit DiskCandidateStore(const FileIdentity& input) : input_(input) {}
  void WriteFile(const std::string& name, std::string_view bytes) override;

 private:
  FileIdentity input_;
};

#endif  // PATCHSIEVE_RUN_DISK_CANDIDATE_STORE_H_
