// SPDX-License-Identifier: MIT
// Throughput of the IPS32, UPS and BPS walkers over patches of 16 MiB held in memory: the
// whole-file checks and the finds, which read the same bytes and keep the same CRC.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "bps_bytes.h"
#include "formats/bps_walk.h"
#include "formats/record_walk.h"
#include "formats/ups_walk.h"
#include "ips32_bytes.h"
#include "memory_bytes.h"
#include "ups_bytes.h"

namespace {

constexpr std::size_t kSize = std::size_t{16} << 20;

std::string RandomBytes(std::size_t size) {
  std::mt19937_64 random(8);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A hunk every 8 target bytes, of 1 XOR byte: about 3 patch bytes each.
const std::string& SmallHunks() {
  static const std::string patch = [] {
    const std::string source = RandomBytes(kSize * 8 / 3);
    std::string target = source;
    for (std::size_t at = 0; at < target.size(); at += 8) {
      target[at] = static_cast<char>(~target[at]);
    }
    return EncodeUps(source, target);
  }();
  return patch;
}

// One hunk of XOR bytes, none of them 0.
const std::string& OneLongHunk() {
  static const std::string patch = [] {
    std::string target = RandomBytes(kSize);
    for (char& byte : target) byte = static_cast<char>(byte | 1);
    return EncodeUps(std::string(kSize, '\0'), target);
  }();
  return patch;
}

// Source reads, target reads, source copies and target copies of a few bytes each.
const std::string& SmallActions() {
  static const std::string patch = [] {
    const std::string actions[] = {SourceRead(4), TargetRead("abc"), SourceCopy(5, 1),
                                   TargetCopy(4, 0)};  // 16 target bytes, 11 patch bytes
    const std::size_t target_size = kSize / 11 * 16;
    std::string body = BpsHead(target_size, target_size);
    for (std::size_t output = 0; output < target_size; output += 16) {
      for (const std::string& action : actions) body += action;
    }
    return WithFooter(body, 1, 2);
  }();
  return patch;
}

// One target read of 16 MiB.
const std::string& OneTargetRead() {
  static const std::string patch =
      WithFooter(BpsHead(0, kSize) + TargetRead(RandomBytes(kSize)), 1, 2);
  return patch;
}

// Records of 7 bytes and run-length records.
const std::string& SmallRecords() {
  static const std::string patch = [] {
    std::string records;
    for (std::uint32_t record = 0; records.size() < kSize; ++record) {
      records += record % 4 == 0 ? RunLength32(record, 9, 'r') : Record32(record, "records");
    }
    return Ips32Patch(records);
  }();
  return patch;
}

template <typename Walk>
void Run(benchmark::State& state, const std::string& patch, Walk walk) {
  for (auto _ : state) {
    MemoryBytes input(patch);
    if (!walk(input)) state.SkipWithError("not a patch");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * patch.size()));
}

void BM_CheckUpsSmallHunks(benchmark::State& state) {
  Run(state, SmallHunks(),
      [](InputBytes& input) { return CheckUps(input).verdict == UpsVerdict::kPatch; });
}
void BM_FindUpsSmallHunks(benchmark::State& state) {
  Run(state, SmallHunks(), [](InputBytes& input) { return FindUps(input, 0).has_value(); });
}
void BM_CheckUpsOneLongHunk(benchmark::State& state) {
  Run(state, OneLongHunk(),
      [](InputBytes& input) { return CheckUps(input).verdict == UpsVerdict::kPatch; });
}
void BM_CheckBpsSmallActions(benchmark::State& state) {
  Run(state, SmallActions(),
      [](InputBytes& input) { return CheckBps(input).verdict == BpsVerdict::kPatch; });
}
void BM_CheckBpsOneTargetRead(benchmark::State& state) {
  Run(state, OneTargetRead(),
      [](InputBytes& input) { return CheckBps(input).verdict == BpsVerdict::kPatch; });
}
void BM_CheckIps32SmallRecords(benchmark::State& state) {
  const std::string patch = SmallRecords();
  for (auto _ : state) {
    // The check finds the headers inside the patch through a reader of its own.
    MemoryBytes input(patch);
    MemoryBytes headers(patch);
    if (CheckRecords(kIps32Records, input, headers).verdict != RecordsVerdict::kPatch) {
      state.SkipWithError("not a patch");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * patch.size()));
}

BENCHMARK(BM_CheckUpsSmallHunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindUpsSmallHunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckUpsOneLongHunk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckBpsSmallActions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckBpsOneTargetRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckIps32SmallRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
