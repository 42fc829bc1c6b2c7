// SPDX-License-Identifier: MIT
#include "formats/vcdiff_lzma.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#if PATCHSIEVE_WITH_LZMA
#include <lzma.h>

struct LzmaDecoder::Stream {
  lzma_stream lzma = LZMA_STREAM_INIT;

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { lzma_end(&lzma); }
};

namespace {

// What one of liblzma's returns says of the stream; its own failures are exceptions.
LzmaStatus StatusOf(lzma_ret ret) {
  switch (ret) {
    case LZMA_OK:
      return LzmaStatus::kGoing;
    case LZMA_STREAM_END:
      return LzmaStatus::kEnded;
    case LZMA_MEMLIMIT_ERROR:
      return LzmaStatus::kNeedsMemory;
    case LZMA_FORMAT_ERROR:
    case LZMA_OPTIONS_ERROR:
    case LZMA_DATA_ERROR:
      return LzmaStatus::kCorrupt;
    // With LZMA_FINISH: no progress, as the input ended inside the stream.
    case LZMA_BUF_ERROR:
      return LzmaStatus::kCutShort;
    case LZMA_MEM_ERROR:
      throw std::bad_alloc();
    default:
      throw std::logic_error("liblzma's decoder returned " + std::to_string(ret));
  }
}

}  // namespace

LzmaDecoder::LzmaDecoder(std::uint64_t memory_limit)
    : stream_(std::make_unique<Stream>()), out_(kLzmaPiece, '\0') {
  // No flags: a stream of any check type decodes, the check verified where liblzma has it.
  status_ = StatusOf(lzma_stream_decoder(&stream_->lzma, memory_limit, 0));
}

LzmaDecoder::~LzmaDecoder() = default;

std::string_view LzmaDecoder::Decode(std::string_view& compressed, bool last, std::size_t most) {
  most = std::min(most, kLzmaPiece);
  if (status_ != LzmaStatus::kGoing || most == 0) return {};
  lzma_stream& lzma = stream_->lzma;
  for (;;) {
    lzma.next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    lzma.avail_in = compressed.size();
    lzma.next_out = reinterpret_cast<std::uint8_t*>(out_.data());
    lzma.avail_out = most;
    status_ = StatusOf(lzma_code(&lzma, last ? LZMA_FINISH : LZMA_RUN));
    const std::size_t taken = compressed.size() - lzma.avail_in;
    const std::size_t produced = most - lzma.avail_out;
    compressed.remove_prefix(taken);
    // Without progress at the end, the next call is liblzma's LZMA_BUF_ERROR.
    if (produced > 0 || status_ != LzmaStatus::kGoing || (compressed.empty() && !last)) {
      return {out_.data(), produced};
    }
  }
}

#else

struct LzmaDecoder::Stream {};

LzmaDecoder::LzmaDecoder(std::uint64_t) : status_(LzmaStatus::kNoDecoder) {}

LzmaDecoder::~LzmaDecoder() = default;

std::string_view LzmaDecoder::Decode(std::string_view&, bool, std::size_t) { return {}; }

#endif
