#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs lintian on the Debian package as a packager would, every tag shown (-I --pedantic),
# and fails on any tag at all. Skipped (status 77) where lintian is not installed. As root,
# lintian runs as nobody on a copy of the package, since it warns when run with root's
# privileges.
# usage: lintian_test.sh <package.deb> <source dir> <built program>...
set -uo pipefail
deb=$1
source_dir=$2
shift 2
status=0

source "$source_dir/tests/packaged_program.sh"

if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (apt-get install lintian)"
  exit 77
fi
require_fresh_package "$deb" "cmake --workflow --preset package" "$@"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
run=(lintian)
if ((EUID == 0)); then
  cp "$deb" "$scratch/"
  deb=$scratch/${deb##*/}
  mkdir "$scratch/home"
  chown nobody "$scratch/home"
  chmod -R a+rX "$scratch"
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$scratch/home" lintian)
fi
if ! tags=$(cd "$scratch" && "${run[@]}" -I --pedantic "$deb" 2>&1); then
  fail "lintian failed on $deb"
fi
expect_equal "lintian -I --pedantic" "" "$tags"
exit $status
