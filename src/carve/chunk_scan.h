// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CARVE_CHUNK_SCAN_H_
#define PATCHSIEVE_CARVE_CHUNK_SCAN_H_

// The marker scan over an input cut into contiguous chunks, each scanned on its own (by
// several threads at once, or one bounded view at a time), and their markers joined into
// the index one pass over the whole input gives.

#include <cstddef>
#include <string_view>
#include <vector>

#include "carve/marker_scan.h"
#include "carve/patch_candidate.h"

// The bytes a chunk's scan needs past its end: a marker that starts in the chunk and runs
// into the next one is found from them, by this chunk only.
inline constexpr std::size_t kMarkerLookahead = kMostHeaderBytes - 1;
static_assert(kIpsHeader.size() <= kMostHeaderBytes, "the lookahead holds a whole marker");

// The markers found in one chunk, at their offsets in the whole input.
struct ChunkMarkers {
  Offset first = 0;  // the offset of the chunk's first byte
  MarkerIndex markers;
};

// The markers that start within the first own_size bytes of bytes, whose first byte lies at
// first in the input. bytes holds the chunk and what follows it, up to kMarkerLookahead bytes
// (fewer at the end of the input).
MarkerIndex FindMarkersInChunk(std::string_view bytes, std::size_t own_size, Offset first);
// The headers find finds in a chunk's bytes.
HeaderIndex FindHeadersInChunk(HeaderIndex (*find)(std::string_view image), std::string_view bytes,
                               std::size_t own_size, Offset first);

// The chunks' markers, given in any order, joined in offset order: for chunks that cover
// the input without overlap, the index of the whole input.
MarkerIndex MergeChunkMarkers(std::vector<ChunkMarkers> chunks);

#endif  // PATCHSIEVE_CARVE_CHUNK_SCAN_H_
