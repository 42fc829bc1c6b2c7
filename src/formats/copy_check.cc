// SPDX-License-Identifier: MIT
#include "formats/copy_check.h"

#include <algorithm>
#include <string>

#include "formats/crc32.h"
#include "formats/patch_footer.h"
#include "formats/record_stream_check.h"

namespace {

// Runs the copied bytes through a RecordStreamCheck, which gets room for a tail only when a
// truncation size was found. Take can stop the copy early; Holds then also compares that tail,
// read as big-endian, with the size found.
class RecordsWalkedAgain final : public CopyCheck {
 public:
  RecordsWalkedAgain(const RecordFormat& format, Offset terminator,
                     std::optional<std::uint32_t> truncation_size)
      : check_(format, terminator, truncation_size ? kTruncationSizeBytes : 0),
        truncation_size_(truncation_size) {}
  bool Reads(std::uint64_t, std::size_t) const override { return true; }
  bool Take(std::string_view piece, std::uint64_t) override {
    check_.Feed(piece);
    return check_.StillPossible();
  }
  bool Holds() const override {
    if (!check_.Holds()) return false;
    return !truncation_size_ ||
           BigEndianAt(check_.Tail().data(), kTruncationSizeBytes) == *truncation_size_;
  }

 private:
  RecordStreamCheck check_;
  const std::optional<std::uint32_t> truncation_size_;
};

class ChecksumTakenAgain final : public CopyCheck {
 public:
  // length must be at least 4, or the subtraction wraps.
  ChecksumTakenAgain(std::uint64_t length, std::uint32_t patch_crc)
      : crc_end_(length - 4), patch_crc_(patch_crc) {}
  bool Reads(std::uint64_t, std::size_t) const override { return true; }
  bool Take(std::string_view piece, std::uint64_t done) override {
    // A piece may straddle the start of the stored checksum. With a length of 100, a piece of 20
    // bytes at 80 gives 16 to the CRC and its last 4 to stored_.
    if (done < crc_end_) {
      crc_ = Crc32Update(crc_, piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                   piece.size(), crc_end_ - done))));
    }
    if (done + piece.size() > crc_end_) {
      stored_.append(piece.substr(static_cast<std::size_t>(done < crc_end_ ? crc_end_ - done : 0)));
    }
    return true;
  }
  bool Holds() const override {
    // The size is tested first, so that four bytes are there to read. Comparing with patch_crc_ as
    // well rejects bytes that changed into a different patch with a consistent checksum of its
    // own.
    return stored_.size() == 4 && crc_ == patch_crc_ && LittleEndian32(stored_, 0) == crc_;
  }

 private:
  const std::uint64_t crc_end_;
  const std::uint32_t patch_crc_;
  std::uint32_t crc_ = 0;
  std::string stored_;
};

}  // namespace

std::unique_ptr<CopyCheck> RecordsCopyCheck(const RecordFormat& format, Offset terminator,
                                            std::optional<std::uint32_t> truncation_size) {
  return std::make_unique<RecordsWalkedAgain>(format, terminator, truncation_size);
}

std::unique_ptr<CopyCheck> ChecksumCopyCheck(std::uint64_t length, std::uint32_t patch_crc) {
  return std::make_unique<ChecksumTakenAgain>(length, patch_crc);
}
