#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that patchsieve-check --find reports exactly the patches a dump's manifest lists
# (bench/make_real_dump.cc): the line for each of them, and no other line. Prints how many
# lines it reported, how many patches were planted, and the lines missing and extra (the first
# ten of each); exits 0 when the two sets are the same, 1 when not.
# usage: check_real_dump.sh <patchsieve-check> <dump> <manifest>
set -uo pipefail
check=$1
dump=$2
manifest=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/check-real-dump.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT

# The line --find prints for each planted patch: positions from 1, the terminator's "E" as its
# end, the bytes from the header through the terminator (--find leaves truncation sizes out).
awk -F'\t' '!/^#/ && NF {
  printf "found patch from %d to %d: %d record%s, %d bytes\n",
    $1 + 1, $3 + 1, $4, ($4 == 1 ? "" : "s"), $3 + 3 - $1
}' "$manifest" | LC_ALL=C sort >"$scratch/expected"
"$check" --find "$dump" >"$scratch/reported.unsorted"
status=$?
if ((status > 1)); then
  echo "check_real_dump.sh: $check --find $dump ended with status $status" >&2
  exit 2
fi
LC_ALL=C sort "$scratch/reported.unsorted" >"$scratch/reported"
LC_ALL=C comm -13 "$scratch/reported" "$scratch/expected" >"$scratch/missing"
LC_ALL=C comm -23 "$scratch/reported" "$scratch/expected" >"$scratch/extra"

echo "$dump: $(wc -l <"$scratch/reported") lines reported, $(wc -l <"$scratch/expected")" \
  "patches planted, $(wc -l <"$scratch/missing") planted ones missing," \
  "$(wc -l <"$scratch/extra") others"
for kind in missing extra; do
  if [[ -s $scratch/$kind ]]; then
    echo "$kind:"
    head -n 10 "$scratch/$kind" | sed 's/^/  /'
  fi
done
[[ ! -s $scratch/missing && ! -s $scratch/extra ]]
