// SPDX-License-Identifier: MIT
#include "formats/sweep_parts.h"

#include <algorithm>
#include <utility>

#include "formats/walk_evidence.h"

namespace {

template <typename T>
std::vector<T> Joined(std::vector<std::vector<T>>&& parts) {
  std::size_t count = 0;
  for (const std::vector<T>& part : parts) count += part.size();
  std::vector<T> all;
  all.reserve(count);
  for (std::vector<T>& part : parts) std::move(part.begin(), part.end(), std::back_inserter(all));
  parts.clear();
  return all;
}

bool RanksFirst(const RecordWalk& a, const RecordWalk& b) {
  return Outranks(a.evidence, a.header, b.evidence, b.header);
}

// Adds what the parts settled at one terminator into into, as one sweep would have settled
// it: the walk the rule ranks first reported, every other merged where they are kept.
void Merge(SettledTerminator& into, SettledTerminator&& more, bool keep_merged) {
  if (RanksFirst(more.reported, into.reported)) std::swap(into.reported, more.reported);
  if (!keep_merged) return;
  // A merged walk's evidence does not tell what it writes, as the sweep keeps it.
  into.merged.push_back({more.reported.header, more.reported.evidence - WalkEvidence{}});
  std::move(more.merged.begin(), more.merged.end(), std::back_inserter(into.merged));
}

}  // namespace

std::vector<Offset> HeadersOfPart(const std::vector<Offset>& headers, std::size_t part,
                                  std::size_t parts) {
  std::vector<Offset> own;
  own.reserve(headers.size() / parts + 1);
  for (std::size_t at = part; at < headers.size(); at += parts) own.push_back(headers[at]);
  return own;
}

std::vector<SettledTerminator> CombinedSettlements(
    std::vector<std::vector<SettledTerminator>>&& parts, bool keep_merged) {
  std::vector<SettledTerminator> all = Joined(std::move(parts));
  std::stable_sort(all.begin(), all.end(),
                   [](const SettledTerminator& a, const SettledTerminator& b) {
                     return a.terminator < b.terminator;
                   });
  std::vector<SettledTerminator> combined;
  for (SettledTerminator& settled : all) {
    if (!combined.empty() && combined.back().terminator == settled.terminator) {
      Merge(combined.back(), std::move(settled), keep_merged);
      continue;
    }
    combined.push_back(std::move(settled));
  }
  for (SettledTerminator& settled : combined) {
    std::sort(settled.merged.begin(), settled.merged.end(),
              [](const RecordWalk& a, const RecordWalk& b) { return a.header < b.header; });
  }
  return combined;
}

std::vector<UnendedWalks> CombinedUnended(std::vector<std::vector<UnendedWalks>>&& parts) {
  std::vector<UnendedWalks> all = Joined(std::move(parts));
  std::stable_sort(all.begin(), all.end(),
                   [](const UnendedWalks& a, const UnendedWalks& b) { return a.end < b.end; });
  std::vector<UnendedWalks> combined;
  for (UnendedWalks& unended : all) {
    if (!combined.empty() && combined.back().end == unended.end) {
      if (RanksFirst(unended.ranked_first, combined.back().ranked_first)) {
        combined.back().ranked_first = unended.ranked_first;
      }
      continue;
    }
    combined.push_back(unended);
  }
  return combined;
}
