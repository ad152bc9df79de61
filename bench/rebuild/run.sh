#!/usr/bin/env bash
# Rebuild benchmark: the index of a listing table of N listings (default
# 1,000,000) rebuilt by TFIREINDEX (with its 64 MiB sort budget, and with
# 8 MiB so that it spills sort runs), by xbase64's reindex and by the
# in-memory reference build, side by side in one run.  Prints wall time,
# peak memory and how full the pages are, and checks every result with
# xbase64's checkndx.
#
#   bench/rebuild/run.sh BUILD_DIR [N]
#
# The table is made by gen_listings and converted by renovo, so that its
# records stand in key order: xbase64's reindex crashes on a table whose
# records are not (seen at 10,000 listings in random order).  Needs
# /usr/bin/time; the xbase64 row needs the i386 peer.  Not part of `make
# test`.
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [N]}
n=${2:-1000000}
cmake --build "$build" --target renovo gen_listings rebuild_tool -j 6 >/dev/null
cmake --build "$build" --target xb_reindex_i386 -j 6 >/dev/null 2>&1 || true
gen=$(realpath "$build/bench/convert/gen_listings")
renovo=$(realpath "$build/converter/renovo")
tool=$(realpath "$build/bench/rebuild/rebuild_tool")
xb=$(realpath "$build/bench/rebuild/xb_reindex" 2>/dev/null || true)
checkndx=/opt/xbase64-i386/usr/bin/checkndx

work=$(mktemp -d "${TMPDIR:-/tmp}/rebuild-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$gen" "$n" "$work/master" >/dev/null
(cd "$work/master" && printf c | "$renovo" >/dev/null && rm -f rnvo_mem.err)

printf '%-28s %9s %12s  %s\n' build wall_s peak_rss_mb pages
row() {
  local name=$1
  shift
  rm -rf "$work/run" && mkdir "$work/run" && cp "$work"/master/dialbook.* "$work/run/"
  (cd "$work/run" && /usr/bin/time -f '%e %M' -o ../time.txt "$@" >../out.txt 2>../err.txt) ||
    { echo "run.sh: $name failed: $(cat "$work/err.txt")" >&2; return 1; }
  local wall rss
  read -r wall rss <"$work/time.txt"
  if [ -x "$checkndx" ]; then
    "$checkndx" "$work/run/dialbook.dbf" "$work/run/dialbook.ndx" >"$work/check.txt"
    grep -aq "Ndx integrity check = 0" "$work/check.txt" ||
      { echo "run.sh: checkndx refuses the index of $name" >&2; return 1; }
  fi
  printf '%-28s %9s %12s  %s\n' "$name" "$wall" "$((rss / 1024))" \
    "$("$tool" fill "$work/run/dialbook.ndx")"
}
row "TFIREINDEX (64 MiB budget)" "$tool" reindex .
row "TFIREINDEX (8 MiB, spilling)" "$tool" reindex . 8
row "in-memory reference" "$tool" memory .
if [ -x "$xb" ]; then
  row "xbase64 reindex" "$xb" dialbook.dbf dialbook.ndx "UPPER(BBSNAME)"
else
  echo "run.sh: no xb_reindex (the i386 xbase64 peer is missing)" >&2
fi
