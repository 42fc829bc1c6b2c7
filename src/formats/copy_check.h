// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_COPY_CHECK_H_
#define PATCHSIEVE_FORMATS_COPY_CHECK_H_

// What the bytes of a stretch being copied must still hold: the input may change while it is
// copied, and what is written must be what was found.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "carve/patch_candidate.h"
#include "formats/record_format.h"

// The check of one stretch, fed to it a piece at a time in order.
class CopyCheck {
 public:
  virtual ~CopyCheck() = default;
  // Whether the length bytes at done of the stretch are ones the check reads: only those go
  // through the run's own copy, the rest are written from the input's view as they are.
  virtual bool Reads(std::uint64_t done, std::size_t length) const = 0;
  // The next piece, at done; false as soon as the bytes cannot be what was found.
  virtual bool Take(std::string_view piece, std::uint64_t done) = 0;
  // Whether every piece taken makes up what was found.
  virtual bool Holds() const = 0;
};

// IPS and IPS32: the records walked again up to the terminator at terminator (counted from
// the patch's first byte), then the truncation size, if any.
std::unique_ptr<CopyCheck> RecordsCopyCheck(const RecordFormat& format, Offset terminator,
                                            std::optional<std::uint32_t> truncation_size);

// A patch whose last 4 bytes are the CRC-32 of every byte before them: that checksum taken
// again, and both equal to patch_crc.
std::unique_ptr<CopyCheck> ChecksumCopyCheck(std::uint64_t length, std::uint32_t patch_crc);

#endif  // PATCHSIEVE_FORMATS_COPY_CHECK_H_
