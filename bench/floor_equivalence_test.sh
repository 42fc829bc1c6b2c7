#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the benchmark's floor program and patchsieve on the same many-candidates input, each in
# a scratch folder of its own, and fails unless both print the same bytes, end with the same
# status and leave the same files behind: the floor's time only means something if it does
# the same job.
# usage: floor_equivalence_test.sh <make_input> <floor> <patchsieve>
set -uo pipefail
make_input=$1
floor=$2
patchsieve=$3

# 64 headers alternating with 64 trailers over 8 KiB: 64 * 65 / 2 candidates, some a few bytes
# long and one spanning nearly the whole input.
size=8192
pairs=64
candidates=$((pairs * (pairs + 1) / 2))

scratch=$(mktemp -d "${TMPDIR:-/tmp}/floor-equivalence.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/floor" "$scratch/patchsieve" || exit 1
"$make_input" "$scratch/input.bin" "$size" alternate "$pairs" || exit 1

# Runs one program on its own copy of the input; its output and status go beside the folder.
Carve() {
  local name=$1 program=$2
  cp "$scratch/input.bin" "$scratch/$name/many.bin" || exit 1
  (cd "$scratch/$name" && "$program" many.bin >"$scratch/$name.out" 2>"$scratch/$name.err")
  echo $? >"$scratch/$name.status"
}
Carve floor "$floor"
Carve patchsieve "$patchsieve"

status=0
fail() { echo "FAIL: $*"; status=1; }

found=$(grep -c '^found IPS from ' "$scratch/patchsieve.out")
[[ $found == "$candidates" ]] || fail "patchsieve found $found candidates, $candidates expected"
files=$(find "$scratch/patchsieve" -name 'many.bin.*.ips' | wc -l)
[[ $files == "$candidates" ]] || fail "patchsieve left $files candidate files, $candidates expected"

for part in out err status; do
  cmp "$scratch/floor.$part" "$scratch/patchsieve.$part" || fail "the programs' $part differs"
done
diff -r "$scratch/floor" "$scratch/patchsieve" >/dev/null || {
  fail "the programs left different files:"
  diff -rq "$scratch/floor" "$scratch/patchsieve" | head -n 20
}
exit $status
