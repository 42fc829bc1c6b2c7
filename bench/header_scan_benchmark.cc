// SPDX-License-Identifier: MIT
// The header scan for the formats' nine headers beside the same scan for the first four, on
// random bytes and on dumps' ordinary bytes, on each vector path: what the headers past the
// fourth cost each filter.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_input.h"
#include "carve/header_scan.h"
#include "carve/marker_scan.h"
#include "formats/format_scan.h"
#include "formats/format_table.h"
#include "ordinary_bytes.h"

namespace {

constexpr std::int64_t kMiB = 1 << 20;

// range(0): 0 for scrubbed random bytes, 1 for ordinary ones; range(1): the size. Made once,
// by whichever of the threads comes first.
std::string_view ImageOf(const benchmark::State& state) {
  static std::mutex making;
  static std::map<std::pair<std::int64_t, std::int64_t>, std::string> images;
  const std::lock_guard<std::mutex> lock(making);
  const auto key = std::make_pair(state.range(0), state.range(1));
  auto [slot, added] = images.try_emplace(key);
  if (added) {
    const auto size = static_cast<std::size_t>(key.second);
    if (key.first == 0) {
      const std::vector<char> random = ScrubbedRandomBytes(size);
      slot->second.assign(random.begin(), random.end());
    } else {
      slot->second = OrdinaryBytes(size, 1);
    }
  }
  return slot->second;
}

// IPS, IPS32, UPS and BPS: the headers of the formats the table held first.
constexpr std::array<std::string_view, 4> kFourHeaders = {kHeaders[0], kHeaders[1], kHeaders[2],
                                                          kHeaders[3]};

template <const auto& kHeaderList>
double SecondsToScan(std::string_view image, ScanPath path) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(FindListedHeadersOn<kHeaderList>(image, path));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The nine headers' speed over the four's on the same bytes and path, the median of scans
// of the two in turn.
double NineOverFour(std::string_view image, ScanPath path) {
  std::array<double, 7> ratios{};
  for (double& ratio : ratios) {
    ratio = SecondsToScan<kFourHeaders>(image, path) / SecondsToScan<kHeaders>(image, path);
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  return ratios[ratios.size() / 2];
}

// range(2): the scan path.
ScanPath PathOf(const benchmark::State& state) {
  return static_cast<ScanPath>(static_cast<int>(state.range(2)));
}

// The same scan and the same index for either list, the nine headers' with its speed over the
// four's beside it.
template <const auto& kHeaderList>
void BM_FindListedHeaders(benchmark::State& state) {
  const std::string_view image = ImageOf(state);
  const ScanPath path = PathOf(state);
  for (auto _ : state) benchmark::DoNotOptimize(FindListedHeadersOn<kHeaderList>(image, path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
  if (kHeaderList.size() == kHeaders.size() && state.thread_index() == 0) {
    state.counters["nine_over_four"] = NineOverFour(image, path);
  }
}

// What patchsieve-check --find runs, its headers packed with their formats, on the path it
// picks.
void BM_FindHeaders(benchmark::State& state) {
  const std::string_view image = ImageOf(state);
  for (auto _ : state) benchmark::DoNotOptimize(FindFormatHeaders(image));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

// In cache and in memory, random and ordinary; on one processor and on two, each scanning the
// whole input (counted in the rate), so that the two share the memory as --find's threads do.
void Inputs(benchmark::internal::Benchmark* benchmark, const std::vector<ScanPath>& paths) {
  benchmark->ArgNames({"ordinary", "bytes", "path"});
  for (std::int64_t ordinary : {0, 1}) {
    for (std::int64_t size : {1 * kMiB, 256 * kMiB}) {
      for (ScanPath path : paths)
        benchmark->Args({ordinary, size, static_cast<std::int64_t>(path)});
    }
  }
  benchmark->Threads(1)->Threads(2)->UseRealTime();
}

// The vector paths this processor runs, by their number in ScanPath: kVector16 ORs two-byte
// tests; kShuffle16 and kVector32 look up nibble tables for the nine headers and keep the
// four's three tests.
void EveryVectorPath(benchmark::internal::Benchmark* benchmark) {
  std::vector<ScanPath> paths = AvailableScanPaths();
  paths.pop_back();  // the plain scan
  Inputs(benchmark, paths);
}

void FastestPath(benchmark::internal::Benchmark* benchmark) {
  Inputs(benchmark, {AvailableScanPaths().front()});
}

BENCHMARK(BM_FindHeaders)->Apply(FastestPath);
BENCHMARK_TEMPLATE(BM_FindListedHeaders, kFourHeaders)->Apply(EveryVectorPath);
BENCHMARK_TEMPLATE(BM_FindListedHeaders, kHeaders)->Apply(EveryVectorPath);

}  // namespace

BENCHMARK_MAIN();
