// SPDX-License-Identifier: MIT
#include "run/checked_copy.h"

#include <algorithm>
#include <string>

#include "carve/candidate_files.h"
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

}  // namespace

std::unique_ptr<CopyCheck> CandidateEndsCheck(std::uint64_t length) {
  return std::make_unique<CandidateEnds>(length);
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
