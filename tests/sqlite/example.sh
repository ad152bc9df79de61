#!/usr/bin/env bash
# example.sh - runs examples/callers.sql in the sqlite3 shell over the table
# the C++ example callers makes, and checks what the shell printed.
#   example.sh SQLITE3 MODULE CALLERS_BINARY CALLERS_SQL
set -euo pipefail
sqlite=$1 module=$2 callers=$3 script=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
# A module built with the sanitizers needs their run-time in the shell.
preload=$(ldd "$module" | awk '/lib(asan|ubsan)\.so/ { printf "%s ", $3 }')
"$callers" >/dev/null
want='Kilroy|311|1993-06-05
QUERY PLAN
`--SCAN callers VIRTUAL TABLE INDEX 257:index callers.ndx (UPPER(NAME)): key_callers = ?
3|Acme|8|Back again.
1|Night Owl|121|Runs the ham radio echo.
2|Kilroy'
got=$(LD_PRELOAD=${preload% } ASAN_OPTIONS=detect_leaks=0 "$sqlite" -batch -bail \
  -cmd ".load ${module%.so}" <"$script")
if [ "$got" != "$want" ]; then
  printf 'callers.sql printed:\n%s\nexpected:\n%s\n' "$got" "$want" >&2
  exit 1
fi
echo "callers.sql printed what it should"
