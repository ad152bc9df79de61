#!/usr/bin/env bash
# The converter at scale, side by side with what a user could run instead.
#
#   bench/compare/compare.sh
#
# For each size (default 10,000, 100,000 and 1,000,000 listings) it generates
# an old listing database with our own generator (bench/convert/gen_listings:
# random record order, unique upper-cased board names; GEN=peers takes the
# bench-peers `gen` instead), then times on the same files, warm page cache:
#   cp            the two files copied (the plain cost of moving the bytes)
#   renovo        our converter; every run is checked with `verify conv`
#   io_floor      renovo's transfers alone, without any work between them
#                 (io_floor.c here): the floor under renovo's I/O pattern
#   conv_limit    the hand-tuned in-memory conversion (bench-peers)
#   conv_xb       the conversion with xbase64, index kept / rebuilt (bench-peers)
#   python3-dbf   the same job as a python3-dbf script (conv_dbf.py here)
# Wall time is the median of RUNS timed runs after one untimed warm-up run
# (SLOW_RUNS runs and no warm-up for conv_xb and python3-dbf from
# SLOW_FROM listings on); peak memory is /usr/bin/time -v's maximum resident
# set size; system calls per listing come from one more renovo run under
# `strace -c -f`.  The bench-peers tools are built into PEERS when missing
# (they need libxbase64-dev); a peer that is not built is left out.
#
# Settings (environment): SIZES="10000 100000 1000000" RUNS=5 SLOW_RUNS=1
# SLOW_FROM=1000000 SEED=1680 GEN=ours|peers SKIP="python conv_xb ..."
# BUILD=build/perf (Release, configured when missing) PEERS=build/peers
# WORK=build/compare (fixtures and runs; about 1.2 GB at 1M; KEEP=1 keeps it).
# Not part of `make test`.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
here="$top/bench/compare"
read -r -a sizes <<<"${SIZES:-10000 100000 1000000}"
runs=${RUNS:-5}
slow_runs=${SLOW_RUNS:-1}
slow_from=${SLOW_FROM:-1000000}
seed=${SEED:-1680}
gen_kind=${GEN:-ours}
skip=" ${SKIP:-} "
build=$(realpath -m "${BUILD:-$top/build/perf}")
peers=$(realpath -m "${PEERS:-$top/build/peers}")
work=$(realpath -m "${WORK:-$top/build/compare}")
python=${PYTHON:-/usr/bin/python3}

die() { echo "compare.sh: $*" >&2; exit 1; }
for tool in /usr/bin/time strace make cmake; do
  command -v "$tool" >/dev/null || die "$tool is missing (tools/packages.txt)"
done

# --- build ------------------------------------------------------------------
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null || die "configuring $build failed"
cmake --build "$build" --target renovo gen_listings -j "$(nproc)" >/dev/null ||
  die "building renovo and gen_listings in $build failed"
renovo="$build/converter/renovo"
gen="$build/bench/convert/gen_listings"
mkdir -p "$work"
floor="$work/io_floor"
cc -O2 -Wall -o "$floor" "$here/io_floor.c" || die "building io_floor failed"
if [ ! -x "$peers/timeit" ] || [ ! -x "$peers/conv_xb" ]; then
  make -s -C "$top/../shared/bench-peers" OUT="$peers" -k >/dev/null 2>&1 || true
fi
for t in timeit fresh verify; do
  [ -x "$peers/$t" ] || die "bench-peers' $t is not built in $peers (make -C ../shared/bench-peers OUT=$peers)"
done
[ "$gen_kind" != peers ] || [ -x "$peers/gen" ] || die "GEN=peers but $peers/gen is not built"

have() {  # have NAME: the tool is wanted and runnable
  case "$skip" in *" $1 "*) return 1 ;; esac
  case "$1" in
    python) "$python" -c 'import dbf' 2>/dev/null ;;
    conv_xb | conv_xb_rebuild) [ -x "$peers/conv_xb" ] ;;
    *) [ -x "$peers/$1" ] ;;
  esac
}

[ -n "${KEEP:-}" ] || trap 'rm -rf "$work/run"' EXIT

