#!/usr/bin/env bash
# shell.sh - the SQL extension as a person uses it from the sqlite3 shell:
# .load the module, CREATE VIRTUAL TABLE over a generated listing table and
# its index, a grouping, a query whose plan walks the index, writes, and
# then the files checked by dbftool and read back by a fresh shell.
#
#   shell.sh SQLITE3 MODULE GEN_LISTINGS DBFTOOL
set -euo pipefail
sqlite=$1 module=$2 gen=$3 dbftool=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "shell test FAILED: $*" >&2; exit 1; }

# A module built with the sanitizers needs their run-time loaded first into
# a shell that was built without them.
preload=$(ldd "$module" | awk '/lib(asan|ubsan)\.so/ { printf "%s ", $3 }')
export LD_PRELOAD=${preload% }
export ASAN_OPTIONS=${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0

cd "$work"
"$gen" 500 . 3 >/dev/null
name=$("$dbftool" dump --csv dialbook.dbf | sed -n '2p' | cut -d, -f2 | tr -d '"')

# sql TEXT: runs the statements after loading the module and opening the
# table, prints what the shell printed.
sql() {
  "$sqlite" -batch -bail -noheader -list :memory: \
    ".load ${module%.so}" \
    "CREATE VIRTUAL TABLE d USING dbf('dialbook.dbf', 'dialbook.ndx')" "$@"
}
expect() {
  local what=$1 want=$2 got
  shift 2
  got=$(sql "$@") || fail "$what: the shell failed: $got"
  [ "$got" = "$want" ] || fail "$what: got '$got', wanted '$want'"
  echo "ok: $what"
}

expect "every listing" 500 "SELECT count(*) FROM d"
expect "a grouping covers every listing" 500 \
  "SELECT sum(n) FROM (SELECT LOCATION, count(*) AS n FROM d GROUP BY LOCATION)"
upper=$(echo "$name" | tr '[:lower:]' '[:upper:]')
expect "the plan walks the index" \
  "QUERY PLAN
\`--SCAN d VIRTUAL TABLE INDEX 257:index dialbook.ndx (UPPER(BBSNAME)): key_dialbook = ?" \
  "EXPLAIN QUERY PLAN SELECT * FROM d WHERE key_dialbook = '$upper'"
expect "one board by its key" "1|$name" "SELECT recno, BBSNAME FROM d WHERE key_dialbook = '$upper'"
expect "writes" "500|1" \
  "UPDATE d SET BBSNAME = 'Zz Renamed Board' WHERE recno = 1" \
  "DELETE FROM d WHERE recno = 2" \
  "INSERT INTO d(USER, BBSNAME, VERDATE) VALUES ('New', 'Aa New Board', '1995-05-05')" \
  "SELECT count(*), (SELECT deleted FROM d WHERE recno = 2 AND deleted >= 0) FROM d"
"$dbftool" check dialbook.dbf dialbook.ndx --table dialbook.dbf >check.txt \
  || { cat check.txt; fail "dbftool check after the writes"; }
echo "ok: dbftool check after the writes"
expect "a fresh shell reads the writes through the index" "1|Zz Renamed Board
501|Aa New Board|1995-05-05" \
  "SELECT recno, BBSNAME FROM d WHERE key_dialbook = 'ZZ RENAMED BOARD'" \
  "SELECT recno, BBSNAME, VERDATE FROM d WHERE key_dialbook = 'AA NEW BOARD'"
# A database file keeps the virtual table; the next shell opens the files
# again once the module is loaded.
"$sqlite" -batch -bail kept.db ".load ${module%.so}" \
  "CREATE VIRTUAL TABLE d USING dbf('dialbook.dbf', 'dialbook.ndx')"
got=$("$sqlite" -batch -bail kept.db ".load ${module%.so}" "SELECT count(*) FROM d")
[ "$got" = 500 ] || fail "the kept virtual table read '$got'"
echo "ok: a database file keeps the virtual table"
if got=$("$sqlite" -batch :memory: ".load ${module%.so}" \
  "CREATE VIRTUAL TABLE x USING dbf('none.dbf')" 2>&1); then
  fail "a missing table was opened: $got"
fi
case "$got" in *none.dbf*) echo "ok: a missing table: $got" ;; *) fail "no file named in: $got" ;; esac
