#!/usr/bin/env bash
# The converter's benchmark: renovo side by side with what else could do the
# same job, on the same files, in one run.
#
#   bench/bench.sh            (settings below, from the environment)
#
# For each size (default 100,000, 1,000,000 and 5,000,000 listings) it writes
# an old listing database with the project's generator (gen_listings: random
# record order, unique upper-cased board names) and converts a fresh copy of
# it with
#   renovo       the converter
#   memory       conv_memory, the in-memory reference: everything read whole,
#                the index built bottom up, each file written with one call
#   xbase64      conv_xbase, the same conversion with xbase64 3.1.2 (i386),
#                left out when its build is missing
#   cp           a plain copy of both files: moving the bytes and no more
#   cp+sync      the same copy, then both copies forced to disk (sync FILE),
#                as renovo forces its new pair: the floor of the conversion
#   base         with BASE=DIR, the renovo of another build (the commit
#                before): timed too, and its new pair must be byte-identical
#                to renovo's, table and index
# printing wall, user and sys seconds (median of RUNS runs, warm page cache),
# listings per second, peak resident memory, and apart the largest RssAnon
# (the program's own memory: heap, stack, written pages) and RssFile (pages
# of files it maps: the program, its libraries, any file mapped for reading;
# shared page cache, not the program's) seen in /proc/PID/status, system calls
# per listing (strace -c -f, one more run), and the ratios of renovo to the
# in-memory reference and of xbase64 to renovo.  The new tables of renovo,
# memory and xbase64 must hold the same record bytes; the script checks it.
#
# Settings: SIZES="100000 1000000 5000000" RUNS=3 XB_MAX=1000000 (largest
# size given to xbase64, which takes about a minute per million listings)
# STRACE_XB_MAX=100000 (largest size traced with xbase64) SEED=1994 BASE=
# BUILD=build/release WORK=build/bench (about 6 GB at 5M; KEEP=1 keeps it).
# Needs /usr/bin/time, strace and python3.  Not part of `make test`.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
read -r -a sizes <<<"${SIZES:-100000 1000000 5000000}"
runs=${RUNS:-3}
xb_max=${XB_MAX:-1000000}
strace_xb_max=${STRACE_XB_MAX:-100000}
seed=${SEED:-1994}
build=$(realpath -m "${BUILD:-$top/build/release}")
work=$(realpath -m "${WORK:-$top/build/bench}")

die() { echo "bench.sh: $*" >&2; exit 1; }
for tool in /usr/bin/time strace python3 cmake; do
  command -v "$tool" >/dev/null || die "$tool is missing (tools/packages.txt)"
done
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null || die "configuring $build failed"
cmake --build "$build" --target renovo gen_listings conv_memory -j 6 >/dev/null ||
  die "building renovo, gen_listings and conv_memory in $build failed"
cmake --build "$build" --target conv_xbase_i386 -j 6 >/dev/null 2>&1 || true
gen="$build/bench/convert/gen_listings"
declare -A cmd=(
  [renovo]="$build/converter/renovo"
  [memory]="$build/bench/convert/conv_memory"
  [xbase64]="$build/bench/convert/conv_xbase"
)
tools=(renovo memory xbase64 cp cp+sync)
[ -x "${cmd[xbase64]}" ] || { echo "bench.sh: conv_xbase not built (no i386 xbase64); left out"; tools=(renovo memory cp cp+sync); }
if [ -n "${BASE:-}" ]; then
  cmd[base]="$(realpath -m "$BASE")/converter/renovo"
  [ -x "${cmd[base]}" ] || die "no renovo in $BASE"
  tools=(base "${tools[@]}")
fi

mkdir -p "$work"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export DRMD=${DRMD:-ON}

# fresh N: the run directory holds a new copy of the old pair of size N.
# The copy is written to disk before the run, so that no tool pays for the
# write-back of the copy (or of the generator's files) while it is timed;
# the page cache stays warm.
fresh() {
  rm -rf "$work/run" && mkdir -p "$work/run"
  cp "$work/master-$1"/dialbook.dbf "$work/master-$1"/dialbook.ndx "$work/run/"
  sync
}

# once TOOL N: one timed run; prints "wall user sys peak_kb anon_kb file_kb".
once() {
  local tool=$1 n=$2
  fresh "$n"
  local out="$work/time.txt"
  if [ "$tool" = cp ]; then
    (cd "$work/run" && /usr/bin/time -f '%e %U %S %M' -o "$out" \
       cp dialbook.dbf dialbook.ndx "$work/" ) &
  elif [ "$tool" = cp+sync ]; then
    (cd "$work/run" && /usr/bin/time -f '%e %U %S %M' -o "$out" \
       sh -c 'cp dialbook.dbf dialbook.ndx "$1/" && sync "$1/dialbook.dbf" "$1/dialbook.ndx"' sh "$work") &
  else
    (cd "$work/run" && printf c | /usr/bin/time -f '%e %U %S %M' -o "$out" \
       "${cmd[$tool]}" >"$work/out.txt" 2>"$work/err.txt") &
  fi
  local sub=$! pid anon=0 file=0
  # The memory of the program itself (the last of the chain of processes
  # under the subshell), sampled while it runs.
  while kill -0 "$sub" 2>/dev/null; do
    pid=$sub
    while c=$(pgrep -P "$pid" 2>/dev/null | tail -1) && [ -n "$c" ]; do pid=$c; done
    if [ -r "/proc/$pid/status" ]; then
      local a f
      read -r a f < <(awk '/^RssAnon:/ {a = $2} /^RssFile:/ {f = $2} END {print a + 0, f + 0}' \
        "/proc/$pid/status" 2>/dev/null || echo 0 0)
      [ "${a:-0}" -gt "$anon" ] && anon=$a
      [ "${f:-0}" -gt "$file" ] && file=$f
    fi
    sleep 0.01
  done
  wait "$sub" || die "$tool failed at $n listings: $(cat "$work/err.txt" 2>/dev/null)"
  if [ "$tool" = renovo ] || [ "$tool" = base ]; then
    grep -q 'Your are now ready' "$work/out.txt" || die "$tool did not convert $n listings"
    cp "$work/run/dialbook.dbf" "$work/pair-$tool.dbf"
    cp "$work/run/dialbook.ndx" "$work/pair-$tool.ndx"
  fi
  echo "$(cat "$out") $anon $file"
}

