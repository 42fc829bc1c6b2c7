#!/usr/bin/env bash
# Unpacks the Debian package into a scratch root and checks its control fields, its file
# list and what it installs: the manual page, and the program run on the shipped sample in
# a fresh directory (exact standard output, standard error, exit status, files left behind).
# usage: package_test.sh <package.deb> <built program> <source dir> <version> <shlibdeps 0|1>
set -uo pipefail
deb=$1
built=$2
source_dir=$3
version=$4
shlibdeps=$5
status=0

fail() { echo "FAIL: $*"; status=1; }

expect_equal() {  # what, expected, actual
  [[ $2 == "$3" ]] || fail "$1: expected"$'\n'"$2"$'\n'"got"$'\n'"$3"
}

if [[ ! -f $deb ]]; then
  echo "FAIL: $deb is missing; build it with: cmake --workflow --preset package"
  exit 1
fi
if [[ $built -nt $deb ]]; then
  echo "FAIL: $deb is older than $built; build it again with: cmake --workflow --preset package"
  exit 1
fi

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

# Only the program and its manual page, owned by root, with the usual modes.
entries=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6, $1, $2}' | LC_ALL=C sort)
expect_equal "package files" \
  "./usr/bin/patchsieve -rwxr-xr-x root/root
./usr/share/man/man1/patchsieve.1 -rw-r--r-- root/root" "$entries"

root=$scratch/root
dpkg-deb --extract "$deb" "$root" || { echo "FAIL: dpkg-deb --extract $deb"; exit 1; }
program=$root/usr/bin/patchsieve
cmp -s "$source_dir/man/patchsieve.1" "$root/usr/share/man/man1/patchsieve.1" ||
  fail "the packaged manual page differs from man/patchsieve.1"
if sections=$(readelf --section-headers "$program" 2>&1); then
  [[ $sections != *.symtab* ]] || fail "the packaged program is not stripped"
else
  fail "the packaged program is not an ELF file: $sections"
fi

banner="patchsieve ver [0.0.1] by k0rvo [Den 707]"

# Runs the packaged program in a fresh directory holding a copy of the sample.
# Leaves the directory in $run, standard output in $out, standard error in $err, status in $rc.
run_packaged() {
  run=$(mktemp -d "$scratch/run.XXXX")
  cp "$source_dir/examples/sample.bin" "$run/sample.bin"
  (cd "$run" && "$program" "$@" >"$scratch/out" 2>"$scratch/err")
  rc=$?
  out=$(cat "$scratch/out"; echo .)
  err=$(cat "$scratch/err")
}

# Bytes first..last (counted from 1) of the sample, the content a candidate must have.
sample_bytes() { tail -c "+$1" "$source_dir/examples/sample.bin" | head -c "$(($2 - $1 + 1))"; }

listing() { (cd "$run" && ls -A); }

# name | arguments | standard output | exit status | files afterwards
cases=(
  "carve|sample.bin|$banner
Processed file [sample.bin]
found IPS from 1 to 14
found IPS from 1 to 59
|0|sample.bin sample.bin.1to14.ips sample.bin.1to59.ips"
  "usage||$banner
usage:
 patchsieve <binary file>
|0|sample.bin"
  "not found|missing.bin|$banner
File [missing.bin] not found
|2|sample.bin"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r -d '' name args want_out want_rc want_files <<<"$entry"
  want_files=${want_files%$'\n'}
  read -ra argv <<<"$args"
  run_packaged "${argv[@]}"
  expect_equal "$name: standard output" "$want_out." "$out"
  expect_equal "$name: standard error" "" "$err"
  expect_equal "$name: exit status" "$want_rc" "$rc"
  expect_equal "$name: files" "$want_files" "$(listing | tr '\n' ' ' | sed 's/ $//')"
done

# The candidates of the carve run hold exactly the sample's bytes from PATCH through EOF.
run_packaged sample.bin
for span in 1:14 1:59; do
  start=${span%:*} end=${span#*:}
  cmp -s <(sample_bytes "$start" $((end + 2))) "$run/sample.bin.${start}to${end}.ips" ||
    fail "sample.bin.${start}to${end}.ips does not hold bytes $start to $((end + 2)) of the sample"
done

# A console that fails: the stripped program still reports on standard error and exits 217.
(cd "$run" && "$program" sample.bin >/dev/full 2>"$scratch/err")
rc=$?
expect_equal "full console: exit status" 217 "$rc"
# Addresses differ from build to build: each becomes $ADDR, and a run of address lines one.
report=$(sed -E 's/\$[0-9A-F]{8}/$ADDR/g' "$scratch/err" | uniq; echo .)
expect_equal "full console: report on standard error" 'An unhandled exception occurred at $ADDR :
EInOutError : Disk Full
  $ADDR

.' "$report"

exit $status
