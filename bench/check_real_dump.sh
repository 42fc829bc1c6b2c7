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
"$check" --find "$dump" >"$scratch/reported.raw"
status=$?
if ((status > 1)); then
  echo "check_real_dump.sh: $check --find $dump ended with status $status" >&2
  exit 2
fi
# A line may end with the truncation size the patch holds (its bytes then counted) or with 3
# bytes that may be one; compared without them, a planted patch's truncation size must be
# the one the line names, either way.
awk -F'\t' '!/^#/ && NF && $6 != "-" { printf "%d 0x%06X\n", $1 + 1, $6 }' "$manifest" \
  | LC_ALL=C sort >"$scratch/truncations.expected"
sed -nE 's/^found patch from ([0-9]+) .*truncation size (0x[0-9A-F]+)$/\1 \2/p' \
  "$scratch/reported.raw" | LC_ALL=C sort >"$scratch/truncations.named"
awk '{
  if (match($0, /, truncation size 0x[0-9A-F]+$/)) {
    line = substr($0, 1, RSTART - 1)
    n = split(line, words, " ")
    words[n - 1] -= 3  # the length, less the truncation size
    line = words[1]
    for (i = 2; i <= n; ++i) line = line " " words[i]
    print line
  } else {
    sub(/, followed by what may be a truncation size 0x[0-9A-F]+$/, "")
    print
  }
}' "$scratch/reported.raw" >"$scratch/reported.unsorted"
LC_ALL=C sort "$scratch/reported.unsorted" >"$scratch/reported"
LC_ALL=C comm -23 "$scratch/truncations.expected" "$scratch/truncations.named" \
  >"$scratch/truncations.lost"
LC_ALL=C comm -13 "$scratch/reported" "$scratch/expected" >"$scratch/missing"
LC_ALL=C comm -23 "$scratch/reported" "$scratch/expected" >"$scratch/extra"

echo "$dump: $(wc -l <"$scratch/reported") lines reported, $(wc -l <"$scratch/expected")" \
  "patches planted, $(wc -l <"$scratch/missing") planted ones missing," \
  "$(wc -l <"$scratch/extra") others"
echo "$dump: $(wc -l <"$scratch/truncations.expected") truncation sizes planted," \
  "$(wc -l <"$scratch/truncations.lost") not named"
for kind in missing extra truncations.lost; do
  if [[ -s $scratch/$kind ]]; then
    echo "$kind:"
    head -n 10 "$scratch/$kind" | sed 's/^/  /'
  fi
done
[[ ! -s $scratch/missing && ! -s $scratch/extra && ! -s $scratch/truncations.lost ]]
