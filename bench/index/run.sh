#!/usr/bin/env bash
# Index benchmark: seek, both walks and insertion of 1,000,000 ascending
# 40-byte keys (and 200,000 in random order) for NDX, NTX in the classic
# arrangement and NTX in this library's own (bench_index, Google Benchmark;
# format 0, 1 and 2), beside xbase64's NDX over the same keys (xb_index, the
# i386 peer), in one run.  Not part of `make test`.
#
#   bench/index/run.sh BUILD_DIR [N]
set -euo pipefail

build=${1:?usage: run.sh BUILD_DIR [N]}
n=${2:-1000000}
cmake --build "$build" --target bench_index -j 2 >/dev/null
cmake --build "$build" --target xb_index_i386 -j 2 >/dev/null 2>&1 || true
bench=$(realpath "$build/bench/index/bench_index")
xb=$(realpath "$build/bench/index/xb_index" 2>/dev/null || true)
work=$(mktemp -d "${TMPDIR:-/tmp}/index-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$bench")
if [ -x "$xb" ]; then
  "$xb" "$work" "$n"
else
  echo "run.sh: the xbase64 row needs the i386 peer (tools/install.d/peers.sh)" >&2
fi
