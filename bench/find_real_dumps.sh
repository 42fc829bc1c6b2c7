#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures patchsieve-check --find on the dumps bench/real_dump.sh made, beside ripgrep
# counting the lines that hold "PATCH" in the same dump, and holds what --find reports to each
# dump's manifest (bench/check_real_dump.sh). Prints one markdown table.
#
#   bench/find_real_dumps.sh OUTDIR [PATCHSIEVE_CHECK]
#
# PATCHSIEVE_CHECK defaults to the release build's. RUNS (default 5) sets hyperfine's runs per
# command. Peak memory is the maximum resident set size from /usr/bin/time, of one run after
# the timed ones; the dumps are page-cached by then.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUTDIR=${1:?usage: bench/find_real_dumps.sh OUTDIR [PATCHSIEVE_CHECK]}
CHECK=${2:-$ROOT/build/release/patchsieve-check}
RUNS=${RUNS:-5}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/find-real-dumps.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# "mean ± σ" in milliseconds of command number $2 in hyperfine's export $1.
Millis() {
  jq -r --argjson i "$2" \
    '.results[$i] | "\(.mean * 1000 | round) ± \(.stddev * 1000 | round)"' "$1"
}

rows=()
for name in libs doc mixed; do
  dump=$OUTDIR/$name.bin
  manifest=$OUTDIR/$name.manifest
  [[ -f $dump && -f $manifest ]] || continue
  summary=$("$ROOT/bench/check_real_dump.sh" "$CHECK" "$dump" "$manifest" | head -n 1 || true)
  reported=$(sed -n 's/.*: \([0-9]*\) lines reported.*/\1/p' <<<"$summary")
  planted=$(sed -n 's/.* \([0-9]*\) patches planted.*/\1/p' <<<"$summary")
  missing=$(sed -n 's/.* \([0-9]*\) planted ones missing.*/\1/p' <<<"$summary")
  others=$(sed -n 's/.* \([0-9]*\) others.*/\1/p' <<<"$summary")
  hyperfine -N -i --style none --warmup 1 --runs "$RUNS" --export-json "$scratch/$name.json" \
    "$CHECK --find $dump" "rg -c -a -F PATCH $dump" >/dev/null
  ratio=$(jq -r '"\(.results[0].mean / .results[1].mean * 100 | round / 100)"' \
    "$scratch/$name.json")
  /usr/bin/time -f '%e s %M KB' -o "$scratch/$name.time" "$CHECK" --find "$dump" >/dev/null ||
    true
  row="| $name.bin | $(($(stat -c %s "$dump") / 1000000)) MB | $planted | $reported"
  row+=" | $((planted - missing)) | $others | $(Millis "$scratch/$name.json" 0)"
  row+=" | $(Millis "$scratch/$name.json" 1) | $ratio | $(cat "$scratch/$name.time") |"
  rows+=("$row")
done

echo "| Dump | Size | Planted | --find lines | planted among them | others |" \
  "--find (ms) | rg -c (ms) | --find / rg | --find: time, peak RSS |"
echo "|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
