// SPDX-License-Identifier: MIT
#include "run/disk_store.h"

namespace {

class FileSink final : public OutputSink {
 public:
  FileSink(const OutputFolder& folder, const std::string& name, const FileIdentity& input,
           OutputMode mode)
      : file_(folder, name, input, mode) {}
  void Append(std::string_view piece) override { file_.Write(piece); }
  void Finish() override { file_.Close(); }

 private:
  OutputFile file_;
};

}  // namespace

DiskStore::DiskStore(const FileIdentity& input, OutputMode mode, std::string name_base,
                     std::optional<std::string> made_folder)
    : input_(input),
      mode_(mode),
      name_base_(std::move(name_base)),
      made_folder_(std::move(made_folder)) {
  if (!made_folder_) folder_ = std::make_unique<OutputFolder>(name_base_);
}

DiskStore::DiskStore(const FileIdentity& input, OutputMode mode,
                     std::unique_ptr<OutputFolder> folder)
    : input_(input), mode_(mode), folder_(std::move(folder)) {}

std::unique_ptr<OutputSink> DiskStore::Create(const std::string& name) {
  if (!folder_) {
    MakeDirectories(*made_folder_);
    folder_ = std::make_unique<OutputFolder>(name_base_);
  }
  if (mode_ == OutputMode::kReplace && !swept_) {
    folder_->RemoveStaleParts(name);
    swept_ = true;
  }
  return std::make_unique<FileSink>(*folder_, name, input_, mode_);
}
