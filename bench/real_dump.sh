#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds three dumps out of the files a Debian machine has, with patches of our own encoder
# planted among their bytes, each with a manifest of where the patches lie
# (bench/make_real_dump.cc), and says what went into them:
#
#   libs.bin    shared libraries from /usr/lib/<multiarch>
#   doc.bin     a tar of /usr/share/doc
#   mixed.bin   programs, headers, message catalogues, manual pages, static libraries and
#               terminfo entries, one of each in turn
#
#   bench/real_dump.sh OUTDIR
#
# Files are taken in the byte order of their paths, so the same machine gives the same dumps
# (compare the SHA-256 sums printed at the end). DUMP_MB (default 300) bounds the files of
# libs.bin and mixed.bin; files over 32 MiB are left out. MAKE_REAL_DUMP names the tool
# (default: the release build's). Every dump gets a patch for each pair of PAIRS below whose
# two files this machine has. bench/check_real_dump.sh checks what patchsieve-check --find
# reports on a dump against its manifest. The dumps take about 800 MB of OUTDIR.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUTDIR=${1:?usage: bench/real_dump.sh OUTDIR}
MAKE_REAL_DUMP=${MAKE_REAL_DUMP:-$ROOT/build/release/bench/make_real_dump}
BUDGET=$((${DUMP_MB:-300} * 1000 * 1000))
LARGEST_FILE=$((32 << 20))
LARGEST_TARGET=$((16 << 20))

if [[ ! -x $MAKE_REAL_DUMP ]]; then
  echo "bench/real_dump.sh: $MAKE_REAL_DUMP not found; build it first" \
    "(cmake --workflow --preset release)" >&2
  exit 1
fi
mkdir -p "$OUTDIR"
OUTDIR=$(cd "$OUTDIR" && pwd)

MULTIARCH=$(gcc -print-multiarch 2>/dev/null || dpkg-architecture -qDEB_HOST_MULTIARCH)
LIBDIR=/usr/lib/$MULTIARCH
TERMINFO=
for dir in /usr/share/terminfo /lib/terminfo /usr/lib/terminfo; do
  if [[ -f $dir/x/xterm ]]; then
    TERMINFO=$dir
    break
  fi
done
GCONV=$LIBDIR/gconv
# The first path a glob matches in byte order, or the glob itself when it matches nothing.
First() {
  local glob=$1
  (
    shopt -s nullglob
    LC_ALL=C
    # shellcheck disable=SC2086 # the glob is meant to expand
    set -- $glob
    echo "${1:-$glob}"
  )
}
PYTHON_PIC=$(First "/usr/lib/python3*/config-3*-$MULTIARCH/libpython3*-pic.a")
# Source and target, in turn: small and large, identical and all different, longer and shorter
# targets (a truncation size), run-length records in most.
PAIRS=(
  "$TERMINFO/x/xterm" "$TERMINFO/x/xterm-debian"   # the same bytes: an empty patch
  "$TERMINFO/x/xterm" "$TERMINFO/x/xterm-256color"
  "$TERMINFO/x/xterm-256color" "$TERMINFO/x/xterm"
  "$GCONV/ISO8859-1.so" "$GCONV/ISO8859-15.so"
  "$GCONV/ISO8859-15.so" "$GCONV/ISO8859-1.so"
  "$GCONV/ISO8859-2.so" "$GCONV/ISO8859-3.so"
  /usr/bin/dir /usr/bin/vdir
  /usr/bin/true /usr/bin/false
  /usr/bin/sha224sum /usr/bin/sha256sum
  /usr/bin/md5sum /usr/bin/sha1sum
  "$LIBDIR/libnsl.so.1" "$(First "$LIBDIR/libnsl.so.2.*")"   # two versions of one library
  "$LIBDIR/libasan.so.8" "$LIBDIR/libtsan.so.2"
  /usr/bin/cpack /usr/bin/ctest
  "$PYTHON_PIC" "${PYTHON_PIC%-pic.a}.a"
)

# Regular readable files that find's arguments select, as "size<TAB>path" in byte order of the
# paths; names holding a tab or a line end are left out.
ListFiles() {
  find "$@" -type f -readable -printf '%s\t%p\n' 2>/dev/null |
    awk -F'\t' -v largest="$LARGEST_FILE" 'NF == 2 && $1 <= largest' | LC_ALL=C sort -t$'\t' -k2
}

# Recipe lines for the files of "size<TAB>path" lines, in their order, until budget bytes.
TakeFiles() {
  awk -F'\t' -v budget="$1" 'total < budget { print "file\t" $2; total += $1 }'
}

