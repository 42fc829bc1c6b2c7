// SPDX-License-Identifier: MIT
#include "run/disk_scratch_store.h"

#include "os/system.h"

namespace {

class DiskScratch final : public ScratchSpace {
 public:
  void Append(std::string_view bytes) override { file_.Append(bytes); }
  void ReadAt(std::uint64_t offset, char* data, std::size_t size) const override {
    file_.ReadAt(offset, data, size);
  }

 private:
  ScratchFile file_;
};

}  // namespace

std::unique_ptr<ScratchSpace> DiskScratchStore::Create() { return std::make_unique<DiskScratch>(); }
