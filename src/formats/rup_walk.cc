// SPDX-License-Identifier: MIT
#include "formats/rup_walk.h"

#include <algorithm>

#include "formats/byte_reader.h"
#include "formats/rup_stream.h"

namespace {

// The most the walk peeks at once: a stretch of XOR bytes goes through in pieces of it.
constexpr std::uint64_t kMostPeeked = std::uint64_t{1} << 16;

}  // namespace

RupCheck WalkRupAt(InputBytes& input, std::uint64_t header) {
  RupStream stream(header);
  if (header <= input.Size()) {
    ByteReader reader(input, header, ReaderCrc::kOff);
    while (!stream.Ended()) {
      const std::string_view piece =
          reader.Peek(static_cast<std::size_t>(std::min(stream.Wanted(), kMostPeeked)));
      if (piece.empty()) {
        stream.EndOfInput();
        break;
      }
      reader.Skip(stream.Take(piece));
    }
  }
  RupCheck check = stream.Check();
  check.file_size = input.Size();
  return check;
}

RupCheck CheckRup(InputBytes& file) {
  RupCheck check = WalkRupAt(file, 0);
  if (check.verdict == RupVerdict::kPatch && check.end < check.file_size) {
    check.verdict = RupVerdict::kTrailingBytes;
    check.trailing = check.file_size - check.end;
  }
  return check;
}

std::optional<RupFound> FoundIn(const RupCheck& walk) {
  if (walk.verdict != RupVerdict::kPatch) return std::nullopt;
  return RupFound{walk.end, walk.details};
}

namespace {

class RupWalkedAgain final : public CopyCheck {
 public:
  RupWalkedAgain(const RupFound& found, std::uint64_t start)
      : stream_(0), length_(found.end - start), details_(found.details) {}
  bool Reads(std::uint64_t, std::size_t) const override { return true; }
  bool Take(std::string_view piece, std::uint64_t) override {
    fed_ += piece.size();
    if (stream_.Take(piece) < piece.size()) overrun_ = true;
    return !overrun_ && fed_ <= length_ &&
           (!stream_.Ended() || stream_.Check().verdict == RupVerdict::kPatch);
  }
  bool Holds() const override {
    const RupCheck& check = stream_.Check();
    return !overrun_ && fed_ == length_ && check.verdict == RupVerdict::kPatch &&
           check.end == length_ && check.details == details_;
  }

 private:
  RupStream stream_;
  const std::uint64_t length_;
  const RupDetails details_;
  std::uint64_t fed_ = 0;
  bool overrun_ = false;  // bytes came after the 0x00 command
};

}  // namespace

std::unique_ptr<CopyCheck> RupCopyCheck(const RupFound& found, std::uint64_t start) {
  return std::make_unique<RupWalkedAgain>(found, start);
}
