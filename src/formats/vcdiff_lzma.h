// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_VCDIFF_LZMA_H_
#define PATCHSIEVE_FORMATS_VCDIFF_LZMA_H_

// The .xz streams xdelta3's LZMA secondary compressor writes into VCDIFF sections, decoded
// through liblzma a piece at a time: compressed bytes go in as the input hands them out, and
// decompressed bytes come out in pieces of at most kLzmaPiece. A build without liblzma
// (PATCHSIEVE_WITH_LZMA=0) decodes none.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

inline constexpr bool kLzmaDecodes = PATCHSIEVE_WITH_LZMA != 0;
// The most memory one stream's decoder may take; a stream that needs more is not decoded.
inline constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{32} << 20;
inline constexpr std::size_t kLzmaPiece = std::size_t{64} << 10;

enum class LzmaStatus {
  kGoing,        // more may come
  kEnded,        // the stream ended
  kCorrupt,      // damaged, or not an .xz stream liblzma decodes
  kCutShort,     // the compressed bytes end inside the stream
  kNeedsMemory,  // the stream needs more than the memory limit
  kNoDecoder,    // this build has no liblzma
};

class LzmaDecoder {
 public:
  explicit LzmaDecoder(std::uint64_t memory_limit = kLzmaMemoryLimit);
  ~LzmaDecoder();
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;

  // Decodes from the front of compressed, passing the bytes it takes, and hands out at most
  // most decompressed bytes (at most kLzmaPiece), valid until the next call. last: no
  // compressed bytes follow these. Empty where it needs more compressed bytes, and once the
  // status is no longer kGoing.
  std::string_view Decode(std::string_view& compressed, bool last, std::size_t most);
  LzmaStatus Status() const { return status_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  LzmaStatus status_ = LzmaStatus::kGoing;
  std::string out_;
};

#endif  // PATCHSIEVE_FORMATS_VCDIFF_LZMA_H_
