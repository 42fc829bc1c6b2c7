// SPDX-License-Identifier: MIT
#include "formats/format_table.h"

namespace {

template <typename Check>
HeaderWalk HeaderWalkOf(const Check& walk) {
  HeaderWalk result;
  result.details = walk.details;
  if (const auto found = FoundIn(walk)) {
    result.end = found->end;
    result.details = found->details;
  } else {
    result.damage = walk;
  }
  return result;
}

std::uint64_t Units(const FoundRecords& found) { return found.records; }
std::uint64_t Units(const UpsDetails& details) { return details.hunks; }
std::uint64_t Units(const BpsDetails& details) { return details.AllActions(); }

}  // namespace

FileDetails CheckIpsFile(InputBytes& file, InputBytes& second) {
  return CheckRecords(kIpsRecords, file, second);
}

FileDetails CheckIps32File(InputBytes& file, InputBytes& second) {
  return CheckRecords(kIps32Records, file, second);
}

FileDetails CheckUpsFile(InputBytes& file, InputBytes&) { return CheckUps(file); }

FileDetails CheckBpsFile(InputBytes& file, InputBytes&) { return CheckBps(file); }

HeaderWalk WalkUpsHeader(InputBytes& input, Offset header) {
  return HeaderWalkOf(WalkUpsAt(input, header));
}

HeaderWalk WalkBpsHeader(InputBytes& input, Offset header) {
  return HeaderWalkOf(WalkBpsAt(input, header));
}

bool CheckSaysPatch(const FileDetails& details) {
  return std::visit(
      [](const auto& check) { return check.verdict == decltype(check.verdict)::kPatch; }, details);
}

std::uint64_t UnitsOf(const FoundDetails& details) {
  return std::visit([](const auto& found) { return Units(found); }, details);
}
