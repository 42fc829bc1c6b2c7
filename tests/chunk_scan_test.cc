// SPDX-License-Identifier: MIT
#include "carve/chunk_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "formats/format_scan.h"
#include "formats/format_table.h"
#include "reference_scan.h"

namespace {

// Scans image as the chunks of the given sizes, which add up to its length, each with its
// lookahead, and merges what they found in the order given by shuffle (none when null).
MarkerIndex ScanInChunks(const std::string& image, const std::vector<std::size_t>& sizes,
                         std::mt19937* shuffle = nullptr) {
  std::vector<ChunkMarkers> chunks;
  std::size_t offset = 0;
  for (std::size_t size : sizes) {
    std::string_view rest = std::string_view(image).substr(offset);
    chunks.push_back(
        {offset, FindMarkersInChunk(rest.substr(0, size + kMarkerLookahead), size, offset)});
    offset += size;
  }
  if (shuffle != nullptr) std::shuffle(chunks.begin(), chunks.end(), *shuffle);
  return MergeChunkMarkers(std::move(chunks));
}

void ExpectSameIndex(const MarkerIndex& chunked, const MarkerIndex& whole,
                     const std::string& what) {
  EXPECT_EQ(chunked.patch_starts, whole.patch_starts) << what;
  EXPECT_EQ(chunked.eof_starts, whole.eof_starts) << what;
}

std::string Describe(const std::string& image, const std::vector<std::size_t>& sizes) {
  std::string text = image + " in chunks";
  for (std::size_t size : sizes) text.append(" ").append(std::to_string(size));
  return text;
}

// Every way of cutting short images into chunks, with a marker at every offset (alone or
// beside others): a marker is found once, in the chunk it starts in, whichever chunk it
// runs into.
TEST(FindMarkersInChunk, EverySplitOfShortInputsMatchesTheOnePassScan) {
  std::vector<std::string> images;
  for (const std::string marker : {"PATCH", "EOF"}) {
    for (std::size_t at = 0; at + marker.size() <= 11; ++at) {
      std::string image(11, '.');
      image.replace(at, marker.size(), marker);
      images.push_back(image);
    }
  }
  images.insert(images.end(), {"PATCHEOFEOF", "EOFPATCHEOF", "EOEOFPATCHH", "PATCPATCHEO"});
  for (const std::string& image : images) {
    const MarkerIndex whole = FindMarkers(image);
    // Bit i of cuts set: a chunk ends after byte i.
    for (unsigned cuts = 0; cuts < (1u << (image.size() - 1)); ++cuts) {
      std::vector<std::size_t> sizes;
      std::size_t start = 0;
      for (std::size_t i = 0; i < image.size(); ++i) {
        if (i + 1 == image.size() || (cuts >> i & 1u) != 0) {
          sizes.push_back(i + 1 - start);
          start = i + 1;
        }
      }
      ExpectSameIndex(ScanInChunks(image, sizes), whole, Describe(image, sizes));
    }
  }
}

// Longer inputs dense with marker letters, in chunks of every equal size and merged in any
// order, on the sizes at which the vector scan's blocks and groups meet the chunks' ends.
TEST(FindMarkersInChunk, EqualChunksOfDenseInputsMatchTheOnePassScan) {
  std::mt19937 random(20261221);
  const std::string alphabet = "PATCHEOF.";
  for (int round = 0; round < 40; ++round) {
    std::string image(random() % 600, '.');
    for (char& byte : image) byte = alphabet[random() % alphabet.size()];
    for (std::size_t i = 0; i + 8 <= image.size(); i += 1 + random() % 40) {
      image.replace(i, 8, "PATCHEOF");
    }
    const MarkerIndex whole = FindMarkers(image);
    for (std::size_t size = 1; size <= image.size(); ++size) {
      std::vector<std::size_t> sizes(image.size() / size, size);
      if (image.size() % size != 0) sizes.push_back(image.size() % size);
      ExpectSameIndex(ScanInChunks(image, sizes, &random), whole, Describe(image, sizes));
    }
  }
}

TEST(FindMarkersInChunk, CountsOffsetsFromTheChunksFirstByte) {
  MarkerIndex index = FindMarkersInChunk("xPATCHEOFEO", 8, 4000000000);
  EXPECT_EQ(index.patch_starts, (std::vector<Offset>{4000000001}));
  EXPECT_EQ(index.eof_starts, (std::vector<Offset>{4000000006}));
}

// The finder's chunks likewise: every split of inputs dense with headers finds each header
// once, in the chunk it starts in, and the last "EOF" of them all.
TEST(FindHeadersInChunk, EverySplitMatchesTheOnePassScan) {
  std::mt19937 random(20261222);
  const std::string_view pieces[] = {"PATCH", "IPS32", "UPS1", "BPS1", "EOF", "EEOF", ".", "P"};
  for (int round = 0; round < 60; ++round) {
    std::string image;
    while (image.size() < 120) image += pieces[random() % std::size(pieces)];
    const HeaderIndex whole = FindFormatHeaders(image);
    for (std::size_t size = 1; size <= image.size(); ++size) {
      HeaderList joined;
      std::optional<Offset> last_eof;
      for (std::size_t offset = 0; offset < image.size(); offset += size) {
        const std::size_t own = std::min(size, image.size() - offset);
        const HeaderIndex chunk = FindFormatHeadersInChunk(std::string_view(image).substr(offset),
                                                           own, offset + 7000000000);
        chunk.headers.ForEach([&](HeaderAt header) {
          joined.push_back({header.offset() - 7000000000, FormatOf(header)});
        });
        if (chunk.last_eof) last_eof = *chunk.last_eof - 7000000000;
      }
      ASSERT_EQ(HeadersOf(joined), HeadersOf(whole.headers)) << image << " in chunks of " << size;
      ASSERT_EQ(last_eof, whole.last_eof) << image << " in chunks of " << size;
    }
  }
}

}  // namespace
