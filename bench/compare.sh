#!/usr/bin/env bash
# Side by side with an earlier commit, in one run: builds REF (a git
# worktree of it) and the current tree, then times both on the same files,
# alternating, and prints the medians with the ratio now / then:
#
#   convert   renovo on N generated listings (wall seconds)
#   dump      dbftool dump --csv of the same table (wall seconds)
#   walk      bench_walk: an NDX index of 100,000 keys walked in key order,
#             built ascending and random, without and with read-ahead (ms)
#   c-read    bench_cpp: every field of every record of N listings through
#             the C routines, and through the C++ layer (ms per pass)
#
#   bench/compare.sh REF        (REF: a commit, e.g. HEAD~3 or main)
#
# Settings: N=1000000 RUNS=3 BUILD=build/release WORK=build/compare (KEEP=1
# keeps it).  Needs /usr/bin/time and git.  Not part of `make test`.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
ref=${1:?usage: compare.sh REF}
n=${N:-1000000}
runs=${RUNS:-3}
build=$(realpath -m "${BUILD:-$top/build/release}")
work=$(realpath -m "${WORK:-$top/build/compare}")
targets=(renovo gen_listings dbftool bench_walk bench_cpp)

die() { echo "compare.sh: $*" >&2; exit 1; }
mkdir -p "$work"
cleanup() {
  git -C "$top" worktree remove --force "$work/base-src" >/dev/null 2>&1 || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
git -C "$top" worktree remove --force "$work/base-src" >/dev/null 2>&1 || true
git -C "$top" worktree add --detach "$work/base-src" "$ref" >/dev/null || die "no commit $ref"
base_commit=$(git -C "$work/base-src" rev-parse --short HEAD)
head_commit=$(git -C "$top" rev-parse --short HEAD)
cmake -S "$work/base-src" -B "$work/base-build" -DCMAKE_BUILD_TYPE=Release -DFILELIB_TESTS=ON >/dev/null ||
  die "configuring $ref failed"
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFILELIB_TESTS=ON >/dev/null || die "configuring $build failed"
cmake --build "$work/base-build" --target "${targets[@]}" -j 4 >/dev/null || die "building $ref failed"
cmake --build "$build" --target "${targets[@]}" -j 4 >/dev/null || die "building the current tree failed"
declare -A dir=([then]="$work/base-build" [now]="$build")

"$build/bench/convert/gen_listings" "$n" "$work/master" >/dev/null || die "generating $n listings failed"

# Seconds of one command (GNU time's wall clock).
wall() { /usr/bin/time -f '%e' -o "$work/t.txt" "$@" >/dev/null 2>"$work/err.txt" || die "$* failed: $(cat "$work/err.txt")"; cat "$work/t.txt"; }

convert() {
  rm -rf "$work/run" && cp -r "$work/master" "$work/run" && sync
  (cd "$work/run" && printf c | /usr/bin/time -f '%e' -o "$work/t.txt" "${dir[$1]}/converter/renovo" >/dev/null 2>&1) ||
    die "renovo of $1 failed"
  cat "$work/t.txt"
}
dump() { wall "${dir[$1]}/tool/dbftool" dump --csv "$work/master/dialbook.dbf"; }
# walk WHO: "asc_ms asc_win_ms rnd_ms rnd_win_ms" from bench_walk's table.
walk() {
  (cd "$work" && "${dir[$1]}/bench/index/bench_walk" 100000 3) | awk '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    $1 == "ascending" || $1 == "random" { printf "%s %s ", $(col["ms"]), $(col["win_ms"]) }
    END { print "" }'
}
# cread WHO: "c_ms cpp_ms" per pass.
cread() {
  (cd "$work" && "${dir[$1]}/bench/cpp/bench_cpp" --records="$n" --benchmark_format=csv \
     --benchmark_filter='^BM_(CRoutines|CppLayer)/' 2>/dev/null) | awk -F, '
    /BM_CRoutines\// { c = $3 } /BM_CppLayer\// { p = $3 } END { print c, p }'
}

declare -A sample=()
add() { sample[$1]="${sample[$1]:-} $2"; }
for ((i = 0; i < runs; i++)); do
  for who in then now; do
    add "convert $who" "$(convert $who)"
    add "dump $who" "$(dump $who)"
    read -r a aw r rw < <(walk $who)
    add "walk-asc $who" "$a"; add "walk-asc-ahead $who" "$aw"
    add "walk-rnd $who" "$r"; add "walk-rnd-ahead $who" "$rw"
    read -r c p < <(cread $who)
    add "read-c $who" "$c"; add "read-cpp $who" "$p"
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "machine: $(nproc) cores, $(awk '/model name/ {sub(/.*: /, ""); print; exit}' /proc/cpuinfo)"
echo "then: $ref ($base_commit); now: $head_commit; $n listings; median of $runs"
printf '%-16s %10s %10s %8s\n' measure then now now/then
for m in convert dump walk-asc walk-asc-ahead walk-rnd walk-rnd-ahead read-c read-cpp; do
  t=$(echo "${sample[$m then]}" | median)
  w=$(echo "${sample[$m now]}" | median)
  unit=s; case $m in walk*|read*) unit=ms ;; esac
  awk -v m="$m ($unit)" -v t="$t" -v w="$w" 'BEGIN { printf "%-16s %10.3f %10.3f %7.2fx\n", m, t, w, (t > 0 ? w / t : 0) }'
done
