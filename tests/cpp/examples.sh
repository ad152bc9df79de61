#!/usr/bin/env bash
# examples.sh - runs the C++ examples in a fresh directory and checks what
# they print: callers (fill, seek, delete, pack), then csv over its table.
#   tests/cpp/examples.sh CALLERS_BINARY CSV_BINARY
set -euo pipefail
callers=$1
csv=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

want_callers='Kilroy: 311 calls since 1993
2 Kilroy - Was here.
1 Night Owl - Runs the ham radio echo.'
got=$("$callers")
if [ "$got" != "$want_callers" ]; then
  printf 'callers printed:\n%s\nexpected:\n%s\n' "$got" "$want_callers" >&2
  exit 1
fi

want_csv='NAME,CALLS,SINCE,NOTES
Night Owl,120,19940301,Runs the ham radio echo.
Kilroy,311,19930605,Was here.'
got=$("$csv" callers.dbf)
if [ "$got" != "$want_csv" ]; then
  printf 'csv printed:\n%s\nexpected:\n%s\n' "$got" "$want_csv" >&2
  exit 1
fi
if "$csv" missing.dbf 2>/dev/null; then
  echo "csv of a missing table succeeded" >&2
  exit 1
fi
echo "examples: callers and csv printed what they should"
