#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a small dump with bench's make_real_dump out of files of the source tree and fails
# unless the dump is the files' bytes with the planted patches among them where the manifest
# says, the same recipe and seed give the same bytes, and verify passes the dump but not one
# with a byte of a patch changed.
# usage: real_dump_tool_test.sh <make_real_dump> <source dir>
set -uo pipefail
make_real_dump=$1
source_dir=$2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/real-dump-tool.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

status=0
fail() { echo "FAIL: $*"; status=1; }

files=(README.md LICENSE examples/sample.bin docs/threads.png CHANGELOG.md)
{
  printf 'file\t%s\n' "${files[@]/#/$source_dir/}"
  # A shorter target (a truncation size), an identical pair, a longer target with runs.
  printf 'pair\t%s\t%s\n' "$source_dir/README.md" "$source_dir/CHANGELOG.md" \
    "$source_dir/LICENSE" "$source_dir/LICENSE" \
    "$source_dir/examples/sample.bin" "$source_dir/docs/throughput.png"
} >recipe
"$make_real_dump" build dump.bin dump.manifest 7 recipe >/dev/null || {
  fail "build failed"
  exit 1
}
"$make_real_dump" build again.bin again.manifest 7 recipe >/dev/null || fail "second build failed"
cmp -s dump.bin again.bin || fail "the same recipe and seed gave other bytes"
"$make_real_dump" build other.bin other.manifest 8 recipe >/dev/null || fail "third build failed"
cmp -s dump.bin other.bin && fail "another seed gave the same bytes"

entries=$(grep -vc '^#' dump.manifest)
[[ $entries == 3 ]] || fail "the manifest lists $entries patches, 3 expected"

# The bytes around the patches, in order, must be the files' bytes, and each patch's last
# bytes its terminator and truncation size.
at=0
: >outside
while IFS=$'\t' read -r start length terminator _ _ truncation _ _; do
  [[ $start == \#* ]] && continue
  ((start >= at)) || fail "patch at $start overlaps the one before"
  head -c "$start" dump.bin | tail -c +$((at + 1)) >>outside
  [[ $(tail -c +$((start + 1)) dump.bin | head -c 5) == PATCH ]] || fail "no header at $start"
  [[ $(tail -c +$((terminator + 1)) dump.bin | head -c 3) == EOF ]] ||
    fail "no terminator at $terminator"
  end=$((terminator + 3))
  [[ $truncation == - ]] || end=$((end + 3))
  ((start + length == end)) || fail "patch at $start does not end after its terminator"
  at=$((start + length))
done <dump.manifest
tail -c +$((at + 1)) dump.bin >>outside
(cd "$source_dir" && cat "${files[@]}") | cmp -s - outside ||
  fail "the bytes outside the patches are not the files'"
grep -q $'\t-\t'"$source_dir/LICENSE"$'\t' dump.manifest || fail "no entry for the identical pair"
grep -q $'\t'"$(stat -c %s "$source_dir/CHANGELOG.md")"$'\t'"$source_dir/README.md" dump.manifest ||
  fail "no truncation size for the shorter target"

"$make_real_dump" verify dump.bin dump.manifest >/dev/null || fail "verify refused the dump"
# One byte of the largest patch's record data changed: verify must see it.
read -r start length < <(grep -v '^#' dump.manifest | sort -t$'\t' -k2,2n | tail -n 1 | cut -f 1,2)
cp dump.bin changed.bin
printf '\xAA' | dd of=changed.bin bs=1 seek=$((start + length / 2)) conv=notrunc status=none
cmp -s dump.bin changed.bin && fail "the byte changed was already 0xAA"
"$make_real_dump" verify changed.bin dump.manifest >/dev/null 2>&1 &&
  fail "verify passed a dump with a byte of a patch changed"

exit "$status"
