// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_IN_PIECES_H_
#define PATCHSIEVE_TESTS_SUPPORT_IN_PIECES_H_

// A walk over bytes read whole and in pieces of several sizes, which must come out the same
// whatever the pieces, for the tests of the walkers that read their input in pieces.

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string_view>

#include "memory_bytes.h"

// Pieces of a byte, a few bytes, a page and the whole input.
inline constexpr std::size_t kPieces[] = {1, 7, 4096, std::numeric_limits<std::size_t>::max()};

// What walk makes of bytes read whole; it must make the same of them in each of kPieces.
template <typename Walk>
auto InPieces(std::string_view bytes, Walk walk) {
  MemoryBytes whole(bytes);
  auto result = walk(whole);
  for (const std::size_t piece : kPieces) {
    MemoryBytes pieces(bytes, piece);
    EXPECT_EQ(walk(pieces), result) << "in pieces of " << piece;
  }
  return result;
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_IN_PIECES_H_
