// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_RECORD_BREACH_H_
#define PATCHSIEVE_FORMATS_RECORD_BREACH_H_

// What one record says against its walk being a patcher's (see walk_evidence.h), the rule every
// walker counts by, and the way through a run of run-length records by that rule a word at a
// time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/record_format.h"
#include "formats/walk_evidence.h"

// A run-length record with a count of 0.
inline bool EmptyRun(const RecordStep& step) { return step.run_length && step.written == 0; }

// Whether a record at offset goes back from the one before it, at before.
constexpr bool GoesBelow(std::uint64_t before, std::uint64_t offset) { return offset < before; }

// Whether the record that starts at next, after a record at offset, goes back; next holds at
// least the offset's bytes.
inline bool NextGoesBack(const RecordFormat& format, std::uint32_t offset, const char* next) {
  return !TerminatorAt(format, next) && GoesBelow(offset, BigEndianAt(next, format.offset_bytes));
}

// What the record decoded as step from bytes, of which left are there, adds to its walk. The
// record after it going back counts here, a record early: walks that meet at that record each
// count it against the record they came from.
[[gnu::always_inline]] inline WalkEvidence RecordEvidence(const RecordFormat& format,
                                                          const char* bytes, std::size_t left,
                                                          const RecordStep& step) {
  WalkEvidence read{1, 0, EmptyRun(step) ? 1u : 0u,
                    std::uint64_t{step.target_offset} + step.written};
  if (left >= step.length + format.offset_bytes &&
      NextGoesBack(format, step.target_offset, bytes + step.length)) {
    read.going_back = 1;
  }
  return read;
}

// A run-length record read as one big-endian 8-byte word from its start: the offset, the size
// of 0, the count, and in IPS the fill byte.
template <const RecordFormat& kFormat>
struct RunWord {
  static_assert(kFormat.RunLengthBytes() >= 8, "the word must lie inside its record");
  static constexpr unsigned kOffsetShift = 64 - 8 * kFormat.offset_bytes;
  static constexpr std::uint64_t kSizeBits = std::uint64_t{0xFFFF} << (kOffsetShift - 16);
  static constexpr unsigned kCountShift = kOffsetShift - 32;
  static constexpr std::uint64_t kTerminator =
      BigEndianAt(kFormat.terminator.data(), kFormat.offset_bytes);

  // The count bytes of bytes (up to 8) at the top of the word, the rest 0.
  static std::uint64_t Load(const char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, count);
    return __builtin_bswap64(word);
  }
};

// Steps through the run-length records from bytes, of which left are there, at most most of
// them, up to the first that is not one; adds what they say to read, as RecordEvidence counts
// it, and returns how many. Each record is one word of shifts in place of a decode.
template <const RecordFormat& kFormat>
std::size_t WordRun(const char* bytes, std::size_t left, std::size_t most, WalkEvidence& read) {
  using Word = RunWord<kFormat>;
  constexpr std::size_t kStride = kFormat.RunLengthBytes();
  const std::size_t whole = std::min(most, left / kStride);
  std::size_t records = 0;
  std::uint64_t empty = 0;
  std::uint64_t back = 0;
  std::uint64_t written_end = 0;
  std::uint64_t word = whole > 0 ? Word::Load(bytes, 8) : 0;
  for (; records < whole; ++records) {
    const std::uint64_t offset = word >> Word::kOffsetShift;
    if ((word & Word::kSizeBits) != 0 || offset == Word::kTerminator) break;
    const std::uint64_t count = (word >> Word::kCountShift) & 0xFFFFu;
    empty += count == 0 ? 1 : 0;
    written_end = std::max(written_end, offset + count);
    const std::size_t next = (records + 1) * kStride;
    if (left >= next + kFormat.offset_bytes) {
      // A load of a fixed 8 bytes is one instruction; only the last record's may be short.
      word = left - next >= 8 ? Word::Load(bytes + next, 8) : Word::Load(bytes + next, left - next);
      const std::uint64_t next_offset = word >> Word::kOffsetShift;
      back += next_offset != Word::kTerminator && GoesBelow(offset, next_offset) ? 1 : 0;
    }
  }
  read += WalkEvidence{records, back, empty, written_end};
  return records;
}

// Steps through the records that carry their data (a size other than 0) from bytes, of which
// left are there, while they start before before and the bytes hold each whole with a word
// after it; adds what they say to read, as RecordEvidence counts it, and returns how far they
// reach. Each record is one word of shifts in place of a decode: a patch's records follow one
// another like this for megabytes.
template <const RecordFormat& kFormat>
std::size_t DataRun(const char* bytes, std::size_t left, std::size_t before, WalkEvidence& read) {
  using Word = RunWord<kFormat>;
  constexpr unsigned kSizeShift = Word::kOffsetShift - 16;
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  if (left < kWord) return 0;
  std::size_t at = 0;
  std::uint64_t records = 0;
  std::uint64_t back = 0;
  std::uint64_t written_end = 0;
  std::uint64_t word = Word::Load(bytes, kWord);
  while (at < before) {
    const std::uint64_t offset = word >> Word::kOffsetShift;
    const std::uint64_t size = (word & Word::kSizeBits) >> kSizeShift;
    if (size == 0 || offset == Word::kTerminator) break;
    const std::size_t next = at + kFormat.HeadBytes() + size;
    if (next > left - kWord) break;
    word = Word::Load(bytes + next, kWord);
    const std::uint64_t next_offset = word >> Word::kOffsetShift;
    back += next_offset != Word::kTerminator && GoesBelow(offset, next_offset) ? 1 : 0;
    written_end = std::max(written_end, offset + size);
    ++records;
    at = next;
  }
  read += WalkEvidence{records, back, 0, written_end};
  return at;
}

#endif  // PATCHSIEVE_FORMATS_RECORD_BREACH_H_
