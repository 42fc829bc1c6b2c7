#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Holds every include of the sources to the table of CONTRIBUTING.md: a file in one folder of
# src/ may include its own folder's headers and those of the folders its row's "May use"
# column names, and no others. Fails naming each include that breaks the table, and when the
# table names no folder rows at all (a test that reads nothing would pass for nothing).
# usage: layers_test.sh <source tree>
set -uo pipefail
root=$1
status=0
folders="cli run formats carve os"

rows=0
for folder in $folders; do
  row=$(grep -F "| \`src/$folder/\` |" "$root/CONTRIBUTING.md") || {
    echo "FAIL: CONTRIBUTING.md has no row for src/$folder/"
    status=1
    continue
  }
  rows=$((rows + 1))
  may_use=$(sed -E 's/\|[[:space:]]*$//' <<<"$row" | awk -F'|' '{ print $(NF) }')
  allowed=" $folder "
  for other in $folders; do
    if grep -qwE "$other" <<<"$may_use"; then allowed+="$other "; fi
  done
  for file in "$root/src/$folder"/*.cc "$root/src/$folder"/*.h; do
    [[ -e $file ]] || continue
    while IFS= read -r used; do
      if [[ $allowed != *" $used "* ]]; then
        echo "FAIL: ${file#"$root/"} includes $used/, which src/$folder/ may not use"
        status=1
      fi
    done < <(sed -nE 's|^#include "([a-z_]+)/.*|\1|p' "$file" | sort -u)
  done
done
if ((rows == 0)); then
  echo "FAIL: no folder rows read from CONTRIBUTING.md"
  status=1
fi
exit $status
