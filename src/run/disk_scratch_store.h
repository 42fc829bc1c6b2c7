// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_DISK_SCRATCH_STORE_H_
#define PATCHSIEVE_RUN_DISK_SCRATCH_STORE_H_

#include <memory>

#include "run/scratch_store.h"

// Scratch spaces as the OS layer's scratch files, in the temporary folder: each file is made
// when its space is created, so a run that needs none touches the folder not at all.
class DiskScratchStore final : public ScratchStore {
 public:
  std::unique_ptr<ScratchSpace> Create() override;
};

#endif  // PATCHSIEVE_RUN_DISK_SCRATCH_STORE_H_
