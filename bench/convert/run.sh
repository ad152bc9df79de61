#!/usr/bin/env bash
# Converter benchmark: generates old listing databases of 10,000, 100,000
# and 1,000,000 listings and converts each with renovo, printing wall time,
# listings per second, peak memory and system calls per listing.
#
#   bench/convert/run.sh BUILD_DIR [SIZES...]
#
# BUILD_DIR is a configured build tree (e.g. build/release); renovo and
# gen_listings are built there first.  Needs /usr/bin/time (package time)
# and strace.  The scratch databases go to a temporary folder, removed at
# the end.  Not part of `make test`.
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [SIZES...]}
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)

cmake --build "$build" --target renovo gen_listings -j "$(nproc)" >/dev/null 2>&1 ||
  { echo "run.sh: building renovo and gen_listings in $build failed" >&2; exit 1; }
renovo=$(realpath "$build/converter/renovo")
gen=$(realpath "$build/bench/convert/gen_listings")
for tool in /usr/bin/time strace; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (tools/packages.txt)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/renovo-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

printf '%10s %10s %14s %12s %14s %10s\n' listings wall_s listings_per_s peak_rss_kb syscalls syscalls_per
for n in "${sizes[@]}"; do
  dir="$work/$n"
  "$gen" "$n" "$dir/master" >/dev/null

  # Timed run on a fresh copy (the conversion replaces the files).
  mkdir -p "$dir/timed" && cp "$dir"/master/dialbook.* "$dir/timed/"
  (cd "$dir/timed" && printf c | /usr/bin/time -v -o ../time.txt "$renovo" >../out.txt 2>../err.txt)
  grep -q 'Your are now ready' "$dir/out.txt" || { echo "run.sh: conversion of $n failed" >&2; cat "$dir/err.txt" >&2; exit 1; }
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
           n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$dir/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time.txt")

  # System calls of a second run, counted by strace.
  mkdir -p "$dir/traced" && cp "$dir"/master/dialbook.* "$dir/traced/"
  (cd "$dir/traced" && printf c | strace -c -f -o ../strace.txt "$renovo" >/dev/null 2>&1)
  calls=$(awk '$NF == "total" {print $(NF-2)}' "$dir/strace.txt")

  awk -v n="$n" -v w="$wall" -v r="$rss" -v c="$calls" 'BEGIN {
        printf "%10d %10.2f %14.0f %12d %14d %10.2f\n", n, w, (w > 0 ? n / w : 0), r, c, c / n }'
  rm -rf "$dir"
done
