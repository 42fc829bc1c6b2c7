#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the Debian changelog of the package from CHANGELOG.md: one entry per released
# version ("## [VERSION] - YYYY-MM-DD"), newest first as there, each group ("### Group") an
# item and each of its lines a sub-item. Unreleased changes are left out.
# usage: debian_changelog.sh <CHANGELOG.md> <package> <maintainer> <output>
set -euo pipefail
changelog=$1
package=$2
maintainer=$3
output=$4

in_release=0
# The trailer line that closes the entry being written, if any.
CloseEntry() {
  if ((in_release)); then printf '\n -- %s  %s\n' "$maintainer" "$date"; fi
  in_release=0
}

entries=0
{
  while IFS= read -r line; do
    if [[ $line =~ ^##\ \[([^]]+)\]\ -\ ([0-9]{4}-[0-9]{2}-[0-9]{2})$ ]]; then
      CloseEntry
      ((entries++ == 0)) || echo
      date=$(LC_ALL=C TZ=UTC date -R -d "${BASH_REMATCH[2]}")
      printf '%s (%s) unstable; urgency=medium\n' "$package" "${BASH_REMATCH[1]}"
      in_release=1
    elif [[ $line == '## '* ]]; then
      CloseEntry
    elif ((in_release)); then
      case $line in
        '### '*) printf '\n  * %s:\n' "${line#'### '}" ;;
        '- '*) printf '    %s\n' "$line" ;;
        '  '*) printf '    %s\n' "$line" ;;
        '') ;;
        *) echo "$changelog: a line of a release that is no group, item or continuation: $line" >&2
           exit 1 ;;
      esac
    fi
  done <"$changelog"
  CloseEntry
} >"$output"

((entries > 0)) || { echo "$changelog holds no released version" >&2; exit 1; }
if long=$(awk '!/^ -- / && length > 80 { print FILENAME ":" FNR ": " $0 }' "$output") && [[ -n $long ]]; then
  echo "change lines longer than 80 columns (Debian's limit) in the changelog made from $changelog:" >&2
  echo "$long" >&2
  exit 1
fi
