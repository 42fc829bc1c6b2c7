#include "carve/marker_scan.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#include <immintrin.h>
#define PATCHSIEVE_HAVE_X86_VECTORS 1
#endif

namespace {

bool MarkerAt(std::string_view image, std::size_t offset, std::string_view marker) {
  return image.size() - offset >= marker.size() &&
         std::memcmp(image.data() + offset, marker.data(), marker.size()) == 0;
}

// Records whichever marker starts at offset; "PATCH" and "EOF" share no byte, so at most one does.
void RecordMarkerAt(std::string_view image, std::size_t offset, MarkerIndex& index) {
  if (MarkerAt(image, offset, kPatchHeader)) {
    index.patch_starts.push_back(static_cast<Position>(offset) + 1);
  } else if (MarkerAt(image, offset, kPatchTrailer)) {
    index.eof_starts.push_back(static_cast<Position>(offset) + 1);
  }
}

void ScanPlain(std::string_view image, std::size_t from, MarkerIndex& index) {
  for (std::size_t offset = from; offset < image.size(); ++offset) {
    char byte = image[offset];
    if (byte == kPatchHeader[0] || byte == kPatchTrailer[0]) RecordMarkerAt(image, offset, index);
  }
}

#ifdef PATCHSIEVE_HAVE_X86_VECTORS

// Each block compares the first and last byte of both markers at every offset at once
// ("P...H" and "E.F"); only offsets where a pair matches are checked in full. Returns the
// offset where the plain scan has to take over.
__attribute__((target("sse2"))) std::size_t ScanSse2(std::string_view image, MarkerIndex& index) {
  constexpr std::size_t kBlock = 16;
  const char* bytes = image.data();
  const __m128i first_p = _mm_set1_epi8(kPatchHeader.front());
  const __m128i last_h = _mm_set1_epi8(kPatchHeader.back());
  const __m128i first_e = _mm_set1_epi8(kPatchTrailer.front());
  const __m128i last_f = _mm_set1_epi8(kPatchTrailer.back());
  std::size_t offset = 0;
  for (; offset + kBlock + kPatchHeader.size() - 1 <= image.size(); offset += kBlock) {
    const char* at = bytes + offset;
    __m128i at0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i at_h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kPatchHeader.size() - 1));
    __m128i at_f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kPatchTrailer.size() - 1));
    __m128i header = _mm_and_si128(_mm_cmpeq_epi8(at0, first_p), _mm_cmpeq_epi8(at_h, last_h));
    __m128i trailer = _mm_and_si128(_mm_cmpeq_epi8(at0, first_e), _mm_cmpeq_epi8(at_f, last_f));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(header, trailer)));
    while (hits != 0) {
      RecordMarkerAt(image, offset + static_cast<std::size_t>(__builtin_ctz(hits)), index);
      hits &= hits - 1;
    }
  }
  return offset;
}

__attribute__((target("avx2"))) std::size_t ScanAvx2(std::string_view image, MarkerIndex& index) {
  constexpr std::size_t kBlock = 32;
  const char* bytes = image.data();
  const __m256i first_p = _mm256_set1_epi8(kPatchHeader.front());
  const __m256i last_h = _mm256_set1_epi8(kPatchHeader.back());
  const __m256i first_e = _mm256_set1_epi8(kPatchTrailer.front());
  const __m256i last_f = _mm256_set1_epi8(kPatchTrailer.back());
  std::size_t offset = 0;
  for (; offset + kBlock + kPatchHeader.size() - 1 <= image.size(); offset += kBlock) {
    const char* at = bytes + offset;
    __m256i at0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    __m256i at_h =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kPatchHeader.size() - 1));
    __m256i at_f =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kPatchTrailer.size() - 1));
    __m256i header =
        _mm256_and_si256(_mm256_cmpeq_epi8(at0, first_p), _mm256_cmpeq_epi8(at_h, last_h));
    __m256i trailer =
        _mm256_and_si256(_mm256_cmpeq_epi8(at0, first_e), _mm256_cmpeq_epi8(at_f, last_f));
    unsigned hits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(header, trailer)));
    while (hits != 0) {
      RecordMarkerAt(image, offset + static_cast<std::size_t>(__builtin_ctz(hits)), index);
      hits &= hits - 1;
    }
  }
  return offset;
}

std::size_t ScanVectorised(std::string_view image, MarkerIndex& index) {
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  return has_avx2 ? ScanAvx2(image, index) : ScanSse2(image, index);
}

#else

std::size_t ScanVectorised(std::string_view, MarkerIndex&) { return 0; }

#endif

}  // namespace

std::vector<Position> FindAllOccurrences(std::string_view image, std::string_view marker) {
  std::vector<Position> positions;
  if (marker.empty()) return positions;
  for (std::size_t offset = image.find(marker); offset != std::string_view::npos;
       offset = image.find(marker, offset + 1)) {
    positions.push_back(static_cast<Position>(offset) + 1);
  }
  return positions;
}

MarkerIndex FindMarkers(std::string_view image) {
  MarkerIndex index;
  ScanPlain(image, ScanVectorised(image, index), index);
  return index;
}

MarkerIndex FindMarkersPlain(std::string_view image) {
  MarkerIndex index;
  ScanPlain(image, 0, index);
  return index;
}
