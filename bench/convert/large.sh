#!/usr/bin/env bash
# The large conversion: renovo on databases past 2 and 4 GiB, generated in a
# scratch folder and deleted afterwards.  For each size it prints the old
# and new table's length, renovo's wall, user and sys seconds and its peak
# resident memory, and it checks that the conversion succeeded, that the
# new table counts every listing and is as long as its header says, that
# `dbftool check` finds the new table and its index sound, every entry
# against its record.
#
#   bench/convert/large.sh            (or `make campaign-large`)
#
# Settings: SIZES="1000000 10000000" (10 M listings: about 4.2 GB old, 4.2 GB
# new, 9 GB of disk at the peak), BUILD=build/release, WORK=build/large
# (KEEP=1 keeps it), SEED=1994.  Needs /usr/bin/time.  Not part of
# `make test`: a conversion past 2 GiB writes gigabytes for real (its
# records cannot be holes of a sparse file), minutes of disk traffic.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
read -r -a sizes <<<"${SIZES:-1000000 10000000}"
seed=${SEED:-1994}
build=$(realpath -m "${BUILD:-$top/build/release}")
work=$(realpath -m "${WORK:-$top/build/large}")

die() { echo "large.sh: $*" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || die "/usr/bin/time is missing (tools/packages.txt)"
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null || die "configuring $build failed"
cmake --build "$build" --target renovo gen_listings dbftool -j 4 >/dev/null ||
  die "building renovo, gen_listings and dbftool in $build failed"
gen="$build/bench/convert/gen_listings"
renovo="$build/converter/renovo"
dbftool="$build/tool/dbftool"

mkdir -p "$work"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# The header's record count of a table.
count() { od -An -t u4 -j 4 -N 4 "$1" | tr -d ' '; }

printf '%-10s %10s %10s %8s %7s %7s %9s %9s %12s\n' listings old_MB new_MB wall_s user_s sys_s peak_MB anon_MB listings/s
for n in "${sizes[@]}"; do
  rm -rf "$work/run" && mkdir -p "$work/run"
  "$gen" "$n" "$work/run" "$seed" >/dev/null || die "generating $n listings failed"
  old=$(stat -c %s "$work/run/dialbook.dbf")
  (cd "$work/run" && printf c | /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" \
     "$renovo" >"$work/out.txt" 2>"$work/err.txt") &
  # The program's own memory (RssAnon: heap, stack, written pages), apart
  # from the pages of files it maps for reading, sampled while it runs.
  sub=$! anon=0
  while kill -0 "$sub" 2>/dev/null; do
    pid=$sub
    while c=$(pgrep -P "$pid" 2>/dev/null | tail -1) && [ -n "$c" ]; do pid=$c; done
    a=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ "${a:-0}" -gt "$anon" ] && anon=$a
    sleep 0.05
  done
  wait "$sub" || die "renovo failed at $n listings: $(cat "$work/err.txt")"
  grep -q 'Your are now ready' "$work/out.txt" || die "renovo did not convert $n listings"
  new=$(stat -c %s "$work/run/dialbook.dbf")
  [ "$(count "$work/run/dialbook.dbf")" = "$n" ] || die "the new table does not count $n listings"
  hdr=$(od -An -t u2 -j 8 -N 2 "$work/run/dialbook.dbf" | tr -d ' ')
  rec=$(od -An -t u2 -j 10 -N 2 "$work/run/dialbook.dbf" | tr -d ' ')
  [ "$new" -ge $((hdr + n * rec)) ] && [ "$new" -le $((hdr + n * rec + 1)) ] ||
    die "the new table is $new bytes, its header says $((hdr + n * rec))"
  (cd "$work/run" && "$dbftool" check --table dialbook.dbf dialbook.dbf dialbook.ndx >"$work/check.txt") ||
    die "dbftool check found damage after $n listings: $(head -5 "$work/check.txt")"
  read -r w u s m <"$work/time.txt"
  awk -v n="$n" -v o="$old" -v e="$new" -v w="$w" -v u="$u" -v s="$s" -v m="$m" -v a="$anon" 'BEGIN {
    printf "%-10d %10.0f %10.0f %8.1f %7.1f %7.1f %9.1f %9.1f %12.0f\n", n, o / 1e6, e / 1e6, w, u, s,
           m / 1024, a / 1024, (w > 0 ? n / w : 0) }'
done
