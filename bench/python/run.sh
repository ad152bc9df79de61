#!/usr/bin/env bash
# run.sh - the Python module beside dbfread and python-dbf on one generated
# listing table of N records (default 1 000 000): see bench.py for what is
# timed.
#
#   bench/python/run.sh BUILD_DIR [N] [REPEAT]    (BUILD_DIR: an optimised build)
#
# The table is made by bench/convert's generator in a fresh temporary
# directory and read once before the timings, so that every reader finds it
# in the page cache.
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR [N] [REPEAT]}" && pwd)
n=${2:-1000000}
repeat=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/convert/gen_listings" "$n" "$work" >/dev/null
cat "$work/dialbook.dbf" >/dev/null
echo "table: $n listings, $(stat -c %s "$work/dialbook.dbf") bytes; python: /usr/bin/python3 $(/usr/bin/python3 -c 'import sys; print(sys.version.split()[0])')"
PYTHONPATH=$build/python/site /usr/bin/python3 "$(dirname "$0")/bench.py" "$work/dialbook.dbf" "$repeat"
