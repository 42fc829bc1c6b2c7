// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_BENCH_BENCH_INPUT_H_
#define PATCHSIEVE_BENCH_BENCH_INPUT_H_

// Benchmark inputs: random bytes with no accidental "PATCH" or "EOF", then markers planted.
// The same size always gives the same bytes.

#include <cstddef>
#include <vector>

std::vector<char> ScrubbedRandomBytes(std::size_t size);

// P E E P E E, 4 KiB apart from the middle on: the first header pairs with 4 trailers,
// the second with 2, so 6 small candidates.
void PlantNearMiddle(std::vector<char>& image);

// pairs headers and pairs trailers alternating evenly over the whole image, header first:
// pairs * (pairs + 1) / 2 candidates.
void PlantAlternating(std::vector<char>& image, std::size_t pairs);

// A header at the first byte and a trailer ending at the last: one candidate, the whole image.
void PlantAtBothEnds(std::vector<char>& image);

#endif  // PATCHSIEVE_BENCH_BENCH_INPUT_H_
