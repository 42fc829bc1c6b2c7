// SPDX-License-Identifier: MIT
// Throughput of the CRC-32 the UPS and BPS walkers keep, beside the bitwise reference the
// tests check it against.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "formats/crc32.h"
#include "reference_crc32.h"

namespace {

std::string RandomBytes(std::size_t size) {
  std::mt19937_64 random(3);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

void CountBytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Crc32Update(benchmark::State& state) {
  const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Update(0, bytes));
  CountBytes(state, bytes.size());
}

// The pieces a walker feeds it between hunk boundaries: a few bytes at a time.
void BM_Crc32UpdateInPieces(benchmark::State& state) {
  const std::string bytes = RandomBytes(std::size_t{1} << 20);
  const auto piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      crc = Crc32Update(crc, std::string_view(bytes).substr(at, piece));
    }
    benchmark::DoNotOptimize(crc);
  }
  CountBytes(state, bytes.size());
}

void BM_ReferenceCrc32(benchmark::State& state) {
  const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ReferenceCrc32(bytes));
  CountBytes(state, bytes.size());
}

constexpr std::int64_t kKiB = 1 << 10;
constexpr std::int64_t kMiB = 1 << 20;

BENCHMARK(BM_Crc32Update)->Arg(4 * kKiB)->Arg(1 * kMiB)->Arg(64 * kMiB);
BENCHMARK(BM_Crc32UpdateInPieces)->Arg(8)->Arg(64)->Arg(4 * kKiB);
BENCHMARK(BM_ReferenceCrc32)->Arg(1 * kMiB);

}  // namespace

BENCHMARK_MAIN();
