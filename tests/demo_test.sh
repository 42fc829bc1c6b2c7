#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the demo target's command, as the build has it, in a folder of its own, and compares
# what it prints and the files it leaves with what the quick start in README.md describes.
# usage: demo_test.sh <scratch folder> <project version> <shipped sample> <README.md> <cmake>
#        <arguments>
set -uo pipefail
dir=$1
version=$2
sample=$3
readme=$4
cmake=$5
shift 5
status=0

fail() { echo "FAIL: $*"; status=1; }

# Whatever an earlier run left is removed first.
rm -rf "$dir"
mkdir -p "$dir/old"
echo stale >"$dir/sample.bin.1to99.ips"

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$cmake" -D DEMO_DIR="$dir" "$@" >"$out" 2>"$err"
code=$?
((code == 0)) || fail "the demo ended with status $code"
[[ ! -s $err ]] || fail "the demo wrote to standard error:"$'\n'"$(cat "$err")"

expected="\$ patchsieve sample.bin
patchsieve ver [$version] by k0rvo [Den 707]
Processed file [sample.bin]
found IPS from 1 to 14
found IPS from 1 to 59
\$ patchsieve-check -l sample.bin.*.ips
sample.bin.1to14.ips
2 candidates in $dir; patchsieve-check -l named the patches among them."
actual=$(cat "$out")
[[ $actual == "$expected" ]] ||
  fail "the demo printed:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"$'\n'"$(diff <(echo "$expected") "$out")"

# The quick start shows the same lines, the folder written as the build tree's.
shown=$(awk '/^    \$ patchsieve sample\.bin$/ { on = 1 } on && /^    / { print substr($0, 5); next }
             on { exit }' "$readme")
[[ $shown == "${expected/"$dir"/.../build/release/demo}" ]] ||
  fail "README.md's quick start shows:"$'\n'"$shown"$'\n'"where the demo prints:"$'\n'"$actual"

files=$(cd "$dir" && find . -mindepth 1 | LC_ALL=C sort | paste -sd' ')
[[ $files == "./sample.bin ./sample.bin.1to14.ips ./sample.bin.1to59.ips" ]] ||
  fail "the demo folder holds: $files"
cmp -s "$sample" "$dir/sample.bin" || fail "sample.bin is not a copy of $sample"
# Each candidate holds the sample's bytes from the P of PATCH through the F of EOF.
cmp -s <(head -c 16 "$sample") "$dir/sample.bin.1to14.ips" || fail "sample.bin.1to14.ips differs"
cmp -s <(head -c 61 "$sample") "$dir/sample.bin.1to59.ips" || fail "sample.bin.1to59.ips differs"

exit $status