# --- one measurement ----------------------------------------------------------
# measure LABEL N FIX NRUNS WARM CMD...: runs CMD in $work/run on a fresh
# hard-linked copy of FIX's pair, NRUNS timed runs after WARM untimed ones.
# Sets WALL (median), WMIN, WMAX, RSS_KB (peak of the /usr/bin/time runs).
# After every timed run, CHECK (a shell command, may be empty) must succeed.
CHECK=""
measure() {
  local label=$1 n=$2 fix=$3 nruns=$4 warm=$5
  shift 5
  local rundir="$work/run" walls=() i
  mkdir -p "$rundir"
  local prep="cd '$rundir' && rm -rf dialbook.* DIALBOOK.* temp.* TEMP.* rnvo_*.* .trash copy && mkdir copy && sync"
  RSS_KB=0
  local tfile="$work/time.txt"
  for ((i = 0; i < warm; i++)); do
    sh -c "$prep"
    "$peers/fresh" "$fix" "$rundir" /usr/bin/time -v -o "$tfile" "$@" >/dev/null 2>"$work/err.txt" ||
      { cat "$work/err.txt" >&2; die "$label at $n: warm-up run failed"; }
    RSS_KB=$(awk -F': ' -v m="$RSS_KB" '/Maximum resident/ {if ($2 > m) m = $2} END {print m}' "$tfile")
  done
  for ((i = 0; i < nruns; i++)); do
    local line
    if [ "$warm" -eq 0 ]; then  # no warm-up: this run gives the peak memory
      line=$("$peers/timeit" -n 1 -w 0 -p "$prep" -l x -- \
        "$peers/fresh" "$fix" "$rundir" /usr/bin/time -v -o "$tfile" "$@" | grep '^RESULT') ||
        die "$label at $n: run failed"
      RSS_KB=$(awk -F': ' -v m="$RSS_KB" '/Maximum resident/ {if ($2 > m) m = $2} END {print m}' "$tfile")
    else
      line=$("$peers/timeit" -n 1 -w 0 -p "$prep" -l x -- "$peers/fresh" "$fix" "$rundir" "$@" |
        grep '^RESULT') || die "$label at $n: run failed"
    fi
    walls+=("$(sed 's/.* wall=\([0-9.]*\).*/\1/' <<<"$line")")
    if [ -n "$CHECK" ]; then
      (eval "$CHECK") >"$work/check.txt" 2>&1 ||
        { cat "$work/check.txt" >&2; die "$label at $n: run $((i + 1)) is not a correct conversion"; }
    fi
  done
  read -r WALL WMIN WMAX < <(printf '%s\n' "${walls[@]}" | sort -g |
    awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                           print m, v[1], v[NR]}')
}

# --- the runs -----------------------------------------------------------------
results="$work/results.txt"  # label size wall wmin wmax rss_kb runs syscalls
: >"$results"
record() { echo "$1 $2 $WALL $WMIN $WMAX $RSS_KB $3 ${4:--}" >>"$results"; }

for n in "${sizes[@]}"; do
  fix="$work/fixtures/$gen_kind-$n-$seed"
  if [ ! -f "$fix/done" ]; then
    rm -rf "$fix" && mkdir -p "$fix"
    if [ "$gen_kind" = peers ]; then "$peers/gen" "$fix" "$n" "$seed" >/dev/null
    else "$gen" "$n" "$fix" "$seed" >/dev/null; fi
    cksum "$fix"/dialbook.dbf "$fix"/dialbook.ndx >"$fix/done"
  fi
  cat "$fix"/dialbook.* >/dev/null  # into the page cache
  r=$runs; rs=$runs; ws=1
  [ "$n" -lt "$slow_from" ] || { rs=$slow_runs; ws=0; }
  echo "== $n listings ($gen_kind fixture, seed $seed)" >&2

  CHECK=""
  measure cp "$n" "$fix" "$r" 1 /bin/cp dialbook.dbf dialbook.ndx copy/
  record cp "$n" "$r"

  CHECK="'$peers/verify' conv '$fix' '$work/run'"
  measure renovo "$n" "$fix" "$r" 1 "$renovo"
  wall_r=$WALL
  # System calls of one more run, counted by strace (not timed).
  sh -c "cd '$work/run' && rm -rf dialbook.* temp.* TEMP.* rnvo_*.* .trash && sync"
  "$peers/fresh" "$fix" "$work/run" strace -c -f -o "$work/strace.txt" "$renovo" >/dev/null 2>&1 ||
    die "renovo under strace failed at $n"
  (eval "$CHECK") >/dev/null 2>&1 || die "renovo under strace: not a correct conversion at $n"
  calls=$(awk '$NF == "total" {print $(NF - 2)}' "$work/strace.txt")
  cp "$work/strace.txt" "$work/strace-$n.txt"
  WALL=$wall_r
  record renovo "$n" "$r" "$calls"
  "$peers/verify" conv "$fix" "$work/run" | tail -1 | sed "s/^/   renovo: /" >&2

  CHECK=""
  measure io_floor "$n" "$fix" "$r" 1 "$floor"
  record io_floor "$n" "$r"

  if have conv_limit; then
    CHECK="'$peers/verify' conv '$fix' '$work/run'"
    measure conv_limit "$n" "$fix" "$r" 1 "$peers/conv_limit"
    record conv_limit "$n" "$r"
  fi
  if have conv_xb; then
    CHECK=""
    measure conv_xb "$n" "$fix" "$rs" "$ws" "$peers/conv_xb"
    record conv_xb "$n" "$rs"
  fi
  if have conv_xb_rebuild; then
    CHECK=""
    measure conv_xb_rebuild "$n" "$fix" "$rs" "$ws" "$peers/conv_xb" --rebuild
    record conv_xb_rebuild "$n" "$rs"
  fi
  if have python; then
    CHECK=""
    measure python "$n" "$fix" "$rs" "$ws" "$python" "$here/conv_dbf.py"
    record python "$n" "$rs"
    "$peers/verify" conv "$fix" "$work/run" >/dev/null 2>&1 || echo "   python3-dbf: not a correct conversion" >&2
  fi
  cksum "$fix"/dialbook.dbf "$fix"/dialbook.ndx | cmp -s - "$fix/done" ||
    die "the fixture of $n listings was changed by a run"
