// SPDX-License-Identifier: MIT
#include "run/disk_store.h"

namespace {

class FileSink final : public OutputSink {
 public:
  FileSink(const std::string& name, const FileIdentity& input, OutputMode mode)
      : file_(name, input, mode) {}
  void Append(std::string_view piece) override { file_.Write(piece); }
  void Finish() override { file_.Close(); }

 private:
  OutputFile file_;
};

}  // namespace

std::unique_ptr<OutputSink> DiskStore::Create(const std::string& name) {
  if (folder_) {
    MakeDirectories(*folder_);
    folder_.reset();
  }
  return std::make_unique<FileSink>(name, input_, mode_);
}
