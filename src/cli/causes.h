// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CLI_CAUSES_H_
#define PATCHSIEVE_CLI_CAUSES_H_

// The words both programs give a failure's cause, from one table.

#include <cstdint>

#include "os/io_failure.h"

struct CauseWords {
  std::uint32_t code;  // in the numbering of FailureCause
  // patchsieve's failure report: the message of an EInOutError, or null where the report
  // gives the cause by its number as an unknown run-time error.
  const char* report;
  // patchsieve-check's reason for a file it cannot read or write.
  const char* reason;
};

// The table's row for code, or null when it has none.
const CauseWords* FindCauseWords(std::uint32_t code);

#endif  // PATCHSIEVE_CLI_CAUSES_H_
