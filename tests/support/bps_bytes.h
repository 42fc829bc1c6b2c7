// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_BPS_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_BPS_BYTES_H_

// A BPS encoder and applier of the tests' own, and builders of hand-made BPS files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "delta_bytes.h"
#include "reference_crc32.h"

inline std::string BpsHead(std::uint64_t source_size, std::uint64_t target_size,
                           std::string_view metadata = {}) {
  return "BPS1" + VarintBytes(source_size) + VarintBytes(target_size) +
         VarintBytes(metadata.size()) + std::string(metadata);
}

// A copy's relative offset as its number: the magnitude above the sign bit.
inline std::uint64_t RelativeNumber(std::int64_t relative) {
  return relative < 0 ? (static_cast<std::uint64_t>(-relative) << 1) | 1u
                      : static_cast<std::uint64_t>(relative) << 1;
}

inline std::string ActionWord(int kind, std::uint64_t length) {
  return VarintBytes(((length - 1) << 2) | static_cast<std::uint64_t>(kind));
}

inline std::string SourceRead(std::uint64_t length) { return ActionWord(0, length); }
inline std::string TargetRead(std::string_view bytes) {
  return ActionWord(1, bytes.size()) + std::string(bytes);
}
// Appended rather than added: GCC 12 takes the sum of two temporaries for an overlapping copy
// when the numbers are constants near 2^63 (-Wrestrict).
inline std::string CopyAction(int kind, std::uint64_t length, std::int64_t relative) {
  std::string action = ActionWord(kind, length);
  action += VarintBytes(RelativeNumber(relative));
  return action;
}
inline std::string SourceCopy(std::uint64_t length, std::int64_t relative) {
  return CopyAction(2, length, relative);
}
inline std::string TargetCopy(std::uint64_t length, std::int64_t relative) {
  return CopyAction(3, length, relative);
}

// Greedy, and for the tests' small files only: runs become target copies that run on into
// the bytes they write, bytes where the source has them at the same offset source reads,
// other matches source copies or target copies, and what is left target reads.
inline std::string EncodeBps(std::string_view source, std::string_view target) {
  constexpr std::size_t kShortest = 4;  // the shortest match worth an action
  constexpr std::size_t kTries = 8;     // the latest places of a 4-byte key tried
  std::string patch = BpsHead(source.size(), target.size());
  const auto key = [](std::string_view bytes, std::size_t at) {
    return std::string(bytes.substr(at, kShortest));
  };
  std::unordered_map<std::string, std::vector<std::size_t>> in_source, in_target;
  for (std::size_t at = 0; at + kShortest <= source.size(); ++at) {
    in_source[key(source, at)].push_back(at);
  }
  std::size_t source_cursor = 0, target_cursor = 0, indexed = 0;
  std::string literal;
  const auto flush = [&] {
    if (!literal.empty()) patch += TargetRead(literal);
    literal.clear();
  };
  // The longest match of target from output among places, from the latest; from its start.
  const auto longest = [&](std::string_view bytes, const std::vector<std::size_t>& places,
                           std::size_t output, std::size_t& from) {
    std::size_t best = 0;
    for (std::size_t tried = 0; tried < places.size() && tried < kTries; ++tried) {
      const std::size_t place = places[places.size() - 1 - tried];
      std::size_t length = 0;
      while (output + length < target.size() && place + length < bytes.size() &&
             bytes[place + length] == target[output + length]) {
        ++length;
      }
      if (length > best) {
        best = length;
        from = place;
      }
    }
    return best;
  };
  for (std::size_t output = 0; output < target.size();) {
    for (; indexed + kShortest <= output; ++indexed)
      in_target[key(target, indexed)].push_back(indexed);
    std::size_t run = 0;
    while (output > 0 && output + run < target.size() &&
           target[output + run] == target[output - 1]) {
      ++run;
    }
    std::size_t same = 0;
    while (output + same < target.size() && output + same < source.size() &&
           source[output + same] == target[output + same]) {
      ++same;
    }
    std::size_t source_from = 0, target_from = 0, source_match = 0, target_match = 0;
    if (output + kShortest <= target.size()) {
      const std::string here = key(target, output);
      if (const auto found = in_source.find(here); found != in_source.end()) {
        source_match = longest(source, found->second, output, source_from);
      }
      if (const auto found = in_target.find(here); found != in_target.end()) {
        target_match = longest(target, found->second, output, target_from);
      }
    }
    std::size_t length = 1;
    if (run >= kShortest) {
      flush();
      patch += TargetCopy(
          run, static_cast<std::int64_t>(output - 1) - static_cast<std::int64_t>(target_cursor));
      target_cursor = output - 1 + run;
      length = run;
    } else if (same >= kShortest) {
      flush();
      patch += SourceRead(same);
      length = same;
    } else if (source_match >= kShortest && source_match >= target_match) {
      flush();
      patch += SourceCopy(source_match, static_cast<std::int64_t>(source_from) -
                                            static_cast<std::int64_t>(source_cursor));
      source_cursor = source_from + source_match;
      length = source_match;
    } else if (target_match >= kShortest) {
      flush();
      patch += TargetCopy(target_match, static_cast<std::int64_t>(target_from) -
                                            static_cast<std::int64_t>(target_cursor));
      target_cursor = target_from + target_match;
      length = target_match;
    } else {
      literal += target[output];
    }
    output += length;
  }
  flush();
  return WithFooter(patch, ReferenceCrc32(source), ReferenceCrc32(target));
}

// What patch, made by EncodeBps or by hand and valid, makes of source.
inline std::string ApplyBps(std::string_view source, std::string_view patch) {
  std::size_t offset = 4;
  ReadVarintBytes(patch, offset);
  const auto target_size = static_cast<std::size_t>(ReadVarintBytes(patch, offset));
  offset += static_cast<std::size_t>(ReadVarintBytes(patch, offset));
  std::string target;
  std::size_t source_cursor = 0, target_cursor = 0;
  const auto move = [&](std::size_t& cursor) {
    const std::uint64_t number = ReadVarintBytes(patch, offset);
    const auto magnitude = static_cast<std::size_t>(number >> 1);
    cursor = (number & 1u) != 0 ? cursor - magnitude : cursor + magnitude;
  };
  while (target.size() < target_size) {
    const std::uint64_t word = ReadVarintBytes(patch, offset);
    const auto length = static_cast<std::size_t>(word >> 2) + 1;
    switch (word & 3u) {
      case 0:
        target += source.substr(target.size(), length);
        break;
      case 1:
        target += patch.substr(offset, length);
        offset += length;
        break;
      case 2:
        move(source_cursor);
        target += source.substr(source_cursor, length);
        source_cursor += length;
        break;
      default:
        move(target_cursor);
        // A byte at a time, as the copy may read what it writes.
        for (std::size_t i = 0; i < length; ++i) target += target[target_cursor++];
        break;
    }
  }
  return target;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_BPS_BYTES_H_
