// SPDX-License-Identifier: MIT
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "cli/failure_report.h"
#include "cli/messages.h"
#include "cli/progress_line.h"
#include "os/exit_status.h"
#include "os/io_failure.h"
#include "os/system.h"
#include "run/carving_run.h"
#include "run/disk_scratch_store.h"
#include "run/disk_store.h"
#include "run/file_input.h"

namespace {

int Run(int argc, char** argv) {
  PrintBanner();
  if (argc < 2) {
    PrintUsage();
    return kExitSuccess;
  }
  const std::string path = argv[1];
  if (!IsExistingFile(path)) {
    PrintNotFound(path);
    return kExitNotFound;
  }
  PrintProcessedFile(path);
  // Candidates go beside the input, into the folder it was found in: the folder is opened
  // first, and the input in it.
  auto folder = std::make_unique<OutputFolder>(path, FolderOf::kInput);
  FileInput input(*folder, path, InputAccess::kMapped, UsableProcessors());
  ProgressLine progress;
  ConsoleCandidateLines console;
  DiskStore store(input.Identity(), OutputMode::kInPlace, std::move(folder));
  DiskScratchStore scratch;
  // The input's one handle stays open while candidates are copied from it.
  CarveCandidates(path, input, progress, console, store, scratch);
  input.Close();
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess(ReportFailureAndExit);
  try {
    return Run(argc, argv);
  } catch (const IoFailure& failure) {
    return ReportFailure(failure);
  } catch (const std::bad_alloc&) {
    return ReportFailure(MakeOutOfMemory(0));
  }
}
