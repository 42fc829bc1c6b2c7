// SPDX-License-Identifier: MIT
#include "run/check_run.h"

#include <memory>
#include <new>

namespace {

// The format a file's first bytes name; IPS, whose check says "no header", where none does.
PatchFormat FormatOf(InputBytes& file) {
  return FormatByHeader(file.Read(0, kLongestHeader)).value_or(PatchFormat::kIps);
}

FileCheck CheckInput(Input& input) {
  const std::unique_ptr<InputBytes> file = input.NewReader();
  FileCheck check;
  check.format = FormatOf(*file);
  const std::unique_ptr<InputBytes> second = input.NewReader();
  check.details = RowOf(check.format).check(*file, *second);
  check.format = FormatChecked(check.format, check.details);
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

CheckTally CheckFiles(const std::vector<std::string>& paths, InputFiles& files,
                      CheckConsole& console) {
  CheckTally tally;
  for (const std::string& path : paths) {
    const CheckOutcome outcome = CheckFile(files, path);
    console.Report(path, outcome);
    if (outcome.kind != CheckOutcome::Kind::kChecked) {
      tally.any_unreadable = true;
    } else if (!outcome.IsPatch()) {
      tally.any_not_a_patch = true;
    }
  }
  return tally;
}
