// SPDX-License-Identifier: MIT
#include "carve/chunk_scan.h"

#include <algorithm>
#include <utility>

namespace {

// Keeps the offsets before limit and moves all of them by shift.
void KeepBefore(std::vector<Offset>& offsets, Offset limit, Offset shift) {
  while (!offsets.empty() && offsets.back() >= limit) offsets.pop_back();
  if (shift == 0) return;
  for (Offset& offset : offsets) offset += shift;
}

void Append(std::vector<Offset>& into, const std::vector<Offset>& more) {
  into.insert(into.end(), more.begin(), more.end());
}

std::string_view ChunkWithLookahead(std::string_view bytes, std::size_t own_size) {
  return bytes.substr(0, own_size + kMarkerLookahead);
}

}  // namespace

MarkerIndex FindMarkersInChunk(std::string_view bytes, std::size_t own_size, Offset first) {
  MarkerIndex index = FindMarkers(ChunkWithLookahead(bytes, own_size));
  // Only an "EOF" fits in the lookahead, but a marker of either kind starting there belongs
  // to the next chunk.
  KeepBefore(index.patch_starts, own_size, first);
  KeepBefore(index.eof_starts, own_size, first);
  return index;
}

HeaderIndex FindHeadersInChunk(HeaderIndex (*find)(std::string_view image), std::string_view bytes,
                               std::size_t own_size, Offset first) {
  HeaderIndex index = find(ChunkWithLookahead(bytes, own_size));
  index.headers.KeepBefore(own_size);
  index.headers.Shift(first);
  // The last "EOF" may lie in the lookahead: then the next chunk finds it too, and it is
  // still the last "EOF" up to there.
  if (index.last_eof) *index.last_eof += first;
  index.scanned_to = first + own_size;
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
