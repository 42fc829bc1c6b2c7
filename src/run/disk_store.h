// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_DISK_STORE_H_
#define PATCHSIEVE_RUN_DISK_STORE_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "os/system.h"
#include "run/output_store.h"

// Files written through the OS layer, never into the input itself, each under a name that
// starts with name_base, into the folder that name_base lies in (OutputFolder). That folder is
// opened at once, or, when it is to be made (made_folder, which name_base lies in), made with its
// parents and opened before the first file is; or it is the folder given, opened already. Before
// the first replacement (OutputMode::kReplace), what runs killed outright left of theirs in the
// folder is removed.
class DiskStore final : public OutputStore {
 public:
  DiskStore(const FileIdentity& input, OutputMode mode, std::string name_base,
            std::optional<std::string> made_folder = {});
  DiskStore(const FileIdentity& input, OutputMode mode, std::unique_ptr<OutputFolder> folder);
  std::unique_ptr<OutputSink> Create(const std::string& name) override;

 private:
  FileIdentity input_;
  OutputMode mode_;
  std::string name_base_;
  std::optional<std::string> made_folder_;
  std::unique_ptr<OutputFolder> folder_;
  bool swept_ = false;  // the folder's stale parts removed
};

#endif  // PATCHSIEVE_RUN_DISK_STORE_H_
