// SPDX-License-Identifier: MIT
#include "carve/pairing_tally.h"

#include <algorithm>

#include "carve/patch_candidate.h"

WideCount& operator+=(WideCount& sum, const WideCount& more) {
  const std::uint64_t low = sum.low + more.low;
  sum.high += more.high + (low < sum.low ? 1 : 0);
  sum.low = low;
  return sum;
}

namespace {

WideCount operator-(WideCount a, const WideCount& b) {
  const std::uint64_t low = a.low - b.low;
  a.high -= b.high + (a.low < b.low ? 1 : 0);
  a.low = low;
  return a;
}

// The number divided by 10, and the remainder.
std::uint32_t DivideByTen(WideCount& count) {
  std::uint64_t remainder = 0;
  std::uint64_t words[4] = {count.high >> 32, count.high & 0xFFFFFFFFu, count.low >> 32,
                            count.low & 0xFFFFFFFFu};
  for (std::uint64_t& word : words) {
    const std::uint64_t value = (remainder << 32) | word;
    word = value / 10;
    remainder = value % 10;
  }
  count.high = (words[0] << 32) | words[1];
  count.low = (words[2] << 32) | words[3];
  return static_cast<std::uint32_t>(remainder);
}

}  // namespace

WideCount WideProduct(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32;
  const std::uint64_t b_low = b & 0xFFFFFFFFu, b_high = b >> 32;
  const std::uint64_t low_low = a_low * b_low;
  const std::uint64_t high_low = a_high * b_low;
  const std::uint64_t low_high = a_low * b_high;
  const std::uint64_t middle =
      (low_low >> 32) + (high_low & 0xFFFFFFFFu) + (low_high & 0xFFFFFFFFu);
  WideCount product;
  product.low = (middle << 32) | (low_low & 0xFFFFFFFFu);
  product.high = a_high * b_high + (high_low >> 32) + (low_high >> 32) + (middle >> 32);
  return product;
}

std::string DecimalText(WideCount count) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + DivideByTen(count)));
  } while (count.high != 0 || count.low != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Each "EOF" pairs with every "PATCH" before it; each pairing's candidate runs from the
// header to the end of the trailer: eof - start + 3 bytes. Added up over the headers before
// it, that is headers * (eof + 3) - the sum of their offsets.
void PairingTally::AddTrailer(Offset eof) {
  pairings_ += WideCount{0, headers_};
  bytes_ += WideProduct(headers_, eof + kIpsTerminator.size()) - header_offsets_;
}

void PairingTally::Add(const MarkerIndex& stretch) {
  auto header = stretch.patch_starts.begin();
  for (Offset eof : stretch.eof_starts) {
    for (; header != stretch.patch_starts.end() && *header < eof; ++header) {
      ++headers_;
      header_offsets_ += WideCount{0, *header};
    }
    AddTrailer(eof);
  }
  for (; header != stretch.patch_starts.end(); ++header) {
    ++headers_;
    header_offsets_ += WideCount{0, *header};
  }
}
