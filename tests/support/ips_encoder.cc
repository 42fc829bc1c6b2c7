// SPDX-License-Identifier: MIT
#include "ips_encoder.h"

#include <algorithm>
#include <stdexcept>

#include "big_endian_bytes.h"

namespace {

constexpr std::size_t kLongestData = 0xFFFF;  // a record's size and a run's count are 16 bits
constexpr std::size_t kRecordHead = 5;        // offset and size
constexpr std::size_t kRunLengthRecord = 8;   // offset, size 0, count and fill byte

// The first position from at on where target needs writing: it differs from source or lies
// past source's end. target.size() when there is none.
std::size_t NextChange(std::string_view source, std::string_view target, std::size_t at) {
  const std::size_t common = std::min(source.size(), target.size());
  if (at >= common) return std::min(at, target.size());
  return static_cast<std::size_t>(
      std::mismatch(target.begin() + static_cast<std::ptrdiff_t>(at),
                    target.begin() + static_cast<std::ptrdiff_t>(common),
                    source.begin() + static_cast<std::ptrdiff_t>(at))
          .first -
      target.begin());
}

// The end of the stretch of changes that begins at begin. Unchanged bytes between two changes
// go into the stretch when they are fewer than a new record's head would cost.
std::size_t StretchEnd(std::string_view source, std::string_view target, std::size_t begin) {
  std::size_t end = begin;
  while (end < target.size()) {
    std::size_t same = end;
    while (same < target.size() && (same >= source.size() || source[same] != target[same])) {
      ++same;
    }
    const std::size_t next = NextChange(source, target, same);
    if (next == target.size() || next - same >= kRecordHead) return same;
    end = next;
  }
  return end;
}

// Plain records that write target's bytes from begin to end, as many as their size allows.
void AppendData(std::string_view target, std::size_t begin, std::size_t end, std::string& patch) {
  while (begin < end) {
    // A record at kEofOffset would read as the terminator: start it a byte earlier, writing
    // that byte again as it is in the target.
    const std::size_t start = begin == kEofOffset ? begin - 1 : begin;
    const std::size_t size = std::min(end - start, kLongestData);
    patch += BigEndianBytes(start, 3);
    patch += BigEndianBytes(size, 2);
    patch.append(target.substr(start, size));
    begin = start + size;
  }
}

// Run-length records that write target's byte at begin up to end.
void AppendRun(std::string_view target, std::size_t begin, std::size_t end, std::string& patch) {
  while (begin < end) {
    if (begin == kEofOffset) {
      AppendData(target, begin, begin + 1, patch);
      ++begin;
      continue;
    }
    const std::size_t count = std::min(end - begin, kLongestData);
    patch += BigEndianBytes(begin, 3);
    patch += BigEndianBytes(0, 2);
    patch += BigEndianBytes(count, 2);
    patch.push_back(target[begin]);
    begin += count;
  }
}

// The records for one stretch of changes: plain records, with a run-length record for each
// run of one byte value that makes the patch shorter. The 8 bytes of a run-length record take
// the place of the run's bytes, and of a record head too when the run is all the stretch; with
// plain bytes on both sides it splits their record in two, which costs another head.
void AppendStretch(std::string_view target, std::size_t begin, std::size_t end,
                   std::string& patch) {
  std::size_t plain = begin;  // the first byte not yet written
  std::size_t at = begin;
  while (at < end) {
    std::size_t run_end = at + 1;
    while (run_end < end && target[run_end] == target[at]) ++run_end;
    std::size_t longest_plain = kRunLengthRecord - kRecordHead;
    if (at > plain) longest_plain += kRecordHead;
    if (run_end < end) longest_plain += kRecordHead;
    if (run_end - at > longest_plain) {
      // A run at kEofOffset leaves its first byte to the plain bytes before it, so that one
      // record, not two, starts at the byte before kEofOffset.
      const std::size_t run_begin = at == kEofOffset ? at + 1 : at;
      AppendData(target, plain, run_begin, patch);
      AppendRun(target, run_begin, run_end, patch);
      plain = run_end;
    }
    at = run_end;
  }
  AppendData(target, plain, end, patch);
}

}  // namespace

std::string EncodeIps(std::string_view source, std::string_view target) {
  if (target.size() > kLargestIpsTarget ||
      (target.size() == kLargestIpsTarget && source.size() > target.size())) {
    throw std::length_error("an IPS patch cannot describe a target of " +
                            std::to_string(target.size()) + " bytes");
  }
  std::string patch = "PATCH";
  std::size_t at = NextChange(source, target, 0);
  while (at < target.size()) {
    const std::size_t end = StretchEnd(source, target, at);
    AppendStretch(target, at, end, patch);
    at = NextChange(source, target, end);
  }
  patch += "EOF";
  if (target.size() < source.size()) patch += BigEndianBytes(target.size(), 3);
  return patch;
}
