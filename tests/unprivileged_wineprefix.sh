#!/bin/sh
# Creates (or brings up to date) a Wine configuration owned by nobody at $1, for the runs
# that give up root's privileges so that permission bits bind them.
set -eu
prefix=$1
mkdir -p "$prefix"
chown -R 65534:65534 "$prefix"
exec setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$prefix" WINEPREFIX="$prefix" wine wineboot --init