# syscalls TOOL N: system calls of one run under strace.
syscalls() {
  local tool=$1 n=$2
  fresh "$n"
  if [ "$tool" = cp ]; then
    (cd "$work/run" && strace -c -f -o "$work/strace.txt" cp dialbook.dbf dialbook.ndx "$work/")
  elif [ "$tool" = cp+sync ]; then
    (cd "$work/run" && strace -c -f -o "$work/strace.txt" \
       sh -c 'cp dialbook.dbf dialbook.ndx "$1/" && sync "$1/dialbook.dbf" "$1/dialbook.ndx"' sh "$work")
  else
    (cd "$work/run" && printf c | strace -c -f -o "$work/strace.txt" "${cmd[$tool]}" >/dev/null 2>&1)
  fi
  # A 32-bit program gets a table of its own: the totals of all of them.
  awk '$NF == "total" {s += $(NF-2)} END {print s + 0}' "$work/strace.txt"
}

# records TOOL N: keeps the record area of TOOL's new table for the check.
records() {
  python3 - "$work/run/dialbook.dbf" "$work/records-$1" <<'EOF'
import struct, sys
b = open(sys.argv[1], 'rb').read()
n, h, r = struct.unpack('<IHH', b[4:12])
open(sys.argv[2], 'wb').write(b[h:h + n * r])
EOF
}

median() { tr ' ' '\n' | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "machine: $(nproc) cores, $(awk '/model name/ {sub(/.*: /, ""); print; exit}' /proc/cpuinfo), $(uname -sr)"
printf '%-9s %-8s %8s %7s %7s %12s %9s %9s %9s %10s\n' listings tool wall_s user_s sys_s listings/s peak_MB anon_MB file_MB calls/list
for n in "${sizes[@]}"; do
  "$gen" "$n" "$work/master-$n" "$seed" >/dev/null || die "generating $n listings failed"
  declare -A wall=()
  for tool in "${tools[@]}"; do
    [ "$tool" = xbase64 ] && [ "$n" -gt "$xb_max" ] && continue
    r=$runs
    [ "$tool" = xbase64 ] && [ "$n" -ge 1000000 ] && r=1
    ws=() us=() ss=() peak=0 anon=0 file=0
    for ((i = 0; i < r; i++)); do
      read -r w u s m a f < <(once "$tool" "$n")
      ws+=("$w"); us+=("$u"); ss+=("$s")
      [ "$m" -gt "$peak" ] && peak=$m
      [ "$a" -gt "$anon" ] && anon=$a
      [ "$f" -gt "$file" ] && file=$f
    done
    case $tool in cp | cp+sync) ;; *) records "$tool" ;; esac
    calls="n/a"
    if [ "$tool" != xbase64 ] || [ "$n" -le "$strace_xb_max" ]; then calls=$(syscalls "$tool" "$n"); fi
    w=$(echo "${ws[*]}" | median); u=$(echo "${us[*]}" | median); s=$(echo "${ss[*]}" | median)
    wall[$tool]=$w
    awk -v n="$n" -v t="$tool" -v w="$w" -v u="$u" -v s="$s" -v m="$peak" -v a="$anon" -v f="$file" -v c="$calls" 'BEGIN {
      printf "%-9d %-8s %8.2f %7.2f %7.2f %12.0f %9.1f %9.1f %9.1f %10s\n", n, t, w, u, s,
             (w > 0 ? n / w : 0), m / 1024, a / 1024, f / 1024, (c == "n/a" ? c : sprintf("%.3f", c / n)) }'
  done
  for tool in memory xbase64; do
    [ -f "$work/records-$tool" ] || continue
    cmp -s "$work/records-renovo" "$work/records-$tool" ||
      die "the new records of $tool differ from renovo's at $n listings"
  done
  same=""
  if [ -n "${BASE:-}" ]; then
    cmp -s "$work/pair-renovo.dbf" "$work/pair-base.dbf" && cmp -s "$work/pair-renovo.ndx" "$work/pair-base.ndx" ||
      die "renovo's new pair differs from the base build's at $n listings"
    same="; new pair byte-identical to the base build's"
  fi
  awk -v n="$n" -v r="${wall[renovo]}" -v m="${wall[memory]}" -v x="${wall[xbase64]:-}" \
      -v c="${wall[cp+sync]}" -v b="${wall[base]:-}" -v same="$same" 'BEGIN {
    printf "%-9d ratios: renovo / memory %.2fx, renovo / (cp+sync) %.2fx", n, (m > 0 ? r / m : 0), (c > 0 ? r / c : 0)
    if (x != "") printf ", xbase64 / renovo %.1fx", (r > 0 ? x / r : 0)
    if (b != "") printf ", base / renovo %.2fx", (r > 0 ? b / r : 0)
    printf "; new records identical%s\n", same }'
  rm -rf "$work/master-$n" "$work"/records-* "$work"/pair-* "$work/run"
done
