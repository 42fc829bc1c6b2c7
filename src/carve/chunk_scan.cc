// SPDX-License-Identifier: MIT
#include "carve/chunk_scan.h"

#include <algorithm>
#include <utility>

namespace {

// Keeps the positions before limit and moves all of them by shift.
void KeepBefore(std::vector<Position>& positions, Position limit, Position shift) {
  while (!positions.empty() && positions.back() >= limit) positions.pop_back();
  if (shift == 0) return;
  for (Position& position : positions) position += shift;
}

void Append(std::vector<Position>& into, const std::vector<Position>& more) {
  into.insert(into.end(), more.begin(), more.end());
}

}  // namespace

MarkerIndex FindMarkersInChunk(std::string_view bytes, std::size_t own_size, Position first) {
  MarkerIndex index = FindMarkers(bytes.substr(0, own_size + kMarkerLookahead));
  // Only an "EOF" fits in the lookahead, but a marker of either kind starting there belongs
  // to the next chunk.
  const auto limit = static_cast<Position>(own_size) + 1;
  KeepBefore(index.patch_starts, limit, first - 1);
  KeepBefore(index.eof_starts, limit, first - 1);
  return index;
}

MarkerIndex MergeChunkMarkers(std::vector<ChunkMarkers> chunks) {
  std::sort(chunks.begin(), chunks.end(),
            [](const ChunkMarkers& a, const ChunkMarkers& b) { return a.first < b.first; });
  if (chunks.size() == 1) return std::move(chunks.front().markers);
  MarkerIndex index;
  for (const ChunkMarkers& chunk : chunks) {
    Append(index.patch_starts, chunk.markers.patch_starts);
    Append(index.eof_starts, chunk.markers.eof_starts);
  }
  return index;
}
