#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the manual page as man and groff do and fails on any warning, and on a title line
# that names another version than the project's.
# usage: man_page_test.sh <manual page> <project version>
set -uo pipefail
page=$1
version=$2
status=0
# A locale the machine lacks would add man's own complaint to the formatter's warnings.
export LC_ALL=C.UTF-8

fail() { echo "FAIL: $*"; status=1; }

for tool in man groff; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (man-db, groff-base)"; exit 1; }
done

# man sends the warnings of its formatter to standard error; the page itself is not wanted.
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man --warnings -l reports:"$'\n'"$warnings"

# groff with every warning enabled catches what man's default warning set lets through.
warnings=$(groff -man -ww -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff -man -ww -z reports:"$'\n'"$warnings"

title=$(grep -m1 '^\.TH ' "$page")
[[ $title == *"\"patchsieve $version\""* ]] || fail "title line does not name patchsieve $version: $title"

exit $status
