#!/usr/bin/env bash
# run.sh - dbftool beside the peers' utilities, side by side in one run, on
# one listing table of N records (default 1 000 000) and its index:
#
#   check    dbftool check TABLE INDEX --table TABLE   vs xbase64 checkndx
#   reindex  dbftool reindex INDEX TABLE               vs xbase64's rebuild, on the
#            generated table (records in random order) and on renovo's
#            conversion of it (records in key order)
#   pack     dbftool pack TABLE INDEX                  vs xbase64 packdbf + rebuild
#   dump     dbftool dump --csv TABLE                  vs dbfread, python dbf and
#                                                         GDAL's ogr2ogr -f CSV
#
#   bench/tool/run.sh BUILD_DIR [N]      (BUILD_DIR: an optimised build)
#
# Each line gives wall seconds and peak resident memory (GNU time), and the
# ratio of the peer's time to dbftool's.  A tenth of the records are marked
# deleted before the pack.  Scratch files go to a fresh temporary directory.
# xbase64's own reindex utility crashes on an index it opens from disk, so
# its rebuild runs through bench/rebuild's xb_reindex (the same library
# routine, on a new index over the same expression).
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR [N]}" && pwd)
n=${2:-1000000}
xb=${XBASE64_I386_ROOT:-/opt/xbase64-i386}/usr/bin
tool=$build/tool/dbftool
gen=$build/bench/convert/gen_listings
xbrebuild() { "$build/bench/rebuild/xb_reindex" "$1" "$2" "UPPER(BBSNAME)"; }
export -f xbrebuild
export build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# timed NAME COMMAND...: runs it in $work, prints seconds and peak KiB; a
# failure of ours ends the run, a peer that fails is reported and skipped.
timed() {
  local name=$1
  shift
  if ! (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/.time" "$@" >/dev/null 2>"$work/.err"); then
    case "$name" in dbftool*) echo "$name failed:"; cat "$work/.err"; exit 1 ;; esac
    printf '%-34s failed: %s\n' "$name" "$(grep -v '^Command' "$work/.err" | tail -1 | cut -c1-60)"
    echo 0 >"$work/.last"
    return 0
  fi
  read -r secs kib <"$work/.time"
  printf '%-34s %8.2f s %9d KiB\n' "$name" "$secs" "$kib"
  echo "$secs" >"$work/.last"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%38s %.1fx\n", "peer / dbftool:", a / b }'; }

echo "== $n listings (gen_listings), in $work"
"$gen" "$n" "$work" 7 >/dev/null
ls -l "$work"/dialbook.*

timed "dbftool check (table + index)" "$tool" check dialbook.dbf dialbook.ndx --table dialbook.dbf
ours=$(cat "$work/.last")
timed "xbase64 checkndx" "$xb/checkndx" dialbook.dbf dialbook.ndx
ratio "$(cat "$work/.last")" "$ours"

cp "$work/dialbook.ndx" "$work/keep.ndx"
timed "dbftool reindex" "$tool" reindex dialbook.ndx dialbook.dbf
ours=$(cat "$work/.last")
timed "xbase64 rebuild (xb_reindex)" bash -c 'xbrebuild dialbook.dbf other.ndx' 
ratio "$(cat "$work/.last")" "$ours"

# The same on the table renovo makes of it, whose records stand in key
# order (xbase64's rebuild crashes on the generated table, in random order,
# but runs on this one).
mkdir "$work/converted"
cp "$work/dialbook.dbf" "$work/dialbook.ndx" "$work/converted/"
(cd "$work/converted" && printf c | DRMD=OFF "$build/converter/renovo" >/dev/null)
timed "dbftool reindex (key order)" bash -c 'cd converted && "$0" reindex dialbook.ndx dialbook.dbf' "$tool"
ours=$(cat "$work/.last")
timed "xbase64 rebuild (key order)" bash -c 'cd converted && xbrebuild dialbook.dbf other.ndx'
ratio "$(cat "$work/.last")" "$ours"
rm -rf "$work/converted"

# A tenth of the records marked deleted, in two copies of the pair.
/usr/bin/python3 - "$work/dialbook.dbf" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    head = f.read(12)
    count, hdrlen, reclen = struct.unpack("<IHH", head[4:12])
    for r in range(0, count, 10):
        f.seek(hdrlen + r * reclen)
        f.write(b"*")
PY
for f in dbf ndx; do cp "$work/dialbook.$f" "$work/peer.$f"; done
timed "dbftool pack + reindex" "$tool" pack dialbook.dbf dialbook.ndx
ours=$(cat "$work/.last")
timed "xbase64 packdbf" "$xb/packdbf" peer.dbf
packed=$(cat "$work/.last")
timed "xbase64 rebuild after it" bash -c 'xbrebuild peer.dbf peer.ndx' 
ratio "$(awk -v a="$packed" -v b="$(cat "$work/.last")" 'BEGIN { print a + b }')" "$ours"

timed "dbftool dump --csv" "$tool" dump --csv dialbook.dbf
ours=$(cat "$work/.last")
timed "dbfread to CSV" /usr/bin/python3 -c '
import csv, sys, dbfread
t = dbfread.DBF("dialbook.dbf", encoding="cp437", char_decode_errors="replace")
w = csv.writer(sys.stdout)
w.writerow(t.field_names)
for r in t: w.writerow(list(r.values()))'
ratio "$(cat "$work/.last")" "$ours"
timed "python dbf to CSV" /usr/bin/python3 -c '
import dbf
t = dbf.Table("dialbook.dbf", codepage="cp437")
t.open(dbf.READ_ONLY)
dbf.export(t, filename="out.csv", format="csv", header=True)'
ratio "$(cat "$work/.last")" "$ours"
if command -v ogr2ogr >/dev/null; then
  timed "ogr2ogr -f CSV" ogr2ogr -f CSV gdal.csv dialbook.dbf
  ratio "$(cat "$work/.last")" "$ours"
fi
