#!/usr/bin/env bash
# Unpacks the Debian package into a scratch root and checks its control fields, its file
# list and what it installs: the manual pages, and the programs run on the shipped sample in
# a fresh directory (exact standard output, standard error, exit status, files left behind).
# usage: package_test.sh <package.deb> <built program> <source dir> <version> <shlibdeps 0|1>
set -uo pipefail
deb=$1
built=$2
source_dir=$3
version=$4
shlibdeps=$5
status=0

source "$source_dir/tests/packaged_program.sh"

require_fresh_package "$deb" "$built" "cmake --workflow --preset package"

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
if [[ $shlibdeps == 1 ]]; then
  depends=$(field Depends)
  for library in libc6 libstdc++6; do
    [[ $depends == *"$library ("* ]] || fail "Depends names no version of $library: $depends"
  done
fi

# Only the programs and their manual pages, owned by root, with the usual modes.
entries=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6, $1, $2}' | LC_ALL=C sort)
expect_equal "package files" \
  "./usr/bin/patchsieve -rwxr-xr-x root/root
./usr/bin/patchsieve-check -rwxr-xr-x root/root
./usr/share/man/man1/patchsieve-check.1 -rw-r--r-- root/root
./usr/share/man/man1/patchsieve.1 -rw-r--r-- root/root" "$entries"

root=$scratch/root
dpkg-deb --extract "$deb" "$root" || { echo "FAIL: dpkg-deb --extract $deb"; exit 1; }
program=$root/usr/bin/patchsieve
for page in patchsieve.1 patchsieve-check.1; do
  cmp -s "$source_dir/man/$page" "$root/usr/share/man/man1/$page" ||
    fail "the packaged manual page differs from man/$page"
done
for packaged in "$program" "$program-check"; do
  if sections=$(readelf --section-headers "$packaged" 2>&1); then
    [[ $sections != *.symtab* ]] || fail "the packaged ${packaged##*/} is not stripped"
  else
    fail "the packaged ${packaged##*/} is not an ELF file: $sections"
  fi
done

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
