// SPDX-License-Identifier: MIT
// Throughput of the marker scan beside the C library's memchr and memmem and a plain read
// of the same buffer, which is the memory speed the scan can at best reach.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "bench_input.h"
#include "carve/marker_scan.h"
#include "read_all.h"

namespace {

const std::vector<char>& Image(std::size_t size) {
  static std::map<std::size_t, std::vector<char>> images;
  auto [slot, added] = images.try_emplace(size);
  if (added) {
    slot->second = ScrubbedRandomBytes(size);
    PlantNearMiddle(slot->second);
  }
  return slot->second;
}

std::string_view ImageOf(const benchmark::State& state) {
  const std::vector<char>& image = Image(static_cast<std::size_t>(state.range(0)));
  return {image.data(), image.size()};
}

void CountBytes(benchmark::State& state, std::string_view image) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

void BM_FindMarkers(benchmark::State& state) {
  std::string_view image = ImageOf(state);
  for (auto _ : state) benchmark::DoNotOptimize(FindMarkers(image));
  CountBytes(state, image);
}

// The vector paths of the scan by their width in bytes, which names them in the results.
constexpr struct {
  ScanPath path;
  std::int64_t width;
} kVectorPaths[] = {{ScanPath::kVector32, 32}, {ScanPath::kVector16, 16}};

ScanPath PathOfWidth(std::int64_t width) {
  for (const auto& vector : kVectorPaths) {
    if (vector.width == width) return vector.path;
  }
  return ScanPath::kPlain;
}

// One vector path of the scan; range(1) is its width in bytes.
void BM_FindMarkersAtWidth(benchmark::State& state) {
  std::string_view image = ImageOf(state);
  ScanPath path = PathOfWidth(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(FindMarkersOn(image, path));
  CountBytes(state, image);
}

void BM_FindMarkersPlain(benchmark::State& state) {
  std::string_view image = ImageOf(state);
  for (auto _ : state) benchmark::DoNotOptimize(FindMarkersOn(image, ScanPath::kPlain));
  CountBytes(state, image);
}

// Calls find (memchr or memmem in its shape) from the start and again after every hit.
template <typename Find>
std::size_t CountHits(std::string_view image, Find find) {
  std::size_t hits = 0;
  const char* end = image.data() + image.size();
  for (const char* at = image.data();
       (at = static_cast<const char*>(find(at, static_cast<std::size_t>(end - at)))); ++at) {
    ++hits;
  }
  return hits;
}

// Every "P", one memchr call per hit: about one every 256 bytes of random input.
void BM_MemchrEveryP(benchmark::State& state) {
  std::string_view image = ImageOf(state);
  auto find = [](const char* at, std::size_t size) { return std::memchr(at, 'P', size); };
  for (auto _ : state) benchmark::DoNotOptimize(CountHits(image, find));
  CountBytes(state, image);
}

// Every "PATCH", one memmem call per hit; finds one of the two markers only.
void BM_MemmemPatch(benchmark::State& state) {
  std::string_view image = ImageOf(state);
  auto find = [](const char* at, std::size_t size) { return memmem(at, size, "PATCH", 5); };
  for (auto _ : state) benchmark::DoNotOptimize(CountHits(image, find));
  CountBytes(state, image);
}

// The memory speed: the most any scan of the buffer can reach.
void BM_ReadOnly(benchmark::State& state) {
  std::string_view image = ImageOf(state);
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(image));
  CountBytes(state, image);
}

constexpr std::int64_t kMiB = 1 << 20;

void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1 * kMiB)->Arg(16 * kMiB)->Arg(256 * kMiB)->Arg(1024 * kMiB);
}

BENCHMARK(BM_ReadOnly)->Apply(Sizes);
BENCHMARK(BM_FindMarkers)->Apply(Sizes);
// Every vector path this machine can run, on a buffer in cache and one in memory.
void SizesAndWidths(benchmark::internal::Benchmark* benchmark) {
  const std::vector<ScanPath>& available = AvailableScanPaths();
  for (const auto& vector : kVectorPaths) {
    if (std::find(available.begin(), available.end(), vector.path) == available.end()) continue;
    for (std::int64_t size : {1 * kMiB, 1024 * kMiB}) benchmark->Args({size, vector.width});
  }
}

BENCHMARK(BM_FindMarkersAtWidth)->Apply(SizesAndWidths);
BENCHMARK(BM_MemchrEveryP)->Apply(Sizes);
BENCHMARK(BM_MemmemPatch)->Apply(Sizes);
BENCHMARK(BM_FindMarkersPlain)->Arg(1 * kMiB)->Arg(16 * kMiB);

}  // namespace

BENCHMARK_MAIN();
