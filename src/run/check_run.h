// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_CHECK_RUN_H_
#define PATCHSIEVE_RUN_CHECK_RUN_H_

// patchsieve-check's check of files: each read whole as a patch, one after another.

#include <string>
#include <vector>

#include "formats/format_table.h"
#include "os/io_failure.h"
#include "run/input.h"

// A file read as a patch of the format its header names; as IPS when no header names any
// format, whose check then says so.
struct FileCheck {
  PatchFormat format = PatchFormat::kIps;
  FileDetails details;  // the check of its format

  bool IsPatch() const { return CheckSaysPatch(details); }
};

// What became of one file.
struct CheckOutcome {
  enum class Kind { kChecked, kDirectory, kUnreadable };
  Kind kind = Kind::kChecked;
  FileCheck check;    // kChecked
  IoFailure failure;  // kUnreadable: why it could not be read

  bool IsPatch() const { return kind == Kind::kChecked && check.IsPatch(); }
};

// Reads the file at path as a patch of the format its header names. A file that cannot be
// read is an outcome like any other: its failure is returned, not raised.
CheckOutcome CheckFile(InputFiles& files, const std::string& path);

class CheckConsole {
 public:
  virtual ~CheckConsole() = default;
  virtual void Report(const std::string& path, const CheckOutcome& outcome) = 0;
};

// What the files checked came to together.
struct CheckTally {
  bool any_unreadable = false;  // a file could not be read, or is a folder
  bool any_not_a_patch = false;

  bool operator==(const CheckTally&) const = default;
};

// Checks every file in the order given and reports each outcome.
CheckTally CheckFiles(const std::vector<std::string>& paths, InputFiles& files,
                      CheckConsole& console);

#endif  // PATCHSIEVE_RUN_CHECK_RUN_H_
