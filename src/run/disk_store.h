// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_DISK_STORE_H_
#define PATCHSIEVE_RUN_DISK_STORE_H_

#include <memory>
#include <optional>
#include <string>

#include "os/system.h"
#include "run/output_store.h"

// Files written through the OS layer, never into the input itself. folder, when given, is
// made (with its parents) before the first file is.
class DiskStore final : public OutputStore {
 public:
  DiskStore(const FileIdentity& input, OutputMode mode, std::optional<std::string> folder = {})
      : input_(input), mode_(mode), folder_(std::move(folder)) {}
  std::unique_ptr<OutputSink> Create(const std::string& name) override;

 private:
  FileIdentity input_;
  OutputMode mode_;
  std::optional<std::string> folder_;
};

#endif  // PATCHSIEVE_RUN_DISK_STORE_H_
