// SPDX-License-Identifier: MIT
#include "formats/ebp_walk.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "formats/format_table.h"
#include "formats/record_stream_check.h"

namespace {

// Tells an EBP patch from a plain IPS one by the JSON object after "EOF", and checks the copy of a
// found one. CheckEbp builds on IPS's finished check, while MetadataAfter looks behind a
// terminator already found. For a copy, the records are checked as they stream past, but the
// object is gathered whole and parsed only in Holds.
class EbpWalkedAgain final : public CopyCheck {
 public:
  EbpWalkedAgain(const EbpFound& found, Offset start)
      : records_(kIpsRecords, found.records.terminator - start),
        metadata_(found.metadata - start),
        end_(found.read.at - found.metadata),
        members_(found.read.members) {}
  bool Reads(std::uint64_t, std::size_t) const override { return true; }
  // A piece may straddle the border: with metadata_ 100, 50 bytes at done 80 give 20 to the
  // records and 30 to the object.
  bool Take(std::string_view piece, std::uint64_t done) override {
    const std::uint64_t records_left = done < metadata_ ? metadata_ - done : 0;
    const auto split =
        static_cast<std::size_t>(std::min<std::uint64_t>(records_left, piece.size()));
    records_.Feed(piece.substr(0, split));
    object_.append(piece.substr(split));
    return records_.StillPossible() && object_.size() <= end_;
  }
  bool Holds() const override {
    if (!records_.Holds()) return false;
    const JsonObjectRead read = JsonObjectIn(object_);
    // Both lengths must match, so neither a shortened object nor bytes after it pass; comparing
    // members catches changed values of equal length.
    return read.verdict == JsonVerdict::kObject && read.at == end_ && read.at == object_.size() &&
           read.members == members_;
  }

 private:
  RecordStreamCheck records_;
  const std::uint64_t metadata_;  // where the object starts, counted in the patch
  const std::uint64_t end_;       // how long it is
  const std::vector<JsonMember> members_;
  std::string object_;
};

}  // namespace

std::optional<EbpCheck> CheckEbp(const RecordsCheck& ips, InputBytes& file, InputBytes& second) {
  if (ips.verdict != RecordsVerdict::kTrailingBytes) return std::nullopt;
  const Offset metadata = ips.terminator + kIpsTerminator.size();
  if (file.Read(metadata, 1) != "{") return std::nullopt;
  EbpCheck check;
  check.metadata = metadata;
  check.file_size = file.Size();
  check.records = ips;
  check.read = JsonObjectAt(file, metadata);
  if (check.read.verdict != JsonVerdict::kObject) {
    check.verdict = EbpVerdict::kBadMetadata;
  } else if (check.read.at != file.Size()) {
    check.verdict = EbpVerdict::kTrailingBytes;
  } else {
    // The object ends the file here, so this difference is its length, which the second check
    // counts as the patch's own.
    check.records = CheckRecords(kIpsRecords, file, second, file.Size() - metadata);
    check.verdict =
        check.records.verdict == RecordsVerdict::kPatch ? EbpVerdict::kPatch : EbpVerdict::kRecords;
  }
  return check;
}

std::optional<JsonObjectRead> MetadataAfter(InputBytes& input, Offset terminator) {
  const Offset metadata = terminator + kIpsTerminator.size();
  // Past this test, the size JsonObjectAt subtracts metadata from is the larger.
  if (metadata >= input.Size() || input.Read(metadata, 1) != "{") return std::nullopt;
  JsonObjectRead read = JsonObjectAt(input, metadata);
  if (read.verdict != JsonVerdict::kObject) return std::nullopt;
  return read;
}

std::unique_ptr<CopyCheck> EbpCopyCheck(const EbpFound& found, Offset start) {
  return std::make_unique<EbpWalkedAgain>(found, start);
}