done

# --- the table ----------------------------------------------------------------
echo
echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GB", $2 / 1048576}' /proc/meminfo);" \
  "$(date -u +%Y-%m-%d); warm page cache; median of $runs runs" \
  "(of $slow_runs for conv_xb and python3-dbf from $slow_from listings on); fixture: $gen_kind, seed $seed."
awk -v sizes="${sizes[*]}" '
  function num(n,    s, r) {
    s = sprintf("%d", n); r = ""
    while (length(s) > 3) { r = "," substr(s, length(s) - 2) r; s = substr(s, 1, length(s) - 3) }
    return s r
  }
  function secs(t) { return t < 0.1 ? sprintf("%.3f s", t) : t < 10 ? sprintf("%.2f s", t) : sprintf("%.1f s", t) }
  function mb(k) { return sprintf("%.1f MB", k / 1024) }
  { w[$1, $2] = $3; lo[$1, $2] = $4; hi[$1, $2] = $5; m[$1, $2] = $6; sc[$1, $2] = $8; seen[$1] = 1 }
  END {
    ns = split(sizes, S, " ")
    name["cp"] = "`cp` of the two files"; name["renovo"] = "`renovo`"
    name["conv_limit"] = "`conv_limit` (whole database in memory)"
    name["conv_xb"] = "`conv_xb` (xbase64, index kept)"
    name["conv_xb_rebuild"] = "`conv_xb --rebuild` (xbase64, index rebuilt)"
    name["python"] = "python3-dbf (conv_dbf.py)"
    name["io_floor"] = "renovo'"'"'s system calls alone (io_floor)"
    split("renovo io_floor conv_limit conv_xb conv_xb_rebuild python cp", order, " ")
    hdr = "| converting N listings |"; sep = "| --- |"
    for (i = 1; i <= ns; i++) { hdr = hdr " " num(S[i]) " |"; sep = sep " --- |" }
    print ""; print hdr " peak memory at " num(S[ns]) " |"; print sep " --- |"
    for (o = 1; o <= 7; o++) {
      t = order[o]; if (!seen[t]) continue
      line = "| " name[t] " |"
      for (i = 1; i <= ns; i++) line = line " " (((t, S[i]) in w) ? secs(w[t, S[i]]) : "-") " |"
      print line " " mb(m[t, S[ns]]) " |"
    }
    print ""; print "renovo per size:"; print ""
    print "| listings | wall (min-max) | listings/s | peak memory | system calls | per listing |"
    print "| --- | --- | --- | --- | --- | --- |"
    for (i = 1; i <= ns; i++) {
      n = S[i]
      printf "| %s | %s (%s-%s) | %s | %s | %s | %.2f |\n", num(n), secs(w["renovo", n]),
             secs(lo["renovo", n]), secs(hi["renovo", n]), num(n / w["renovo", n]),
             mb(m["renovo", n]), num(sc["renovo", n]), sc["renovo", n] / n
    }
    big = S[ns]; peak = 0; calls = 0
    for (i = 1; i <= ns; i++) {
      if (m["renovo", S[i]] > peak) peak = m["renovo", S[i]]
      if (sc["renovo", S[i]] / S[i] > calls) calls = sc["renovo", S[i]] / S[i]
    }
    print ""; print "Targets at " num(big) " listings:"; print ""
    ok = "met"; no = "MISSED"
    if (("conv_xb", big) in w)
      printf "- renovo %.1fx faster than conv_xb (target >= 20x): %s\n", w["conv_xb", big] / w["renovo", big],
             (w["conv_xb", big] / w["renovo", big] >= 20 ? ok : no)
    if (("conv_limit", big) in w)
      printf "- renovo %.2fx the time of conv_limit (target <= 3x): %s\n", w["renovo", big] / w["conv_limit", big],
             (w["renovo", big] / w["conv_limit", big] <= 3 ? ok : no)
    printf "- peak memory %.1f MB at most over all sizes (target < 10 MB): %s\n", peak / 1024, (peak < 10240 ? ok : no)
    for (i = 1; i < ns; i++) if (S[i] * 10 == big)
      printf "- %s listings take %.1fx the time of %s (target <= 11x): %s\n", num(big),
             w["renovo", big] / w["renovo", S[i]], num(S[i]), (w["renovo", big] / w["renovo", S[i]] <= 11 ? ok : no)
    printf "- %.2f system calls per listing at most (target <= 3): %s\n", calls, (calls <= 3 ? ok : no)
    if (("io_floor", big) in w)
      printf "- renovo takes %.2fx the time of its system calls alone (io_floor)\n", w["renovo", big] / w["io_floor", big]
  }' "$results"
