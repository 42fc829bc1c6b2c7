// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_APS_UNITS_H_
#define PATCHSIEVE_FORMATS_APS_UNITS_H_

// The layouts of APS headers, N64 records and GBA blocks (see aps_walk.h), and which of them
// a creator writes, for the walks and the check of a copy alike.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/aps_walk.h"

inline constexpr std::size_t kApsLongestHeader = 78;  // N64 type 1
inline constexpr std::size_t kApsRecordHead = 5;      // offset and length
inline constexpr std::size_t kApsRunRecord = 7;       // offset, 0, run byte and count
inline constexpr std::size_t kApsBlockHead = 8;       // offset and the two CRC-16s
inline constexpr std::uint64_t kApsBlockData = std::uint64_t{1} << 16;
inline constexpr std::uint64_t kApsBlockBytes = kApsBlockHead + kApsBlockData;

// How the header at the start of bytes reads as the variant's.
struct ApsHeaderRead {
  // kPatch, kNoHeader, kUnknownPatchType, kUnknownEncoding or kCutShort.
  ApsVerdict verdict = ApsVerdict::kNoHeader;
  std::size_t length = 0;  // the header's, as far as its bytes tell
  std::size_t at = 0;      // the byte of an unknown type or encoding
  unsigned byte = 0;       // and its value
};

// Reads the header's fields into details, which must be as they start. bytes: the first
// kApsLongestHeader bytes from the header on, or all there are.
ApsHeaderRead ReadApsHeader(ApsVariant variant, std::string_view bytes, ApsDetails& details);

// The length of the header whose fields details holds.
std::size_t ApsHeaderBytes(const ApsDetails& details);

struct ApsRecord {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // the bytes it writes
  bool run = false;
  std::uint64_t size = 0;  // the bytes it takes in the patch
};

// The bytes of head needed to know a record's length: its 5 first, 7 for a run-length record.
std::size_t ApsRecordHeadNeeded(std::string_view head);
// The record whose first bytes head holds; none when head holds fewer than it needs.
std::optional<ApsRecord> ApsRecordAt(std::string_view head);
bool InsideOutput(const ApsRecord& record, const ApsDetails& details);
bool CreatorWrites(const ApsRecord& record, const ApsDetails& details);
void AddRecord(const ApsRecord& record, ApsDetails& details);

// head: at least kApsBlockHead bytes.
ApsBlock ApsBlockAt(std::string_view head);
bool InsideLargerSize(const ApsBlock& block, const ApsDetails& details);
bool CreatorWrites(const ApsBlock& block, const ApsDetails& details);
void AddBlock(const ApsBlock& block, ApsDetails& details);

#endif  // PATCHSIEVE_FORMATS_APS_UNITS_H_
