#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures patchsieve-check --find on the dumps bench/real_dump.sh made, beside ripgrep
# counting the lines that hold "PATCH" and beside patchsieve-check --pairings (patchsieve's
# marker scan alone, which writes nothing), the three in one hyperfine run per dump. Holds what
# --find reports to each dump's manifest (bench/check_real_dump.sh), counts the walks that
# merged into the patches it reports (the lines of --find --all beyond those of --find), and
# says how many pairings patchsieve would write. Prints markdown tables, then the lines of
# --find that a manifest does not list and the planted patches it missed.
#
# patchsieve itself is never run on the dumps: it would write every pairing of "PATCH" and
# "EOF" they hold, hundreds of thousands of files and terabytes; --pairings counts them.
usage="usage: bench/find_real_dumps.sh OUTDIR [PATCHSIEVE_CHECK]
OUTDIR holds the dumps and manifests of bench/real_dump.sh (libs, doc, mixed; those missing
are left out). PATCHSIEVE_CHECK defaults to the release build's. RUNS (default 5) sets
hyperfine's runs per command, after one warm-up run. Peak memory is the maximum resident set
size (/usr/bin/time -f %M) of one run of --find after the timed ones."
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
case ${1:-} in
  -h | --help) echo "$usage"; exit 0 ;;
