#!/usr/bin/env bash
# run.sh - the SQL extension on one generated listing table of N records
# (default 1 000 000) and its index over UPPER(BBSNAME):
#
#   grouping   SELECT LOCATION, count(*) ... GROUP BY LOCATION (a full scan)
#   by key     one board name through the index (key_dialbook = ...): the
#              time of one lookup, from about 1000 lookups of different names
#   by scan    the same board name without the index (upper(BBSNAME) = ...)
#
# beside the same queries in GDAL's SQLite dialect (`ogrinfo -dialect sqlite
# -sql`, gdal-bin) when it is installed.  The extension's times are the
# shell's own (.timer, best of three runs of each statement, the table
# opened once), and, to set beside GDAL's, the wall seconds of a whole
# sqlite3 process that loads the module, opens the table and runs one
# query; GDAL's are wall seconds of ogrinfo.  Wall seconds: best of three.
#
#   bench/sqlite/run.sh BUILD_DIR [N]      (BUILD_DIR: an optimised build)
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR [N]}" && pwd)
n=${2:-1000000}
module=$build/sqlite/filelib_dbf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== $n listings (gen_listings), in $work"
"$build/bench/convert/gen_listings" "$n" . 7 >/dev/null
ls -l dialbook.*
# A board name from the middle of the table, and 1000 names to look up.
name=$(sqlite3 -batch :memory: ".load $module" \
  "CREATE VIRTUAL TABLE d USING dbf('dialbook.dbf', 'dialbook.ndx')" \
  "SELECT BBSNAME FROM d WHERE recno = $(((n + 1) / 2))")
upper=${name^^}

# The shell's times of each statement, three runs each; prints the best
# real time of each statement on one line.
sqlite3 -batch :memory: >"$work/ours.txt" <<SQL
.load $module
CREATE VIRTUAL TABLE d USING dbf('dialbook.dbf', 'dialbook.ndx');
CREATE TEMP TABLE names AS SELECT upper(BBSNAME) AS k FROM d WHERE recno % ($n / 1000 + 1) = 0 LIMIT 1000;
.timer on
SELECT 'grouping', count(*) FROM (SELECT LOCATION, count(*) FROM d GROUP BY LOCATION);
SELECT 'grouping', count(*) FROM (SELECT LOCATION, count(*) FROM d GROUP BY LOCATION);
SELECT 'grouping', count(*) FROM (SELECT LOCATION, count(*) FROM d GROUP BY LOCATION);
SELECT 'lookups', count(*), (SELECT count(*) FROM names) FROM names JOIN d ON d.key_dialbook = names.k;
SELECT 'lookups', count(*), (SELECT count(*) FROM names) FROM names JOIN d ON d.key_dialbook = names.k;
SELECT 'lookups', count(*), (SELECT count(*) FROM names) FROM names JOIN d ON d.key_dialbook = names.k;
SELECT 'scan', count(*) FROM d WHERE upper(BBSNAME) = '$upper';
SELECT 'scan', count(*) FROM d WHERE upper(BBSNAME) = '$upper';
SELECT 'scan', count(*) FROM d WHERE upper(BBSNAME) = '$upper';
.timer off
EXPLAIN QUERY PLAN SELECT * FROM names JOIN d ON d.key_dialbook = names.k;
SQL
best() {
  awk -v q="$1" '$1 == q { what = 1; next } what && /^Run Time/ { if (min == "" || $4 < min) min = $4; what = 0 }
                 END { print min }' FS='[| ]' "$work/ours.txt"
}
grouping=$(best grouping) lookups=$(best lookups) scan=$(best scan)
grep -q 'INDEX 257:index dialbook.ndx' "$work/ours.txt" || { cat "$work/ours.txt"; echo "the lookups did not walk the index"; exit 1; }
# Every name looked up finds its board.
count=$(awk -F'|' '$1 == "lookups" && $2 == $3 { print $2; exit }' "$work/ours.txt")
[ -n "$count" ] || { cat "$work/ours.txt"; echo "a lookup did not find its board"; exit 1; }
lookup=$(awk -v t="$lookups" -v c="$count" 'BEGIN { printf "%.6f", t / c }')
printf '%-44s %10s s\n' "extension: grouping (full scan)" "$grouping" \
  "extension: one board by key (index, of $count)" "$lookup" \
  "extension: one board by full scan" "$scan"
awk -v s="$scan" -v l="$lookup" 'BEGIN { if (l > 0) printf "%-44s %10.0fx\n", "full scan / by key:", s / l }'

# best3 COMMAND...: the best wall seconds of three runs.
best3() {
  local b="" t0 t1
  for _ in 1 2 3; do
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    b=$(awk -v a="$b" -v t="$(((t1 - t0) / 1000))" 'BEGIN { t /= 1e6; print (a == "" || t < a) ? t : a }')
  done
  printf '%.4f\n' "$b"
}
shell() {
  best3 sqlite3 -batch :memory: ".load $module" \
    "CREATE VIRTUAL TABLE d USING dbf('dialbook.dbf', 'dialbook.ndx')" "$1"
}
w_group=$(shell "SELECT LOCATION, count(*) FROM d GROUP BY LOCATION")
w_one=$(shell "SELECT * FROM d WHERE key_dialbook = '$upper'")
printf '%-44s %10s s\n' "sqlite3 process: grouping" "$w_group" \
  "sqlite3 process: one board by key" "$w_one"

if command -v ogrinfo >/dev/null; then
  gdal() { best3 ogrinfo -ro -q -dialect sqlite -sql "$1" dialbook.dbf; }
  g_group=$(gdal "SELECT LOCATION, count(*) FROM dialbook GROUP BY LOCATION")
  g_one=$(gdal "SELECT * FROM dialbook WHERE upper(BBSNAME) = '$upper'")
  printf '%-44s %10s s\n' "GDAL sqlite dialect: grouping" "$g_group" \
    "GDAL sqlite dialect: one board" "$g_one"
  awk -v g="$g_group" -v o="$w_group" -v g1="$g_one" -v l="$w_one" 'BEGIN {
    printf "%-44s %10.1fx\n", "GDAL / sqlite3 process, grouping:", g / o
    printf "%-44s %10.1fx\n", "GDAL / sqlite3 process, one board:", g1 / l }'
else
  echo "GDAL's ogrinfo is not installed (gdal-bin): its columns are left out"
fi
