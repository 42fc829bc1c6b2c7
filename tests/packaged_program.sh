# SPDX-License-Identifier: MIT
# Checks shared by the package tests; sourced, not run. The caller sets source_dir (the
# source tree), version (the project's), scratch (a directory removed after the test) and
# status (0 so far).

fail() { echo "FAIL: $*"; status=1; }

expect_equal() {  # what, expected, actual
  [[ $2 == "$3" ]] || fail "$1: expected"$'\n'"$2"$'\n'"got"$'\n'"$3"
}

# Ends the test unless the package exists and is newer than every program built beside it:
# skipped (status 77) with the reason, or failed where PATCHSIEVE_REQUIRE_PACKAGES is 1, as
# the package test presets set it.
require_fresh_package() {  # package, how to build the package, built program...
  local package=$1 how=$2 program problem=
  shift 2
  if [[ ! -f $package ]]; then
    problem="$package is missing; build it with: $how"
  else
    for program in "$@"; do
      if [[ $program -nt $package ]]; then
        problem="$package is older than $program; build it again with: $how"
        break
      fi
    done
  fi
  [[ -z $problem ]] && return
  if [[ ${PATCHSIEVE_REQUIRE_PACKAGES:-} == 1 ]]; then
    echo "FAIL: $problem"
    exit 1
  fi
  echo "SKIP: $problem"
  exit 77
}

# Runs a command in a fresh directory holding a copy of the sample. Leaves the directory in
# $run, standard output in $out (with a dot after it, so trailing line ends count), standard
# error in $err and the exit status in $rc.
run_in_sample_dir() {
  run=$(mktemp -d "$scratch/run.XXXX")
  cp "$source_dir/examples/sample.bin" "$run/sample.bin"
  (cd "$run" && "$@" >"$scratch/out" 2>"$scratch/err")
  rc=$?
  out=$(cat "$scratch/out"; echo .)
  err=$(cat "$scratch/err")
}

# Bytes first..last (counted from 1) of the sample, the content a candidate must have.
sample_bytes() { tail -c "+$1" "$source_dir/examples/sample.bin" | head -c "$(($2 - $1 + 1))"; }

# Runs the packaged program (the command given, with its launcher if any) on the sample, with
# no argument and on a missing file: exact output, status and files, then the candidates'
# bytes. line_end is the console line terminator the program writes.
check_packaged_program() {
  local line_end=$1
  shift
  local banner="patchsieve ver [$version] by k0rvo [Den 707]"
  # name | arguments | standard output lines | exit status | files afterwards
  local cases=(
    "carve|sample.bin|$banner
Processed file [sample.bin]
found IPS from 1 to 14
found IPS from 1 to 59|0|sample.bin sample.bin.1to14.ips sample.bin.1to59.ips"
    "usage||$banner
usage:
 patchsieve <binary file>|0|sample.bin"
    "not found|missing.bin|$banner
File [missing.bin] not found|2|sample.bin"
  )
  local entry name args want_lines want_rc want_files argv
  for entry in "${cases[@]}"; do
    IFS='|' read -r -d '' name args want_lines want_rc want_files <<<"$entry"
    read -ra argv <<<"$args"
    run_in_sample_dir "$@" "${argv[@]}"
    expect_equal "$name: standard output" "${want_lines//$'\n'/$line_end}$line_end." "$out"
    expect_equal "$name: standard error" "" "$err"
    expect_equal "$name: exit status" "$want_rc" "$rc"
    expect_equal "$name: files" "${want_files%$'\n'}" "$(cd "$run" && ls -A | tr '\n' ' ' | sed 's/ $//')"
  done

  run_in_sample_dir "$@" sample.bin
  local span start end
  for span in 1:14 1:59; do
    start=${span%:*} end=${span#*:}
    cmp -s <(sample_bytes "$start" $((end + 2))) "$run/sample.bin.${start}to${end}.ips" ||
      fail "sample.bin.${start}to${end}.ips does not hold bytes $start to $((end + 2)) of the sample"
  done
}

# Runs the packaged patchsieve-check (the command given, with its launcher if any) on the
# sample: --find --write writes the one patch in it, and the check of that file accepts it.
check_packaged_checker() {
  local line_end=$1
  shift
  run_in_sample_dir "$@" --find --write sample.bin
  # The sample's "%\r\n" after the patch's EOF could be a truncation size, and is named.
  expect_equal "find: standard output" \
    "found patch from 1 to 14: 1 record, 16 bytes, followed by what may be a truncation size 0x250D0A$line_end." \
    "$out"
  expect_equal "find: standard error" "" "$err"
  expect_equal "find: exit status" 0 "$rc"
  expect_equal "find: files" "sample.bin sample.bin.1to14.ips" \
    "$(cd "$run" && ls -A | tr '\n' ' ' | sed 's/ $//')"
  cmp -s <(sample_bytes 1 16) "$run/sample.bin.1to14.ips" ||
    fail "sample.bin.1to14.ips does not hold bytes 1 to 16 of the sample"
  (cd "$run" && "$@" -l sample.bin.1to14.ips sample.bin >"$scratch/out" 2>"$scratch/err")
  expect_equal "check: exit status" 1 "$?"
  expect_equal "check: standard output" "sample.bin.1to14.ips$line_end." "$(cat "$scratch/out"; echo .)"
}
