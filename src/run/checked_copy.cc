// SPDX-License-Identifier: MIT
#include "run/checked_copy.h"

#include <algorithm>
#include <string>

#include "carve/candidate_files.h"
#include "formats/crc32.h"
#include "formats/record_format.h"
#include "formats/record_stream_check.h"
#include "os/io_failure.h"

namespace {

class CandidateEnds final : public CopyCheck {
 public:
  explicit CandidateEnds(std::uint64_t length) : length_(length) {}
  bool Reads(std::uint64_t done, std::size_t length) const override {
    return done < kIpsHeader.size() || done + length + kIpsTerminator.size() > length_;
  }
  bool Take(std::string_view piece, std::uint64_t done) override {
    return !Reads(done, piece.size()) || MatchesCandidateEnds(piece, done, length_);
  }
  bool Holds() const override { return true; }  // every piece was held to the ends it holds

 private:
  const std::uint64_t length_;
};

// IPS and IPS32: the walk again, and the truncation size after it.
class RecordsWalkedAgain final : public CopyCheck {
 public:
  RecordsWalkedAgain(PatchFormat format, Offset terminator,
                     std::optional<std::uint32_t> truncation_size)
      : check_(format == PatchFormat::kIps32 ? kIps32Records : kIpsRecords, terminator,
               truncation_size ? kTruncationSizeBytes : 0),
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

// UPS and BPS: the checksum of every byte before the last 4, which are the checksum.
class ChecksumTakenAgain final : public CopyCheck {
 public:
  ChecksumTakenAgain(std::uint64_t length, std::uint32_t patch_crc)
      : crc_end_(length - 4), patch_crc_(patch_crc) {}
  bool Reads(std::uint64_t, std::size_t) const override { return true; }
  bool Take(std::string_view piece, std::uint64_t done) override {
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
    return stored_.size() == 4 && crc_ == patch_crc_ && LittleEndian32(stored_, 0) == crc_;
  }

 private:
  const std::uint64_t crc_end_;
  const std::uint32_t patch_crc_;
  std::uint32_t crc_ = 0;
  std::string stored_;
};

}  // namespace

std::unique_ptr<CopyCheck> CandidateEndsCheck(std::uint64_t length) {
  return std::make_unique<CandidateEnds>(length);
}

std::unique_ptr<CopyCheck> FoundPatchCheck(PatchFormat format, std::uint64_t length,
                                           Offset terminator,
                                           std::optional<std::uint32_t> truncation_size,
                                           const PatchFooter& footer) {
  if (format == PatchFormat::kIps || format == PatchFormat::kIps32) {
    return std::make_unique<RecordsWalkedAgain>(format, terminator, truncation_size);
  }
  return std::make_unique<ChecksumTakenAgain>(length, footer.patch_crc);
}

void CopyChecked(const Input& input, InputBytes& reader, std::uint64_t start, std::uint64_t length,
                 CopyCheck& check, std::vector<char>& copy, OutputSink& sink) {
  const auto changed = [&] { RaiseIoFailure(FailedOperation::kRead, {}, input.Name()); };
  for (std::uint64_t done = 0; done < length;) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - done, reader.WindowSize()));
    std::string_view piece = reader.Read(start + done, wanted);
    if (piece.size() != wanted) changed();
    if (check.Reads(done, wanted)) {
      copy.assign(piece.begin(), piece.end());
      piece = std::string_view(copy.data(), copy.size());
      if (!check.Take(piece, done)) changed();
    }
    sink.Append(piece);
    done += wanted;
  }
  if (!check.Holds()) changed();
}
