// SPDX-License-Identifier: MIT
#include <algorithm>
#include <string>

#include "formats/aps_units.h"
#include "formats/aps_walk.h"

namespace {

// Gathers the header and each record's or block's head as the pieces come, and passes over
// the bytes they write.
class ApsWalkedAgain final : public CopyCheck {
 public:
  // The header's length is worked out from the find's details, so it is known before a byte of the
  // copy has come.
  ApsWalkedAgain(const ApsFound& found, std::uint64_t start)
      : found_(found), length_(found.end - start), header_bytes_(ApsHeaderBytes(found.details)) {}

  // Data bytes are wanted too, although Take passes over them, because fed_ has to reach the full
  // length. Take ignores the position it is given, so pieces must come in order and without gaps.
  bool Reads(std::uint64_t, std::size_t) const override { return true; }

  bool Take(std::string_view piece, std::uint64_t) override {
    fed_ += piece.size();
    possible_ = possible_ && fed_ <= length_;
    while (possible_ && !piece.empty()) {
      if (skip_ > 0) {
        // The minimum is taken in 64 bits and is no larger than the piece, so the cast loses
        // nothing.
        const std::size_t passed =
            static_cast<std::size_t>(std::min<std::uint64_t>(skip_, piece.size()));
        skip_ -= passed;
        piece.remove_prefix(passed);
        continue;
      }
      // A head may be split over several pieces. HeadNeeded is asked again on each pass because it
      // grows from 5 to 7 once a record's fifth byte turns out to be 0.
      const std::size_t wanted = std::min(HeadNeeded() - head_.size(), piece.size());
      head_.append(piece.substr(0, wanted));
      piece.remove_prefix(wanted);
      if (head_.size() == HeadNeeded()) TakeHead();
    }
    return possible_;
  }

  bool Holds() const override {
    // An empty head_ and no skip_ left mean that the copy ended between units, not inside one. The
    // details gathered must then equal those of the find.
    return possible_ && fed_ == length_ && header_read_ && head_.empty() && skip_ == 0 &&
           details_ == found_.details;
  }

 private:
  std::size_t HeadNeeded() const {
    if (!header_read_) return header_bytes_;
    return found_.details.variant == ApsVariant::kN64 ? ApsRecordHeadNeeded(head_) : kApsBlockHead;
  }

  void TakeHead() {
    if (!header_read_) {
      const ApsHeaderRead read = ReadApsHeader(found_.details.variant, head_, details_);
      possible_ = read.verdict == ApsVerdict::kPatch && read.length == header_bytes_;
      header_read_ = true;
    } else if (found_.details.variant == ApsVariant::kN64) {
      // There is a record to dereference, since TakeHead runs only once head_ has the bytes that
      // ApsRecordHeadNeeded asks for.
      const ApsRecord record = *ApsRecordAt(head_);
      // This must come before AddRecord, which moves written_end past the very record being
      // judged.
      possible_ = CreatorWrites(record, details_);
      AddRecord(record, details_);
      // A record with 20 data bytes has size 25 and a head of 5, so 20 are skipped; a run-length
      // record is all head and leaves 0.
      skip_ = record.size - head_.size();
    } else {
      const ApsBlock block = ApsBlockAt(head_);
      possible_ = CreatorWrites(block, details_);
      AddBlock(block, details_);
      skip_ = kApsBlockData;
    }
    head_.clear();
  }

  const ApsFound found_;
  const std::uint64_t length_;
  const std::size_t header_bytes_;
  ApsDetails details_;
  bool header_read_ = false;
  std::string head_;
  // Data bytes of the current unit still to pass over, possibly across pieces.
  std::uint64_t skip_ = 0;
  std::uint64_t fed_ = 0;
  // Once false it stays false, and Take refuses whatever follows.
  bool possible_ = true;
};

}  // namespace

std::unique_ptr<CopyCheck> ApsCopyCheck(const ApsFound& found, std::uint64_t start) {
  return std::make_unique<ApsWalkedAgain>(found, start);
}