esac
if (($# < 1 || $# > 2)); then
  echo "$usage" >&2
  exit 2
fi
OUTDIR=$1
CHECK=${2:-$ROOT/build/release/patchsieve-check}
RUNS=${RUNS:-5}

for tool in hyperfine rg jq /usr/bin/time; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench/find_real_dumps.sh: $tool not found (apt-get install hyperfine ripgrep jq time)" >&2
    exit 1
  fi
done
if [[ ! -x $CHECK ]]; then
  echo "bench/find_real_dumps.sh: $CHECK not found; build it first (cmake --workflow --preset release)" >&2
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/find-real-dumps.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Runs patchsieve-check with the arguments given. --find exits 1 when it finds no patch;
# anything above that stops the run.
Check() {
  local status=0
  "$CHECK" "$@" || status=$?
  if ((status > 1)); then
    echo "bench/find_real_dumps.sh: $CHECK $* ended with status $status" >&2
    exit 1
  fi
}

# "mean ± σ" in milliseconds of the command named $2 in hyperfine's export $1.
Millis() {
  jq -r --arg n "$2" '.results[] | select(.command == $n) |
    "\(.mean * 1000 | round) ± \(.stddev * 1000 | round)"' "$1"
}

# "ratio ± error" of the means of the commands named $2 and $3 in export $1, the error from
# both standard deviations.
Ratio() {
  jq -r --arg a "$2" --arg b "$3" '
    [.results[] | select(.command == $a)][0] as $x | [.results[] | select(.command == $b)][0] as $y |
    "\($x.mean) \($x.stddev) \($y.mean) \($y.stddev)"' "$1" |
    awk '{ r = $1 / $3; printf "%.2f ± %.2f", r, r * sqrt(($2 / $1) ^ 2 + ($4 / $3) ^ 2) }'
}

found_rows=()
time_rows=()
pairing_rows=()
notes=()
for name in libs doc mixed; do
  dump=$OUTDIR/$name.bin
  manifest=$OUTDIR/$name.manifest
  [[ -f $dump && -f $manifest ]] || continue
  cat "$dump" >/dev/null  # page-cached before the runs

  status=0
  "$ROOT/bench/check_real_dump.sh" "$CHECK" "$dump" "$manifest" >"$scratch/$name.check" ||
    status=$?
  if ((status > 1)); then
    echo "bench/find_real_dumps.sh: bench/check_real_dump.sh failed on $dump" >&2
    exit 1
  fi
  summary=$(head -n 1 "$scratch/$name.check")
  reported=$(sed -n 's/.*: \([0-9]*\) lines reported.*/\1/p' <<<"$summary")
  planted=$(sed -n 's/.* \([0-9]*\) patches planted.*/\1/p' <<<"$summary")
  missing=$(sed -n 's/.* \([0-9]*\) planted ones missing.*/\1/p' <<<"$summary")
  others=$(sed -n 's/.* \([0-9]*\) others.*/\1/p' <<<"$summary")
  if ((status == 1)); then
    notes+=("$name.bin:" "$(tail -n +2 "$scratch/$name.check")")
  fi

  Check --find "$dump" >"$scratch/$name.find"
  Check --find --all "$dump" >"$scratch/$name.all"
  lines=$(wc -l <"$scratch/$name.find")
  all=$(wc -l <"$scratch/$name.all")
  joins=$(grep -c ', joins the patch from ' "$scratch/$name.all" || true)
  if ((all - lines != joins)); then
    notes+=("$name.bin: --find --all printed $((all - lines)) lines more than --find, but" \
      "$joins of its lines say which patch they join")
  fi

  hyperfine -N -i --style none --warmup 1 --runs "$RUNS" --export-json "$scratch/$name.json" \
    -n find "$CHECK --find $dump" -n rg "rg -c -a -F PATCH $dump" \
    -n pairings "$CHECK --pairings $dump" >/dev/null
  ratio=$(Ratio "$scratch/$name.json" find rg)
  verdict=$(awk -v r="${ratio%% *}" 'BEGIN { print (r <= 3 ? "met" : "**not met**") }')

  status=0
  /usr/bin/time -f %M -o "$scratch/$name.time" "$CHECK" --find "$dump" >/dev/null || status=$?
  if ((status > 1)); then
    echo "bench/find_real_dumps.sh: $CHECK --find $dump ended with status $status" >&2
    exit 1
  fi
  peak=$(awk '{ kib = $1 } END { printf "%.1f MiB", kib / 1024 }' "$scratch/$name.time")

  pairings_line=$(Check --pairings "$dump")
  pairings=$(sed -n 's/.*: patchsieve would write \([0-9]*\) pairings\{0,1\}, .*/\1/p' \
    <<<"$pairings_line")
  bytes=$(sed -n 's/.* pairings\{0,1\}, \([0-9]*\) bytes\{0,1\} in all$/\1/p' <<<"$pairings_line")
  if [[ -z $pairings || -z $bytes ]]; then
    echo "bench/find_real_dumps.sh: --pairings printed: $pairings_line" >&2
    exit 1
  fi

  row="| $name.bin | $(awk -v b="$(stat -c %s "$dump")" 'BEGIN { printf "%.1f", b / 1e6 }') MB"
  row+=" | $planted | $reported"
  row+=" | $((planted - missing)) | $others | $((all - lines)) |"
  found_rows+=("$row")
  row="| $name.bin | $(Millis "$scratch/$name.json" find) | $(Millis "$scratch/$name.json" rg)"
  row+=" | $(Millis "$scratch/$name.json" pairings) | $ratio | $verdict"
  row+=" | $(Ratio "$scratch/$name.json" find pairings) | $peak |"
  time_rows+=("$row")
  pairing_rows+=("| $name.bin | $pairings | $(awk -v b="$bytes" \
    'BEGIN { printf "%s (%.1f TB)", b, b / 1e12 }') |")
done

if ((${#found_rows[@]} == 0)); then
  echo "bench/find_real_dumps.sh: no dump with its manifest in $OUTDIR (bench/real_dump.sh OUTDIR)" >&2
  exit 1
fi

echo "| Dump | Size | Planted | --find lines | planted among them | others | merged walks |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${found_rows[@]}"
echo
echo "| Dump | --find (ms) | rg -c (ms) | --pairings (ms) | --find / rg | target: at most 3 |" \
  "--find / --pairings | --find peak RSS |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${time_rows[@]}"
echo
echo "| Dump | pairings patchsieve would write | their bytes |"
echo "|---|---|---|"
printf '%s\n' "${pairing_rows[@]}"
if ((${#notes[@]})); then
  echo
  printf '%s\n' "${notes[@]}"
fi
