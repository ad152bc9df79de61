#!/usr/bin/env bash
# run.sh - reading every field of every record of a Visual FoxPro table
# (version 0x30 with its .fpt memo file) of N records (default 1 000 000),
# side by side in one run:
#
#   filelib C      vfp_read: TFDREAD, TFDGETFLDAT of each field, TFDGETMEMO
#   dbftool dump   dbftool dump --json TABLE > /dev/null
#   dbfread        for record in dbfread.DBF(TABLE): every value of the dict
#   python-dbf     for record in dbf.Table(TABLE): tuple(record)
#
#   bench/vfp/run.sh BUILD_DIR [N]      (BUILD_DIR: an optimised build)
#
# Each line gives wall seconds and peak resident memory (GNU time) and the
# ratio of dbfread's time to that reader's; for vfp_read also its own
# memory (RssAnon) apart from the pages of the files it maps (RssFile).  The table is written by
# gen_vfp.py into a fresh temporary directory and read once before the
# timings, so every reader finds it in the page cache.
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR [N]}" && pwd)
n=${2:-1000000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/gen_vfp.py" "$n" "$work"
cat "$work/vfp.dbf" "$work/vfp.fpt" >/dev/null
echo "== $n records: $(stat -c %s "$work/vfp.dbf") bytes of table, $(stat -c %s "$work/vfp.fpt") of memo file"

# timed NAME COMMAND...: wall seconds and peak KiB, kept in $work/.last.
timed() {
  local name=$1
  shift
  (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/.time" "$@" >"$work/.out" 2>"$work/.err") ||
    { echo "$name failed:"; cat "$work/.err"; exit 1; }
  read -r secs kib <"$work/.time"
  printf '%-16s %8.2f s %9d KiB   %s\n' "$name" "$secs" "$kib" "$(head -c 60 "$work/.out")"
  echo "$secs" >"$work/.last.$name"
}

timed "filelib C" "$build/bench/vfp/vfp_read" vfp.dbf
# Its own memory apart from the mapped files: the largest RssAnon (heap,
# stack) and RssFile (pages of the table and memo file it maps) seen.
(cd "$work" && "$build/bench/vfp/vfp_read" vfp.dbf >/dev/null & pid=$!
 anon=0 file=0
 while kill -0 "$pid" 2>/dev/null; do
   read -r a f < <(awk '/RssAnon/ {a = $2} /RssFile/ {f = $2} END {print a + 0, f + 0}' \
     "/proc/$pid/status" 2>/dev/null || echo "0 0")
   [ "$a" -gt "$anon" ] && anon=$a
   [ "$f" -gt "$file" ] && file=$f
   sleep 0.01
 done
 printf '%-16s RssAnon %d KiB, RssFile %d KiB (the mapped files)\n' "filelib C" "$anon" "$file")
timed "dbftool dump" sh -c "'$build/tool/dbftool' dump --json vfp.dbf"
timed "dbfread" /usr/bin/python3 -c '
import dbfread, sys
n = 0
for r in dbfread.DBF("vfp.dbf", encoding="cp437"):
    for v in r.values():
        pass
    n += 1
print(n, "records")'
timed "python-dbf" /usr/bin/python3 -c '
import dbf
t = dbf.Table("vfp.dbf", codepage="cp437")
t.open(dbf.READ_ONLY)
n = 0
for r in t:
    tuple(r)
    n += 1
t.close()
print(n, "records")'
base=$(cat "$work/.last.dbfread")
for name in "filelib C" "dbftool dump" "python-dbf"; do
  awk -v a="$base" -v b="$(cat "$work/.last.$name")" -v n="$name" \
    'BEGIN { if (b > 0) printf "%-16s %.1fx faster than dbfread\n", n, a / b }'
done
