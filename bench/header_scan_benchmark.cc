// SPDX-License-Identifier: MIT
// The header scan for the formats' four headers beside the same scan for nine, on random bytes
// and on dumps' ordinary bytes: what each header more costs the filter.

#include <benchmark/benchmark.h>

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
#include "nine_headers.h"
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

// The same scan and the same index for either list, on the fastest path.
template <const auto& kHeaderList>
void BM_FindListedHeaders(benchmark::State& state) {
  const std::string_view image = ImageOf(state);
  const ScanPath path = AvailableScanPaths().front();
  for (auto _ : state) benchmark::DoNotOptimize(FindListedHeadersOn<kHeaderList>(image, path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

// What patchsieve-check --find runs, its headers packed with their formats.
void BM_FindHeaders(benchmark::State& state) {
  const std::string_view image = ImageOf(state);
  for (auto _ : state) benchmark::DoNotOptimize(FindFormatHeaders(image));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

// In cache and in memory, random and ordinary; on one processor and on two, each scanning the
// whole input (counted in the rate), so that the two share the memory as --find's threads do.
void Inputs(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"ordinary", "bytes"});
  for (std::int64_t ordinary : {0, 1}) {
    for (std::int64_t size : {1 * kMiB, 256 * kMiB}) benchmark->Args({ordinary, size});
  }
  benchmark->Threads(1)->Threads(2)->UseRealTime();
}

BENCHMARK(BM_FindHeaders)->Apply(Inputs);
BENCHMARK_TEMPLATE(BM_FindListedHeaders, kHeaders)->Apply(Inputs);
BENCHMARK_TEMPLATE(BM_FindListedHeaders, kNineHeaders)->Apply(Inputs);

}  // namespace

BENCHMARK_MAIN();
