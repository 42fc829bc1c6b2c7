// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_NIBBLE_FILTER_H_
#define PATCHSIEVE_CARVE_NIBBLE_FILTER_H_

// A vector filter whose cost does not grow with the number of markers: the markers are put in
// at most eight buckets, and for each of a lane's first bytes two tables of sixteen entries,
// looked up by the byte's low and its high nibble, give the buckets whose markers may have that
// byte there. A lane passes when a bucket is in every table it looks up. The tables and the
// buckets are worked out from the markers when the program is built.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The lane's first bytes a nibble filter tests. Two pass about one lane in 7,000 of random bytes
// and one in 6,000 of a dump of programs; a third cuts that twenty-fold and more, but costs more
// in each block than the lanes checked in full save.
inline constexpr std::size_t kNibbleBytes = 2;
inline constexpr std::size_t kMostBuckets = 8;

// The nibbles each tested byte may have in a bucket's markers, one bit a nibble.
struct NibbleSets {
  std::array<std::uint16_t, kNibbleBytes> low{};
  std::array<std::uint16_t, kNibbleBytes> high{};
};

// For each tested byte, the buckets that pass each value of its low and of its high nibble.
struct NibbleFilter {
  std::array<std::array<unsigned char, 16>, kNibbleBytes> low{};
  std::array<std::array<unsigned char, 16>, kNibbleBytes> high{};
  std::size_t buckets = 0;
};

// A marker shorter than the bytes tested passes whatever follows it.
constexpr NibbleSets NibbleSetsOf(std::string_view marker) {
  NibbleSets sets;
  for (std::size_t at = 0; at < kNibbleBytes; ++at) {
    if (at < marker.size()) {
      const auto byte = static_cast<unsigned char>(marker[at]);
      sets.low[at] = static_cast<std::uint16_t>(1u << (byte & 0xFu));
      sets.high[at] = static_cast<std::uint16_t>(1u << (byte >> 4));
    } else {
      sets.low[at] = sets.high[at] = 0xFFFF;
    }
  }
  return sets;
}

constexpr NibbleSets Merged(const NibbleSets& one, const NibbleSets& other) {
  NibbleSets sets;
  for (std::size_t at = 0; at < kNibbleBytes; ++at) {
    sets.low[at] = static_cast<std::uint16_t>(one.low[at] | other.low[at]);
    sets.high[at] = static_cast<std::uint16_t>(one.high[at] | other.high[at]);
  }
  return sets;
}

// How many of the values of a lane's tested bytes a bucket passes.
constexpr std::int64_t PassingValues(const NibbleSets& sets) {
  std::int64_t values = 1;
  for (std::size_t at = 0; at < kNibbleBytes; ++at) {
    values *= std::int64_t{std::popcount(sets.low[at])} * std::popcount(sets.high[at]);
  }
  return values;
}

// Each marker starts in a bucket of its own; while there are too many, or two pass values in
// common, the two buckets whose union passes the fewest values they did not pass before become
// one. Markers that open alike ("PATCH" twice) share one so, and "APS1" and "BPS1", whose first
// bytes differ in the low nibble alone, cost nothing to put together when buckets run short.
template <std::size_t kMarkers>
constexpr NibbleFilter NibbleFilterFor(const std::array<std::string_view, kMarkers>& markers) {
  std::array<NibbleSets, kMarkers> buckets{};
  std::size_t count = 0;
  for (std::string_view marker : markers) buckets[count++] = NibbleSetsOf(marker);
  while (count > 1) {
    std::size_t best_one = 0;
    std::size_t best_other = 1;
    std::int64_t best_cost = INT64_MAX;
    for (std::size_t one = 0; one < count; ++one) {
      for (std::size_t other = one + 1; other < count; ++other) {
        const std::int64_t cost = PassingValues(Merged(buckets[one], buckets[other])) -
                                  PassingValues(buckets[one]) - PassingValues(buckets[other]);
        if (cost < best_cost) {
          best_one = one;
          best_other = other;
          best_cost = cost;
        }
      }
    }
    if (count <= kMostBuckets && best_cost >= 0) break;  // no two buckets pass the same values
    buckets[best_one] = Merged(buckets[best_one], buckets[best_other]);
    buckets[best_other] = buckets[--count];
  }
  NibbleFilter filter;
  filter.buckets = count;
  for (std::size_t bucket = 0; bucket < count; ++bucket) {
    const auto bit = static_cast<unsigned char>(1u << bucket);
    for (std::size_t at = 0; at < kNibbleBytes; ++at) {
      for (unsigned nibble = 0; nibble < 16; ++nibble) {
        if ((buckets[bucket].low[at] >> nibble & 1u) != 0) filter.low[at][nibble] |= bit;
        if ((buckets[bucket].high[at] >> nibble & 1u) != 0) filter.high[at][nibble] |= bit;
      }
    }
  }
  return filter;
}

// Whether a lane at the start of bytes passes; bytes past the end pass as any value would.
constexpr bool NibblePasses(const NibbleFilter& filter, std::string_view bytes) {
  unsigned buckets = 0xFF;
  for (std::size_t at = 0; at < kNibbleBytes && at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    buckets &= filter.low[at][byte & 0xFu] & filter.high[at][byte >> 4];
  }
  return buckets != 0;
}

template <std::size_t kMarkers>
constexpr bool EveryMarkerPassesNibbles(const std::array<std::string_view, kMarkers>& markers) {
  const NibbleFilter filter = NibbleFilterFor(markers);
  for (std::string_view marker : markers) {
    if (!NibblePasses(filter, marker)) return false;
  }
  return filter.buckets <= kMostBuckets;
}

#endif  // PATCHSIEVE_CARVE_NIBBLE_FILTER_H_
