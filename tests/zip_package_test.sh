#!/usr/bin/env bash
# Unpacks the Windows ZIP into a scratch directory and checks that it holds exactly the
# programs and their README (with Windows line ends), then runs the unpacked programs on the
# shipped sample in a fresh directory, under the emulator of a cross build.
# usage: zip_package_test.sh <package.zip> <built program> <source dir> <cmake> [emulator...]
set -uo pipefail
zip=$1
built=$2
source_dir=$3
cmake=$4
shift 4
launcher=("$@")
status=0

source "$source_dir/tests/packaged_program.sh"

require_fresh_package "$zip" "$built" "cpack in the build directory"

zip=$(realpath "$zip")  # unpacked from inside the scratch directory
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Keeps wine's own diagnostics off standard error, which the checks compare.
export WINEDEBUG=${WINEDEBUG:--all}

expect_equal "package files" "README.txt
patchsieve-check.exe
patchsieve.exe" "$("$cmake" -E tar tf "$zip" | LC_ALL=C sort)"

unpacked=$scratch/unpacked
mkdir "$unpacked"
(cd "$unpacked" && "$cmake" -E tar xf "$zip") || { echo "FAIL: cannot unpack $zip"; exit 1; }
cmp -s <(sed 's/$/\r/' "$source_dir/packaging/README-windows.txt") "$unpacked/README.txt" ||
  fail "README.txt is not packaging/README-windows.txt with CRLF line ends"

check_packaged_program $'\r\n' "${launcher[@]}" "$unpacked/patchsieve.exe"
check_packaged_checker $'\r\n' "${launcher[@]}" "$unpacked/patchsieve-check.exe"

exit $status
