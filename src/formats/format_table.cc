// SPDX-License-Identifier: MIT
#include "formats/format_table.h"

// Judges a file by whichever check the variant holds: its own kPatch verdict, and EBP for an
// EbpCheck.
bool CheckSaysPatch(const FileDetails& details) {
  return std::visit(
      [](const auto& check) { return check.verdict == decltype(check.verdict)::kPatch; }, details);
}

PatchFormat FormatChecked(PatchFormat opened, const FileDetails& details) {
  return std::holds_alternative<EbpCheck>(details) ? PatchFormat::kEbp : opened;
}
