// SPDX-License-Identifier: MIT
#include "run/disk_candidate_store.h"

#include "os/system.h"

namespace {

class FileSink final : public ByteSink {
 public:
  explicit FileSink(const OutputFile& file) : file_(file) {}
  void Append(std::string_view piece) override { file_.Write(piece); }

 private:
  const OutputFile& file_;
};

}  // namespace

void DiskCandidateStore::WriteFile(const std::string& name, ByteSource& input,
                                   PatchCandidate candidate) {
  OutputFile file(name, input_);
  FileSink sink(file);
  CopyCandidate(input, candidate, sink);
  file.Close();
}
