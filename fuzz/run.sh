#!/usr/bin/env bash
# run.sh BUILD SECONDS [TARGET...] - runs each fuzz target of BUILD (a build
# tree configured with FILELIB_FUZZ) for SECONDS, all targets at once, each
# seeded with the corpus that fuzz_seeds makes and with the inputs kept
# under tests/campaign/fixtures.  The corpora grow in BUILD/work/corpus and
# survive between runs.  Fails when a target finds a crash, a leak, a hang
# (-timeout) or a sanitizer report; the input is then in BUILD/work/.
# TARGET is table, ndx, ntx, delete, convert or expr; default: every target built.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
work=$build/work
fixtures=$root/tests/campaign/fixtures

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in table ndx ntx delete convert expr; do
    if [ -x "$build/fuzz/fuzz_$t" ]; then targets+=("$t"); fi
  done
fi

mkdir -p "$work"
"$build/fuzz/fuzz_seeds" "$work/seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t" "$work/seeds/$t" "$fixtures/$t"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$t-" \
    "$work/corpus/$t" "$work/seeds/$t" "$fixtures/$t" >"$work/$t.log" 2>&1 &
  pids[$t]=$!
done

status=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    echo "fuzz_$t: no finding"
  else
    echo "fuzz_$t: FAILED, see $work/$t.log"
    grep -E 'ERROR|fuzz check failed|SUMMARY|Test unit written' "$work/$t.log" | head -5 || true
    status=1
  fi
  grep -E '^(#[0-9]+.*(DONE|cov:)|stat::number_of_executed_units|stat::average_exec_per_sec)' \
    "$work/$t.log" | tail -3 || true
done
exit $status
