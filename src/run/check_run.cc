// SPDX-License-Identifier: MIT
#include "run/check_run.h"

#include <algorithm>
#include <memory>
#include <new>

#include "os/exit_status.h"

namespace {

// The format a file's first bytes name; IPS, whose check says "no header", where none does.
const RecordFormat& FormatOf(InputBytes& file) {
  const std::string_view head = file.Read(0, kIps32Header.size());
  return head.starts_with(kIps32Header) ? kIps32Records : kIpsRecords;
}

PatchCheck CheckInput(Input& input) {
  const std::unique_ptr<InputBytes> file = input.NewReader();
  const std::unique_ptr<InputBytes> headers = input.NewReader();
  const PatchCheck check = CheckRecords(FormatOf(*file), *file, *headers);
  input.Close();
  return check;
}

}  // namespace

CheckOutcome CheckFile(InputFiles& files, const std::string& path) {
  CheckOutcome outcome;
  if (files.IsDirectory(path)) {
    outcome.kind = CheckOutcome::Kind::kDirectory;
    return outcome;
  }
  try {
    const std::unique_ptr<Input> input = files.Open(path);
    outcome.check = CheckInput(*input);
  } catch (const IoFailure& failure) {
    outcome.kind = CheckOutcome::Kind::kUnreadable;
    outcome.failure = failure;
  } catch (const std::bad_alloc&) {
    outcome.kind = CheckOutcome::Kind::kUnreadable;
    outcome.failure = MakeOutOfMemory(0);
    outcome.failure.path = path;
  }
  return outcome;
}

int CheckFiles(const std::vector<std::string>& paths, InputFiles& files, CheckConsole& console) {
  int status = kExitAllPatches;
  for (const std::string& path : paths) {
    const CheckOutcome outcome = CheckFile(files, path);
    console.Report(path, outcome);
    if (outcome.kind != CheckOutcome::Kind::kChecked) {
      status = kExitTrouble;
    } else if (!outcome.IsPatch()) {
      status = std::max(status, kExitNotAllPatches);
    }
  }
  return status;
}
