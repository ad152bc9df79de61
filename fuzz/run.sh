#!/usr/bin/env bash
# run.sh BUILD SECONDS [TARGET...] - runs each fuzz target of BUILD (a build
# tree configured with FILELIB_FUZZ) for SECONDS, at most JOBS targets at
# once (default: the number of processors), each seeded with the corpus that fuzz_seeds makes and with the inputs kept
# under tests/campaign/fixtures.  The corpora grow in BUILD/work/corpus and
# survive between runs.  Fails when a target finds a crash, a leak, a hang
# (-timeout) or a sanitizer report; the input is then in BUILD/work/.
# TARGET is table, ndx, ntx, delete, convert, expr or codepage; default: every target built.
# The last line counts the targets and those that found something.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
work=$build/work
fixtures=$root/tests/campaign/fixtures

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in table ndx ntx delete convert expr codepage; do
    if [ -x "$build/fuzz/fuzz_$t" ]; then targets+=("$t"); fi
  done
fi

mkdir -p "$work"
"$build/fuzz/fuzz_seeds" "$work/seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=${JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1

# Runs target $1; its report (how it ended, its last statistics) goes to
# $work/$1.report, printed once every target has ended.
fuzz_one() {
  local t=$1
  exec >"$work/$t.report"
  mkdir -p "$work/corpus/$t" "$work/seeds/$t" "$fixtures/$t"
  if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$t-" \
    "$work/corpus/$t" "$work/seeds/$t" "$fixtures/$t" >"$work/$t.log" 2>&1; then
    echo "fuzz_$t: no finding"
  else
    echo "fuzz_$t: FAILED, see $work/$t.log"
    grep -E 'ERROR|fuzz check failed|SUMMARY|Test unit written' "$work/$t.log" | head -5 || true
    touch "$work/$t.failed"
  fi
  grep -E '^(#[0-9]+.*(DONE|cov:)|stat::number_of_executed_units|stat::average_exec_per_sec)' \
    "$work/$t.log" | tail -3 || true
}

running=0
for t in "${targets[@]}"; do
  rm -f "$work/$t.failed" "$work/$t.report"
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
done
wait

failed=0
for t in "${targets[@]}"; do
  if [ ! -s "$work/$t.report" ]; then
    echo "fuzz_$t: FAILED, it ended without a report"
    touch "$work/$t.failed"
  fi
  cat "$work/$t.report" 2>/dev/null || true
  if [ -e "$work/$t.failed" ]; then failed=$((failed + 1)); fi
done
noun=targets
[ ${#targets[@]} -eq 1 ] && noun=target
echo "fuzz: ${#targets[@]} $noun run for ${seconds} s, $((${#targets[@]} - failed)) without finding, $failed with one"
[ "$failed" -eq 0 ]
