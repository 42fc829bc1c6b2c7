#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Unpacks the Debian package into a scratch root and checks its control fields, its file
# list and what it installs: the manual pages, the copyright file and the changelog, each
# program stripped and hardened, and patchsieve run on the shipped sample in a fresh
# directory (exact standard output, standard error, exit status, files left behind).
# usage: package_test.sh <package.deb> <build dir> <source dir> <version>
#                        <packages Depends must name, with a version, space-separated>
#                        <built program>...
set -uo pipefail
deb=$1
build_dir=$2
source_dir=$3
version=$4
depends_named=$5
shift 5
built=("$@")
status=0

source "$source_dir/tests/packaged_program.sh"

require_fresh_package "$deb" "cmake --workflow --preset package" "${built[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

field() { dpkg-deb --field "$deb" "$1"; }
expect_equal "Package" patchsieve "$(field Package)"
expect_equal "Version" "$version" "$(field Version)"
expect_equal "Section" utils "$(field Section)"
expect_equal "Architecture" "$(dpkg --print-architecture)" "$(field Architecture)"
[[ $(field Maintainer) == *" <"*"@"*">" ]] || fail "Maintainer is not 'name <address>': $(field Maintainer)"
[[ $(field Description) == "cut IPS patches out of a larger binary file"$'\n'* ]] ||
  fail "Description lacks its summary line and extended text: $(field Description)"
depends=$(field Depends)
for library in $depends_named; do
  [[ $depends == *"$library ("* ]] || fail "Depends names no version of $library: $depends"
done

# The programs, their compressed manual pages, the copyright file and the changelog, owned
# by root, with the usual modes.
doc=./usr/share/doc/patchsieve
expected=("$doc/changelog.gz -rw-r--r-- root/root" "$doc/copyright -rw-r--r-- root/root")
for program in "${built[@]}"; do
  name=${program##*/}
  expected+=("./usr/bin/$name -rwxr-xr-x root/root"
             "./usr/share/man/man1/$name.1.gz -rw-r--r-- root/root")
done
entries=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6, $1, $2}' | LC_ALL=C sort)
expect_equal "package files" "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" "$entries"

root=$scratch/root
dpkg-deb --extract "$deb" "$root" || { echo "FAIL: dpkg-deb --extract $deb"; exit 1; }

# gzip -9n output is the same for the same bytes: a page compressed otherwise (or with its
# name and time in the header, which lintian rejects) differs.
for program in "${built[@]}"; do
  name=${program##*/}
  cmp -s <(gzip -9n -c "$build_dir/man/$name.1") "$root/usr/share/man/man1/$name.1.gz" ||
    fail "the packaged $name.1.gz is not the build's man/$name.1 compressed with gzip -9n"
done

changelog=$scratch/changelog
if gzip -dc "$root/$doc/changelog.gz" >"$changelog"; then
  cmp -s <(gzip -9n -c "$changelog") "$root/$doc/changelog.gz" ||
    fail "changelog.gz is not compressed with gzip -9n"
  expect_equal "changelog: newest version" "$version" "$(dpkg-parsechangelog -l "$changelog" -S Version)"
  expect_equal "changelog: package" patchsieve "$(dpkg-parsechangelog -l "$changelog" -S Source)"
else
  fail "changelog.gz does not decompress"
fi

# The copyright file is machine-readable and ends with the terms of LICENSE, indented by one
# space, with " ." for an empty line.
copyright=$root/$doc/copyright
expect_equal "copyright: format" \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$(head -n 1 "$copyright")"
terms=$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | sed 's/^$/./; s/^/ /')
expect_equal "copyright: the licence's terms" "$terms" "$(tail -n "$(wc -l <<<"$terms")" "$copyright")"
grep -Eqx "Copyright: [0-9]{4}(-[0-9]{4})? the patchsieve authors" "$copyright" ||
  fail "copyright has no line 'Copyright: YEAR the patchsieve authors'"

# Each program stripped, without the compilers' .comment, and hardened as Debian builds are:
# position-independent, its relocations resolved at start (BIND_NOW) and then read-only.
for program in "${built[@]}"; do
  name=${program##*/}
  packaged=$root/usr/bin/$name
  if ! headers=$(readelf --file-header --section-headers --program-headers --dynamic "$packaged" 2>&1); then
    fail "the packaged $name is not an ELF file: $headers"
    continue
  fi
  [[ $headers != *" .symtab "* ]] || fail "the packaged $name is not stripped"
  [[ $headers != *" .comment "* ]] || fail "the packaged $name holds a .comment section"
  [[ $headers == *"Type:"*"DYN (Position-Independent Executable file)"* ]] ||
    fail "the packaged $name is not a position-independent executable"
  [[ $headers == *GNU_RELRO* ]] || fail "the packaged $name has no read-only relocations (RELRO)"
  [[ $headers =~ \(FLAGS(_1)?\)[^$'\n']*NOW ]] || fail "the packaged $name does not bind at start (BIND_NOW)"
done

program=$root/usr/bin/patchsieve
check_packaged_program $'\n' "$program"
check_packaged_checker $'\n' "$program-check"

# A console that fails at the banner: the stripped program still reports on standard error,
# exits 217 and writes no candidate.
run_in_sample_dir sh -c '"$0" sample.bin >/dev/full' "$program"
expect_equal "full console: exit status" 217 "$rc"
expect_equal "full console: files" sample.bin "$(ls -A "$run")"
# Addresses differ from build to build: each becomes $ADDR, and a run of address lines one.
report=$(sed -E 's/\$[0-9A-F]{8}/$ADDR/g' "$scratch/err" | uniq; echo .)
expect_equal "full console: report on standard error" 'An unhandled exception occurred at $ADDR :
EInOutError : Disk Full
  $ADDR

.' "$report"

exit $status
