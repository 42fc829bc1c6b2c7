#!/bin/sh
# SPDX-License-Identifier: MIT
# Creates (or brings up to date) a Wine configuration owned by nobody at $1, for the runs that
# give up root's privileges so that permission bits bind them; each such run gets a copy of it.
# nobody works on it in a scratch folder of /tmp, since the build tree may lie where nobody
# cannot enter (a 0700 home). A harness that is not root runs as itself and needs none.
set -eu
prefix=$1
if [ "$(id -u)" != 0 ]; then
  echo "not root: the permission runs keep this user, whom permission bits bind already"
  exit 0
fi
work=$(mktemp -d /tmp/patchsieve-wineprefix.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
if [ -d "$prefix" ]; then
  mv "$prefix" "$work/prefix"
else
  mkdir "$work/prefix"
fi
chown -R 65534:65534 "$work/prefix"
cd "$work"  # a working folder that nobody may enter
# wineserver writes the registry out when it ends: wait for that before moving the result.
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$work/prefix" WINEPREFIX="$work/prefix" \
  sh -c 'wine wineboot --init && wineserver --wait'
mv "$work/prefix" "$prefix"
