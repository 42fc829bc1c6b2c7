#!/usr/bin/env bash
# Measures patchsieve beside ripgrep, scalpel, foremost and the floor program, side by side
# in one run, and writes docs/benchmarks.md, docs/throughput.png and the raw hyperfine
# exports in docs/results/.
#
#   bench/run.sh           the whole comparison (a few minutes)
#   bench/run.sh --big     also carve a sparse input larger than the machine's memory
#
# RUNS and WARMUP set hyperfine's runs per command (default 20 and 3). Scan inputs go to a
# temporary folder under TMPDIR (the local disk); the many-candidates outputs to one under
# /dev/shm (tmpfs) when it has room, so that the disk's write-back does not time them.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${RUNS:-20}
WARMUP=${WARMUP:-3}
BIG=0
[[ ${1:-} == --big ]] && BIG=1
MIB=$((1 << 20))

InstallMissing() {
  local missing=() package
  for package in cmake ninja-build g++ libbenchmark-dev ripgrep scalpel foremost hyperfine \
                 time jq; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  # Any gnuplot with the pngcairo terminal will do; gnuplot-nox is the smallest.
  command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
  if ((${#missing[@]})); then
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

InstallMissing
cmake --preset bench >/dev/null
cmake --build --preset bench
BIN=$ROOT/build/bench
PATCHSIEVE=$BIN/patchsieve
MAKE_INPUT=$BIN/bench/make_input

SCAN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/patchsieve-bench.XXXXXX")
if [[ -w /dev/shm ]] && (($(df --output=avail -k /dev/shm | tail -1) > 2 * 1024 * 1024)); then
  MANY_DIR=$(mktemp -d /dev/shm/patchsieve-bench.XXXXXX)
  MANY_FS=tmpfs
else
  MANY_DIR=$SCAN_DIR/many
  mkdir "$MANY_DIR"
  MANY_FS="the local disk"
fi
trap 'rm -rf "$SCAN_DIR" "$MANY_DIR"' EXIT
RESULTS=$ROOT/docs/results
mkdir -p "$RESULTS"

# One rule each for the file carvers: header "PATCH", footer "EOF", at most 1 MiB apart.
printf 'ips\ty\t1048576\tPATCH\tEOF\n' >"$SCAN_DIR/carve.conf"

# hyperfine runs --prepare without a shell under -N, so the clean-up gets one of its own.
CleanScanOutputs() { echo "bash -c 'rm -rf $SCAN_DIR/out-* $SCAN_DIR/*.ips'"; }

# Times the four programs on one input; $1 input, $2 export name, $3 runs.
CompareScanners() {
  local input=$1 name=$2 runs=$3
  cat "$input" >/dev/null  # page-cached before the warm-up runs too
  hyperfine -N --warmup "$WARMUP" --runs "$runs" --time-unit millisecond \
    --prepare "$(CleanScanOutputs)" \
    --export-json "$RESULTS/$name.json" --export-markdown "$RESULTS/$name.md" \
    -n patchsieve "$PATCHSIEVE $input" \
    -n ripgrep "rg -c -a -F PATCH $input" \
    -n scalpel "scalpel -c $SCAN_DIR/carve.conf -o $SCAN_DIR/out-scalpel $input" \
    -n foremost "foremost -Q -c $SCAN_DIR/carve.conf -o $SCAN_DIR/out-foremost -i $input"
}

# Mean and standard deviation in milliseconds of one named command in an export.
Mean() { jq -r --arg n "$2" '.results[] | select(.command == $n) | .mean * 1000' "$1"; }
Stddev() { jq -r --arg n "$2" '.results[] | select(.command == $n) | .stddev * 1000' "$1"; }
Min() { jq -r --arg n "$2" '.results[] | select(.command == $n) | .min * 1000' "$1"; }

# "ratio ± error" of two commands' means, the error from both standard deviations.
Ratio() {
  awk -v a="$(Mean "$1" "$2")" -v sa="$(Stddev "$1" "$2")" \
      -v b="$(Mean "$1" "$3")" -v sb="$(Stddev "$1" "$3")" \
      'BEGIN { r = a / b; printf "%.3f ± %.3f", r, r * sqrt((sa / a) ^ 2 + (sb / b) ^ 2) }'
}

# "met" when the ratio's mean is at most the limit.
Verdict() {
  awk -v r="${1%% *}" -v limit="$2" 'BEGIN { print (r <= limit ? "met" : "**not met**") }'
}

TimingRows() {
  local export=$1 name
  shift
  for name in "$@"; do
    printf '| %s | %.1f ± %.1f | %.1f |\n' "$name" "$(Mean "$export" "$name")" \
      "$(Stddev "$export" "$name")" "$(Min "$export" "$name")"
  done
}

echo "== inputs"
SIZES_MIB=(16 64 256 1024)
for size in "${SIZES_MIB[@]}"; do
  "$MAKE_INPUT" "$SCAN_DIR/scan-$size.bin" $((size * MIB)) middle
done
SCAN_INPUT=$SCAN_DIR/scan-1024.bin
MANY_INPUT=$MANY_DIR/many.bin
"$MAKE_INPUT" "$MANY_INPUT" 65536 alternate 200

echo "== checking the outputs before timing them"
scan_lines=$("$PATCHSIEVE" "$SCAN_INPUT" | grep -c '^found IPS')
scan_files=$(find "$SCAN_DIR" -name '*.ips' | wc -l)
[[ $scan_lines == 6 && $scan_files == 6 ]] || { echo "scan input: $scan_lines lines, $scan_files files" >&2; exit 1; }
rm -f "$SCAN_DIR"/*.ips
(cd "$MANY_DIR" && "$BIN/bench/floor" many.bin >floor.out && sha256sum many.bin.*.ips >floor.sums &&
  rm -f many.bin.*.ips && "$PATCHSIEVE" many.bin >patchsieve.out &&
  sha256sum many.bin.*.ips >patchsieve.sums && rm -f many.bin.*.ips &&
  cmp floor.out patchsieve.out && cmp floor.sums patchsieve.sums)
many_candidates=$(grep -c '^found IPS' "$MANY_DIR/patchsieve.out")
many_bytes=$(sed -n 's/^found IPS from \([0-9]*\) to \([0-9]*\)$/\1 \2/p' "$MANY_DIR/patchsieve.out" |
  awk '{ total += $2 - $1 + 3 } END { printf "%.0f", total }')
rm -f "$MANY_DIR"/*.out "$MANY_DIR"/*.sums

echo "== scan: 1 GiB, 6 candidates"
CompareScanners "$SCAN_INPUT" scan "$RUNS"

echo "== many candidates: 64 KiB, $many_candidates candidates"
hyperfine -N --warmup "$WARMUP" --runs "$RUNS" --time-unit millisecond \
  --prepare "bash -c 'rm -f $MANY_DIR/many.bin.*.ips'" \
  --export-json "$RESULTS/many.json" --export-markdown "$RESULTS/many.md" \
  -n patchsieve "$PATCHSIEVE $MANY_INPUT" \
  -n floor "$BIN/bench/floor $MANY_INPUT"
rm -f "$MANY_DIR"/many.bin.*.ips

echo "== peak memory"
PeakKib() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}
memory_rows=""
for size in "${SIZES_MIB[@]}"; do
  input=$SCAN_DIR/scan-$size.bin
  peak=$(PeakKib "$PATCHSIEVE" "$input")
  rm -f "$SCAN_DIR"/*.ips
  limit=$(((size + 32) * 1024))
  verdict=$( ((peak <= limit)) && echo met || echo "**not met**")
  memory_rows+=$(printf '| %d MiB | %.1f MiB | %d MiB | %s |' "$size" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" $((size + 32)) "$verdict")$'\n'
done
rg_peak=$(PeakKib rg -c -a -F PATCH "$SCAN_INPUT")

echo "== throughput against input size"
for size in "${SIZES_MIB[@]}"; do
  CompareScanners "$SCAN_DIR/scan-$size.bin" "throughput-$size" $((RUNS / 2 > 5 ? RUNS / 2 : 5))
done
THROUGHPUT=$RESULTS/throughput.dat
{
  echo "# MiB patchsieve ripgrep scalpel foremost (GB/s, 10^9 bytes per second)"
  for size in "${SIZES_MIB[@]}"; do
    row="$size"
    for name in patchsieve ripgrep scalpel foremost; do
      row+=" $(awk -v ms="$(Mean "$RESULTS/throughput-$size.json" "$name")" -v b=$((size * MIB)) \
        'BEGIN { printf "%.2f", b / (ms / 1000) / 1e9 }')"
    done
    echo "$row"
  done
} >"$THROUGHPUT"
gnuplot <<EOF
set terminal pngcairo size 900,560 font "Sans,11"
set output "$ROOT/docs/throughput.png"
set title "Whole-process throughput, page-cached input (higher is better)"
set xlabel "input size (MiB)"
set ylabel "GB/s (input bytes / wall time)"
set logscale x 2
set xtics (16, 64, 256, 1024)
set logscale y
set grid
set key top left
plot "$THROUGHPUT" using 1:2 with linespoints lw 2 pt 7 title "patchsieve", \
     "" using 1:3 with linespoints lw 2 pt 5 title "ripgrep (rg -c -a -F PATCH)", \
     "" using 1:4 with linespoints lw 2 pt 9 title "scalpel", \
     "" using 1:5 with linespoints lw 2 pt 11 title "foremost"
EOF

echo "== scanner throughput (Google Benchmark)"
"$BIN/bench/scan_benchmark" --benchmark_min_time=0.3 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$RESULTS/scan_benchmark.json" --benchmark_out_format=json >/dev/null
ScanBenchmarkRows() {
  jq -r '.benchmarks[] | select(.aggregate_name == "median") | [.run_name, .bytes_per_second] | @tsv' \
    "$RESULTS/scan_benchmark.json" |
    awk -F'\t' '
      BEGIN {
        split("ReadOnly FindMarkers FindMarkersAtWidth MemchrEveryP MemmemPatch FindMarkersPlain", names, " ")
        for (i in names) rank[names[i]] = i
        split("1 16 256 1024", sizes, " ")
      }
      {
        split($1, part, "/"); name = substr(part[1], 4); width = (3 in part) ? part[3] : 0
        row = name "\t" width; gbs[row, part[2] / 1048576] = sprintf("%.1f", $2 / 1e9)
        if (!(row in seen)) { seen[row] = 1; rows[++n] = row }
      }
      END {
        for (i = 1; i <= n; ++i) {
          split(rows[i], key, "\t")
          line = "| " key[1] (key[2] ? " (" key[2] "-byte vectors)" : "")
          for (j = 1; j <= 4; ++j) line = line " | " ((rows[i], sizes[j]) in gbs ? gbs[rows[i], sizes[j]] : "–")
          printf "%d\t%d\t%s |\n", rank[key[1]], key[2], line
        }
      }' | sort -t$'\t' -k1,1n -k2,2nr | cut -f3
}

big_section="Not run this time (\`bench/run.sh --big\`)."
if ((BIG)); then
  echo "== larger than memory"
  mem_gib=$(awk '/MemTotal/ { printf "%d", $2 / 1048576 + 1 }' /proc/meminfo)
  big_gib=$((mem_gib + 8))
  big=$SCAN_DIR/big.bin
  truncate -s "${big_gib}G" "$big"
  for at in $((big_gib * 512 * MIB)) $((big_gib * 512 * MIB + 4096)); do
    printf 'PATCH' | dd of="$big" bs=1 seek="$at" conv=notrunc status=none
    printf 'EOF' | dd of="$big" bs=1 seek=$((at + 2048)) conv=notrunc status=none
  done
  big_report=$( { /usr/bin/time -v "$PATCHSIEVE" "$big" >"$SCAN_DIR/big.out"; } 2>&1)
  big_lines=$(grep -c '^found IPS' "$SCAN_DIR/big.out")
  big_peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' <<<"$big_report")
  big_wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' <<<"$big_report")
  big_status=$(awk -F': ' '/Exit status/ { print $2 }' <<<"$big_report")
  big_rate=$(awk -v wall="$big_wall" -v gib="$big_gib" 'BEGIN {
    n = split(wall, part, ":"); seconds = 0
    for (i = 1; i <= n; ++i) seconds = seconds * 60 + part[i]
    printf "%.2f", gib * 1073741824 / seconds / 1e9 }')
  big_section="A sparse file of $big_gib GiB (the machine has $(free -g | awk '/Mem:/ { print $2 }') GiB of memory) with two headers and two trailers planted near its middle: exit status $big_status, $big_lines candidates found (3 expected), wall time $big_wall ($big_rate GB/s), peak resident memory $big_peak MiB: the kernel dropped mapped pages behind the scan as memory filled. The holes read as zero pages that go through the page cache like any data, so this is the page cache's speed at filling and reclaiming, not the scan's."
  rm -f "$big" "$SCAN_DIR"/big.bin.*.ips
fi

echo "== writing docs/benchmarks.md"
scan_vs_rg=$(Ratio "$RESULTS/scan.json" patchsieve ripgrep)
scan_vs_scalpel=$(Ratio "$RESULTS/scan.json" patchsieve scalpel)
scan_vs_foremost=$(Ratio "$RESULTS/scan.json" patchsieve foremost)
many_vs_floor=$(Ratio "$RESULTS/many.json" patchsieve floor)
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
flags=$(grep -o -w -E 'avx2|avx512bw' /proc/cpuinfo | sort -u | paste -sd' ')
memory=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)

cat >"$ROOT/docs/benchmarks.md" <<EOF
# Benchmarks

Measured by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'). Every ratio compares
programs timed side by side in the same run with hyperfine ($WARMUP warm-up runs, then
$RUNS runs per program; the throughput series half as many). Raw exports are in
[results/](results/).

| Machine | |
|---|---|
| CPU | $cpu ($flags) |
| cores (nproc) | $(nproc) |
| memory | $memory |
| kernel | $(uname -sr) |
| load average at the end | $(cut -d' ' -f1-3 /proc/loadavg) |
| scan path patchsieve picks | $(grep -q -w avx2 /proc/cpuinfo && echo "32-byte vectors (AVX2)" || echo "16-byte vectors (SSE2)") |

The machine is shared with other work and its timings are noisy; the ± figures are one
standard deviation, and the ratio's is propagated from both.

## Scan: 1 GiB of random bytes, 6 candidates

The input is 1 GiB of random bytes with every accidental \`PATCH\` and \`EOF\` removed, and
2 headers and 4 trailers planted near its middle (6 candidates of at most 16 KiB). It is
on the local disk and page-cached. Wall time of the whole process:

| Program | Mean ± σ (ms) | Min (ms) |
|---|---|---|
$(TimingRows "$RESULTS/scan.json" patchsieve ripgrep scalpel foremost)

Commands: \`patchsieve FILE\`, \`rg -c -a -F PATCH FILE\`,
\`scalpel -c carve.conf -o OUT FILE\`, \`foremost -Q -c carve.conf -o OUT -i FILE\`, with
\`carve.conf\` holding the one rule \`ips y 1048576 PATCH EOF\`.

| Ratio | Measured | Target | |
|---|---|---|---|
| patchsieve / ripgrep | $scan_vs_rg | at most 2.0 | $(Verdict "$scan_vs_rg" 2.0) |
| patchsieve / scalpel | $scan_vs_scalpel | at most 0.125 (1/8) | $(Verdict "$scan_vs_scalpel" 0.125) |
| patchsieve / foremost | $scan_vs_foremost | (for comparison) | |

## Many candidates: 64 KiB, $many_candidates candidates

A 64 KiB input with 200 headers and 200 trailers alternating evenly: $many_candidates
candidates, $(awk -v b="$many_bytes" 'BEGIN { printf "%.0f", b / 1e6 }') MB of candidate
files. Input and outputs on $MANY_FS; the outputs are removed before every run. The floor
(\`bench/floor.cc\`) makes only the system calls the job needs (one write per console
line; open, write, close per candidate) and checks nothing; before timing, the script
checks that both print the same lines and write the same files.

| Program | Mean ± σ (ms) | Min (ms) |
|---|---|---|
$(TimingRows "$RESULTS/many.json" patchsieve floor)

| Ratio | Measured | Target | |
|---|---|---|---|
| patchsieve / floor | $many_vs_floor | at most 1.2 | $(Verdict "$many_vs_floor" 1.2) |

## Peak memory

Maximum resident set size from \`/usr/bin/time -v\`, page-cached inputs. The input is
mapped, not copied: its pages count as resident while mapped, and nothing else grows
with it.

| Input | Peak resident | Target (input + 32 MiB) | |
|---|---|---|---|
${memory_rows}
For comparison, ripgrep on the 1 GiB input: $(awk -v k="$rg_peak" 'BEGIN { printf "%.1f", k / 1024 }') MiB.

### Inputs larger than memory

The input is mapped read-only and private, which the kernel does not charge against
memory: no copy can ever be made of it, so the mapping succeeds whenever the address space
holds it (47 bits on x86-64). Its pages are clean file pages that the kernel reads in on
first touch and may drop again at any time under pressure; \`MADV_SEQUENTIAL\` tells it the
pages behind the scan are the ones to drop first. Only the markers' positions and one
candidate's file name are held in memory of the program's own. So an input larger than the
free memory carves, at the disk's speed. \`MAP_POPULATE\` is not used: it would try to read
the whole input in before the scan, which for such an input means reading it twice.

$big_section

## Throughput against input size

Input bytes divided by the whole-process wall time, same inputs and commands as the scan
above (6 candidates near the middle).

![throughput](throughput.png)

| Input (MiB) | patchsieve | ripgrep | scalpel | foremost |
|---|---|---|---|---|
$(awk '!/^#/ { printf "| %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5 }' "$THROUGHPUT")

(GB/s, 10^9 bytes per second.)

## The scanner alone

\`bench/scan_benchmark\` (Google Benchmark): GB/s (10^9 bytes per second), the median of 5
repetitions run in random interleaving, on one buffer of scrubbed random bytes with the scan
input's markers. FindMarkers is what patchsieve runs; FindMarkersAtWidth runs each vector
width this machine has, side by side. ReadOnly ORs every byte together with
AVX2 and nothing else: the memory speed, the most any scan can reach. MemchrEveryP calls
memchr again after every \`P\`; MemmemPatch finds \`PATCH\` only, with glibc's memmem.

| Benchmark | 1 MiB | 16 MiB | 256 MiB | 1 GiB |
|---|---|---|---|---|
$(ScanBenchmarkRows)

## What was found

- The scan reads each byte once: per 32-byte block it compares the first and last byte of
  both markers at every offset (\`P...H\`, \`E.F\`) and checks in full only where a pair
  matches (about once in 32 KiB of random bytes). Before this work it tested and branched
  after every block, and the compiler kept its four constants on the stack because the
  recording call sat inside the loop. Measured while making this change: 12.6 GB/s on a
  1 GiB buffer and 14 GB/s on one in cache, beside a read-only pass at about 23 GB/s, and a
  whole process about 1.6 times ripgrep's. Now four blocks share one branch, the recording
  sits in its own loop outside the hot one, and one generic body (the compiler's vector
  notation) serves SSE2 and AVX2; the table above gives what it reaches now. Grouping
  eight blocks instead of four measured the same; two were slower.
- An AVX-512 hot loop (written with intrinsics, since GCC 12 lowers the generic 64-byte
  vectors to scalar code before inlining them) was tried and not kept: in one interleaved
  run it reached 32 GB/s in cache against AVX2's 29, and 19.6 against 20.0 GB/s from
  memory, beside a read-only pass at 22.7. From memory the AVX2 scan reaches 80 to 95% of
  the read-only pass in the runs made so far, and AVX-512 did not move it; a third body of
  vector code is not worth 10% in cache.
- The timings of compute-bound work on this machine swing by up to a factor of two between
  runs minutes apart (other tenants share the cores); the memory-bound read-only pass
  varies less. Ratios taken within one run hold up better than any single figure.
- Page faults are not the cost on the local disk: ext4 keeps the page cache in large
  folios, and the 1 GiB input maps in about 700 faults. On tmpfs (4 KiB pages) the same
  input takes about 16,500 faults and 90 ms of system time, for patchsieve and ripgrep
  alike. A one-off build that switched the mapping advice measured no gain from
  \`MAP_POPULATE\`, \`MADV_WILLNEED\`, \`MADV_HUGEPAGE\` or \`MADV_POPULATE_READ\` on either
  file system (all within the noise, tmpfs 153 to 169 ms, ext4 49 to 60 ms), so the mapping
  keeps only \`MADV_SEQUENTIAL\`, which is right for inputs larger than memory.
- Many candidates: \`strace -c\` shows patchsieve making exactly the floor's system calls
  (20,106 openat and close, 40,202 write); all the time is the kernel's, creating files and
  copying 440 MB into them. On the local disk the same run takes seconds and varies with
  the disk's write-back, for the floor and patchsieve alike.
EOF
echo "wrote docs/benchmarks.md"