# Recipe lines taking one file of each list in turn, each list until its share of budget.
TakeInTurn() {
  local budget=$1
  shift
  awk -F'\t' -v budget="$budget" '
    FNR == 1 { lists++ }
    { size[lists, count[lists]] = $1; path[lists, count[lists]++] = $2 }
    END {
      share = budget / lists
      more = 1
      for (i = 0; more; i++) {
        more = 0
        for (l = 1; l <= lists; l++) {
          if (i < count[l] && taken[l] < share) {
            print "file\t" path[l, i]
            taken[l] += size[l, i]
            more = 1
          }
        }
      }
    }' "$@"
}

# Recipe lines for the pairs whose files both exist and whose target a patch can describe;
# says which were left out.
PairLines() {
  local i source target
  for ((i = 0; i < ${#PAIRS[@]}; i += 2)); do
    source=${PAIRS[i]} target=${PAIRS[i + 1]}
    if [[ -r $source && -r $target && $(stat -L -c %s "$target") -le $LARGEST_TARGET ]]; then
      printf 'pair\t%s\t%s\n' "$source" "$target"
    else
      echo "left out: $source -> $target (missing, unreadable or over 16 MiB)" >&2
    fi
  done
}

scratch=$(mktemp -d "$OUTDIR/scratch.XXXXXX")
trap 'rm -rf "$scratch" "$OUTDIR/doc.tar"' EXIT
PairLines >"$scratch/pairs"

# The recipes. Each is kept beside its dump, so that what went in can be read afterwards.
ListFiles "$LIBDIR" -maxdepth 1 -name '*.so*' | TakeFiles "$BUDGET" >"$OUTDIR/libs.recipe"

# Status 1: some file changed while tar read it, which leaves a whole archive all the same.
DOC_TAR=(tar --create --file="$OUTDIR/doc.tar" --sort=name --format=gnu --numeric-owner
  --owner=0 --group=0 --mtime=@0 -C /usr/share doc)
"${DOC_TAR[@]}" || (($? == 1))
{
  echo "# doc.tar, removed once the dump is made: ${DOC_TAR[*]}"
  printf 'file\t%s\n' "$OUTDIR/doc.tar"
} >"$OUTDIR/doc.recipe"

ListFiles /usr/bin -maxdepth 1 >"$scratch/bin"
ListFiles /usr/include -name '*.h' >"$scratch/include"
ListFiles /usr/share/locale -name '*.mo' >"$scratch/locale"
ListFiles /usr/share/man -name '*.gz' >"$scratch/man"
ListFiles "$LIBDIR" -name '*.a' >"$scratch/static"
ListFiles "$TERMINFO" >"$scratch/terminfo"
TakeInTurn "$BUDGET" "$scratch"/{bin,include,locale,man,static,terminfo} >"$OUTDIR/mixed.recipe"

seed=0
for name in libs doc mixed; do
  seed=$((seed + 1))
  cat "$scratch/pairs" >>"$OUTDIR/$name.recipe"
  (cd "$OUTDIR" && "$MAKE_REAL_DUMP" build "$name.bin" "$name.manifest" "$seed" "$name.recipe")
  (cd "$OUTDIR" && "$MAKE_REAL_DUMP" verify "$name.bin" "$name.manifest")
done
rm -f "$OUTDIR/doc.tar"

echo
echo "What went in (the recipes are in $OUTDIR):"
for name in libs doc mixed; do
  files=$(grep -c '^file' "$OUTDIR/$name.recipe")
  first=$(grep -m 1 '^file' "$OUTDIR/$name.recipe" | cut -f 2)
  last=$(grep '^file' "$OUTDIR/$name.recipe" | tail -n 1 | cut -f 2)
  echo "  $name.bin: $files files, $first ... $last"
done
echo "  pairs planted in each:"
cut -f 2,3 "$scratch/pairs" | sed 's/\t/ -> /; s/^/    /'
echo
echo "| Dump | Bytes | Patches planted | Lines with PATCH | PATCH | ordinary PATCH | SHA-256 |"
echo "|---|---|---|---|---|---|---|"
for name in libs doc mixed; do
  dump=$OUTDIR/$name.bin
  planted=$(grep -vc '^#' "$OUTDIR/$name.manifest")
  lines=$(rg -c -a -F PATCH "$dump" || echo 0)
  matches=$(rg --count-matches -a -F PATCH "$dump" || echo 0)
  echo "| $name.bin | $(stat -c %s "$dump") | $planted | $lines | $matches |" \
    "$((matches - planted)) | $(sha256sum "$dump" | cut -c 1-16)… |"
done
