#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Unpacks the Windows ZIP into a scratch directory and checks that it holds exactly the
# programs, their README and the licence (both with Windows line ends), that each program
# carries its version resource, then runs the unpacked patchsieve on the shipped sample in a
# fresh directory, under the emulator of a cross build.
# usage: zip_package_test.sh <package.zip> <source dir> <version> <cmake> <windres>
#                            <built program>... -- [emulator...]
set -uo pipefail
zip=$1
source_dir=$2
version=$3
cmake=$4
windres=$5
shift 5
built=()
while (($#)) && [[ $1 != -- ]]; do
  built+=("$1")
  shift
done
shift
launcher=("$@")
status=0

source "$source_dir/tests/packaged_program.sh"

require_fresh_package "$zip" "cmake --workflow --preset windows-package" "${built[@]}"

zip=$(realpath "$zip")  # unpacked from inside the scratch directory
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Keeps wine's own diagnostics off standard error, which the checks compare.
export WINEDEBUG=${WINEDEBUG:--all}

expected=(LICENSE README.txt)
for program in "${built[@]}"; do expected+=("${program##*/}"); done
expect_equal "package files" "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" \
  "$("$cmake" -E tar tf "$zip" | LC_ALL=C sort)"

unpacked=$scratch/unpacked
mkdir "$unpacked"
(cd "$unpacked" && "$cmake" -E tar xf "$zip") || { echo "FAIL: cannot unpack $zip"; exit 1; }
cmp -s <(sed 's/$/\r/' "$source_dir/packaging/README-windows.txt") "$unpacked/README.txt" ||
  fail "README.txt is not packaging/README-windows.txt with CRLF line ends"
cmp -s <(sed 's/$/\r/' "$source_dir/LICENSE") "$unpacked/LICENSE" ||
  fail "LICENSE is not the source's LICENSE with CRLF line ends"

# What Windows shows in each program's properties, read back from the executable.
copyright=$(grep -m1 '^Copyright ' "$source_dir/LICENSE")
IFS=. read -r major minor patch <<<"$version"
for program in "${built[@]}"; do
  name=${program##*/}
  if ! resource=$("$windres" --input-format=coff --output-format=rc -i "$unpacked/$name" 2>&1); then
    fail "$name: windres cannot read its resources: $resource"
    continue
  fi
  [[ $resource == *"FILEVERSION $major, $minor, $patch, 0"* ]] || fail "$name: FILEVERSION is not $version.0"
  for value in "ProductName|patchsieve" "ProductVersion|$version" "FileVersion|$version" \
               "OriginalFilename|$name" "LegalCopyright|$copyright; MIT License"; do
    [[ $resource == *"VALUE \"${value%%|*}\", \"${value#*|}\""* ]] ||
      fail "$name: the version resource lacks ${value%%|*} \"${value#*|}\""
  done
  [[ $resource =~ VALUE\ \"FileDescription\",\ \"[^\"]+\" ]] || fail "$name: the version resource has no FileDescription"
done

check_packaged_program $'\r\n' "${launcher[@]}" "$unpacked/patchsieve.exe"
check_packaged_checker $'\r\n' "${launcher[@]}" "$unpacked/patchsieve-check.exe"

exit $status
