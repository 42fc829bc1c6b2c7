#include "run/disk_candidate_store.h"

#include "os/system.h"

void DiskCandidateStore::WriteFile(const std::string& name, std::string_view bytes) {
  WriteWholeFile(name, bytes, input_);
}
