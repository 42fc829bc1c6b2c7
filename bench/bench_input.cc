// SPDX-License-Identifier: MIT
#include "bench_input.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace {

// splitmix64: fast, and random enough that a scanner sees no pattern.
struct RandomWords {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Breaks every accidental occurrence of marker by changing its last byte to replacement,
// which ends neither marker, so no new one can appear.
void Scrub(std::vector<char>& image, std::string_view marker, char replacement) {
  std::string_view all(image.data(), image.size());
  for (std::size_t at = all.find(marker); at != std::string_view::npos;
       at = all.find(marker, at + 1)) {
    image[at + marker.size() - 1] = replacement;
  }
}

void Plant(std::vector<char>& image, std::size_t at, std::string_view marker) {
  if (at + marker.size() > image.size()) throw std::length_error("image too small for markers");
  std::memcpy(image.data() + at, marker.data(), marker.size());
}

}  // namespace

std::vector<char> ScrubbedRandomBytes(std::size_t size) {
  std::vector<char> image(size);
  RandomWords random{size};
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = random.Next();
    std::memcpy(image.data() + i, &word, 8);
  }
  for (std::uint64_t word = random.Next(); i < size; ++i, word >>= 8) {
    image[i] = static_cast<char>(word);
  }
  Scrub(image, "PATCH", 'I');
  Scrub(image, "EOF", 'G');
  return image;
}

void PlantNearMiddle(std::vector<char>& image) {
  const char* order[] = {"PATCH", "EOF", "EOF", "PATCH", "EOF", "EOF"};
  std::size_t at = image.size() / 2;
  for (const char* marker : order) {
    Plant(image, at, marker);
    at += 4096;
  }
}

void PlantAlternating(std::vector<char>& image, std::size_t pairs) {
  std::size_t slots = 2 * pairs;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    Plant(image, slot * (image.size() - 5) / slots, slot % 2 == 0 ? "PATCH" : "EOF");
  }
}

void PlantAtBothEnds(std::vector<char>& image) {
  Plant(image, 0, "PATCH");
  Plant(image, image.size() - 3, "EOF");
}
