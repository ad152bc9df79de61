#!/usr/bin/env bash
# run.sh - the library and the converter as their users get them.
#
#   tests/install/run.sh [BUILD_DIR]        (default build/pkg)
#
# Builds an optimised tree without the tests, installs it into a scratch
# prefix with `cmake --install`, builds the programmer's guide's example against that
# prefix twice (find_package(filelib) -> filelib::filelib, and
# `pkg-config --cflags --libs filelib`) and runs both, with the C++
# examples callers and csv (tests/cpp/examples.sh checks them); links a small C
# program the same two ways; formats the installed manual page with
# `man -l`; asks the installed renovo for --help and --version and the
# installed dbftool for --help and a check of the example's table, and loads
# the installed SQL extension into the sqlite3 shell over that table; then makes
# the Debian package with `cpack -G DEB`, installs it with
# `apt-get install ./filelib_*.deb`, and repeats the checks against the
# files it put under /usr.  A package that was not installed before is
# removed again at the end.  The Python module is built too: Debian's
# python3 imports it from the prefix (lib/python3.X/dist-packages) and from
# its own package python3-filelib (lib/python3/dist-packages), and runs the
# Python example there.
#
# The package step installs into the system, so this script must not run
# beside other tests; it needs root (or sudo) and reads nothing from stdin.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/pkg}
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

work=$(mktemp -d)
installed_here=0
cleanup() {
  if [ "$installed_here" = 1 ]; then
    echo "+ apt-get purge -y filelib python3-filelib"
    $SUDO apt-get purge -y -qq filelib python3-filelib </dev/null >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n=== install test: %s\n' "$*"; }
run() { echo "+ $*" >&2; "$@"; }
fail() { echo "install test FAILED: $*" >&2; exit 1; }

# The example's output: the three boards in key order with their records.
expected_boards=$'2 Acme Reno\n3 Kilroy Boise\n1 Night Owl Tulsa'

# Runs an example binary in a fresh directory and checks what it printed
# and the two files it made.
check_example() {
  local bin=$1 dir
  dir=$(mktemp -d "$work/run.XXXX")
  local out
  out=$(cd "$dir" && "$bin" | sed -e 's/  */ /g' -e 's/ $//')
  echo "$out"
  [ "$out" = "$expected_boards" ] || fail "$bin printed something else than the boards in key order"
  [ -f "$dir/boards.DBF" ] && [ -f "$dir/boards.NDX" ] || fail "$bin made no boards.DBF/boards.NDX"
}

# The header and the library from C: a C-only CMake project and cc with
# pkg-config, both linking without a C++ compiler driver.  $1 names the
# build; $2 is an extra CMake argument (the prefix), or empty.
check_c() {
  local name=$1 dir
  dir=$(mktemp -d "$work/c.XXXX")
  run cmake -S "$top/tests/install/c" -B "$work/c-$name" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" ${2:+"$2"} >/dev/null
  run cmake --build "$work/c-$name"
  (cd "$dir" && "$work/c-$name/from_c") || fail "the C program built by CMake failed"
  echo "+ cc tests/install/c/main.c \$(pkg-config --cflags --libs filelib) -o from_c"
  # shellcheck disable=SC2046
  cc -Wall -Wextra -Werror "$top/tests/install/c/main.c" $(pkg-config --cflags --libs filelib) \
    -o "$work/from_c-$name"
  rm -f "$dir"/*
  (cd "$dir" && "$work/from_c-$name") || fail "the C program built with pkg-config failed"
}

# Formats a manual page; groff's warnings count as failures.  $2 is the
# start of its NAME line.
check_man() {
  local page=$1 name=${2:-renovo - convert a Dialbook door} warnings
  run man -l "$page" >"$work/man.txt" 2>"$work/man.err" || fail "man -l $page failed"
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "man --warnings -l $page: $warnings"
  grep -q "$name" "$work/man.txt" || fail "$page has no NAME line"
  sed -n '1,12p' "$work/man.txt"
  echo "... ($(wc -l <"$work/man.txt") lines)"
}

# --help and --version answer on stdout without touching any file; any
# other argument is refused with the usage line and exit status 2.
check_renovo() {
  local bin=$1 dir rc
  dir=$(mktemp -d "$work/renovo.XXXX")
  (cd "$dir" && run "$bin" --help) | tee "$work/help.txt"
  grep -q '^usage: renovo \[--help | --version | --check\]$' "$work/help.txt" || fail "--help without usage line"
  (cd "$dir" && run "$bin" --version) | grep '^renovo 1\.' || fail "--version without version"
  rc=0
  (cd "$dir" && "$bin" --bogus </dev/null >"$work/out.txt" 2>"$work/err.txt") || rc=$?
  [ "$rc" = 2 ] || fail "renovo --bogus exited with $rc, not 2"
  [ ! -s "$work/out.txt" ] || fail "renovo --bogus wrote to stdout"
  grep -q '^usage: renovo' "$work/err.txt" || fail "renovo --bogus gave no usage line on stderr"
  [ -z "$(ls -A "$dir")" ] || fail "renovo --help/--version/--bogus touched files: $(ls -A "$dir")"
  echo "renovo --bogus: exit 2, $(cat "$work/err.txt")"
}

# Debian's Python imports filelib (with $2 as PYTHONPATH, or from its own
# folders when empty), from the folder $3, and runs the Python example in a
# fresh directory.
check_python() {
  local where=$1 dir
  dir=$(mktemp -d "$work/python.XXXX")
  (cd "$dir" && PYTHONPATH=${2:-} run /usr/bin/python3 -c "import filelib; print(filelib.__file__)") \
    | tee "$work/python.txt" || fail "python3 cannot import filelib ($where)"
  grep -q "^$3/filelib/__init__.py$" "$work/python.txt" || fail "filelib was imported from elsewhere than $3"
  (cd "$dir" && PYTHONPATH=${2:-} /usr/bin/python3 "$top/examples/callers.py") >"$work/callers.txt" \
    || fail "the Python example failed ($where)"
  head -1 "$work/callers.txt" | grep -q '^Kilroy: 311 calls since 1993$' || fail "the Python example printed something else"
  echo "python3 examples/callers.py ($where): $(head -1 "$work/callers.txt")"
}

step "build $build (optimised, without the tests, with the Python module and the SQL extension)"
run cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFILELIB_TESTS=OFF -DFILELIB_PYTHON_MODULE=ON \
  -DFILELIB_SQLITE_MODULE=ON >/dev/null
run cmake --build "$build" -j "$(nproc)"

prefix=$work/prefix
# dbftool answers --help and --version, and checks the table and index the
# example made (exit 0: clean).
check_dbftool() {
  local bin=$1 dir
  dir=$(mktemp -d "$work/dbftool.XXXX")
  run "$bin" --help | grep -q '^Usage: dbftool' || fail "dbftool --help without usage line"
  run "$bin" --version | grep -q '^dbftool 1\.' || fail "dbftool --version without version"
  (cd "$dir" && "$2" >/dev/null) || fail "the example failed in $dir"
  (cd "$dir" && run "$bin" check boards.DBF boards.NDX --table boards.DBF) || fail "dbftool check of the example's files"
}

# The SQL extension, loaded by the sqlite3 shell from where it was
# installed, reads the example's table through its index.
check_sqlite() {
  local module=$1 dir out
  dir=$(mktemp -d "$work/sqlite.XXXX")
  (cd "$dir" && "$2" >/dev/null) || fail "the example failed in $dir"
  out=$(cd "$dir" && run sqlite3 -batch -bail :memory: ".load ${module%.so}" \
    "CREATE VIRTUAL TABLE boards USING dbf('boards.DBF', 'boards.NDX')" \
    "SELECT group_concat(NAME || ' ' || CITY, ', ') FROM (SELECT * FROM boards WHERE NAME >= 'B' ORDER BY NAME)") \
    || fail "sqlite3 could not load $module"
  echo "$out"
  [ "$out" = "Kilroy Boise, Night Owl Tulsa" ] || fail "the SQL extension read '$out'"
}

step "cmake --install into the scratch prefix $prefix"
run cmake --install "$build" --prefix "$prefix"
for f in bin/renovo bin/dbftool include/filelib/filelib.h include/filelib/filelib.hpp lib/libfilelib.a lib/cmake/filelib/filelibConfig.cmake \
         lib/pkgconfig/filelib.pc lib/filelib_dbf.so share/man/man1/renovo.1.gz share/man/man1/dbftool.1.gz \
         share/doc/filelib/README.md share/doc/filelib/sysop.md share/doc/filelib/errors.md; do
  [ -f "$prefix/$f" ] || fail "cmake --install did not install $f"
done

step "the Python module from the scratch prefix"
python_minor=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
site=$prefix/lib/python$python_minor/dist-packages
check_python prefix "$site" "$site"

step "example, CMake: find_package(filelib) -> filelib::filelib"
run cmake -S "$top/examples" -B "$work/example-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
run cmake --build "$work/example-cmake"
check_example "$work/example-cmake/boards"
run bash "$top/tests/cpp/examples.sh" "$work/example-cmake/callers" "$work/example-cmake/csv"

step "example, pkg-config --cflags --libs filelib"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
echo "+ c++ examples/boards.cpp \$(pkg-config --cflags --libs filelib) -o boards"
echo "  pkg-config --cflags --libs filelib: $(pkg-config --cflags --libs filelib)"
# shellcheck disable=SC2046
c++ -Wall -Wextra -Werror "$top/examples/boards.cpp" $(pkg-config --cflags --libs filelib) \
  -o "$work/boards-pc"
check_example "$work/boards-pc"
# The C++ layer needs C++20, which the compiler is asked for.
for example in callers csv; do
  echo "+ c++ -std=c++20 examples/$example.cpp \$(pkg-config --cflags --libs filelib) -o $example"
  # shellcheck disable=SC2046
  c++ -std=c++20 -Wall -Wextra -Werror "$top/examples/$example.cpp" $(pkg-config --cflags --libs filelib) \
    -o "$work/$example-pc"
done
run bash "$top/tests/cpp/examples.sh" "$work/callers-pc" "$work/csv-pc"

step "a C program against the scratch prefix (CMake and pkg-config)"
check_c prefix -DCMAKE_PREFIX_PATH="$prefix"
unset PKG_CONFIG_PATH

step "man -l on the installed pages"
check_man "$prefix/share/man/man1/renovo.1.gz"
check_man "$prefix/share/man/man1/dbftool.1.gz" "dbftool - check, repair"

step "renovo --help from the scratch prefix"
check_renovo "$prefix/bin/renovo"

step "dbftool from the scratch prefix"
check_dbftool "$prefix/bin/dbftool" "$work/example-cmake/boards"

step "the SQL extension from the scratch prefix"
check_sqlite "$prefix/lib/filelib_dbf.so" "$work/example-cmake/boards"

step "cpack -G DEB"
rm -f "$build"/filelib_*.deb "$build"/python3-filelib_*.deb
(cd "$build" && run cpack -G DEB)
deb=$(cd "$build" && ls filelib_*.deb)
run dpkg-deb --info "$build/$deb"
depends=$(dpkg-deb --field "$build/$deb" Depends)
case "$depends" in *libc6*) ;; *) fail "the package declares no dependency on libc6: '$depends'" ;; esac
dpkg-deb --contents "$build/$deb" | grep -q './usr/share/man/man1/renovo.1.gz$' \
  || fail "the package holds no manual page"
dpkg-deb --contents "$build/$deb" >"$work/contents.txt"
grep -q './usr/bin/dbftool$' "$work/contents.txt" || fail "the package holds no dbftool"
pydeb=$(cd "$build" && ls python3-filelib_*.deb)
run dpkg-deb --info "$build/$pydeb"
case "$(dpkg-deb --field "$build/$pydeb" Depends)" in *python3-numpy*) ;; *) fail "python3-filelib does not depend on python3-numpy" ;; esac
dpkg-deb --contents "$build/$pydeb" | grep -q './usr/lib/python3/dist-packages/filelib/_filelib\.cpython-.*\.so$' \
  || fail "python3-filelib holds no extension module"
module_deb=$(sed -n 's|.* \./\(usr/lib/.*filelib_dbf\.so\)$|/\1|p' "$work/contents.txt")
[ -n "$module_deb" ] || fail "the package holds no SQL extension"

step "apt-get install ./$deb"
if ! dpkg-query -W -f='${Status}' filelib 2>/dev/null | grep -q 'install ok installed'; then
  installed_here=1
fi
(cd "$build" && run $SUDO apt-get install -y "./$deb" "./$pydeb" </dev/null)
dpkg-query -W -f='${Package} ${Version} ${Status}\n' filelib
[ -x /usr/bin/renovo ] || fail "no /usr/bin/renovo after the install"

step "example against the package: find_package without a prefix, pkg-config without a path"
run cmake -S "$top/examples" -B "$work/example-deb" >/dev/null
run cmake --build "$work/example-deb"
check_example "$work/example-deb/boards"
run bash "$top/tests/cpp/examples.sh" "$work/example-deb/callers" "$work/example-deb/csv"
echo "+ c++ examples/boards.cpp \$(pkg-config --cflags --libs filelib) -o boards"
# shellcheck disable=SC2046
c++ -Wall -Wextra -Werror "$top/examples/boards.cpp" $(pkg-config --cflags --libs filelib) \
  -o "$work/boards-deb-pc"
check_example "$work/boards-deb-pc"
check_c deb ""
check_python package "" /usr/lib/python3/dist-packages

step "man -l on the packaged page, renovo --help from the package"
page=/usr/share/man/man1/renovo.1.gz
if [ -f "$page" ]; then
  check_man "$page"
  run man -w renovo
else
  # Some minimal images tell dpkg to leave manual pages out.
  echo "dpkg left $page out (path-exclude in /etc/dpkg/dpkg.cfg.d); the page from the package:"
  dpkg-deb --fsys-tarfile "$build/$deb" | tar -xO ./usr/share/man/man1/renovo.1.gz >"$work/renovo.1.gz"
  check_man "$work/renovo.1.gz"
fi
dpkg-deb --fsys-tarfile "$build/$deb" | tar -xO ./usr/share/man/man1/dbftool.1.gz >"$work/dbftool.1.gz"
check_man "$work/dbftool.1.gz" "dbftool - check, repair"
check_renovo /usr/bin/renovo
check_dbftool /usr/bin/dbftool "$work/example-deb/boards"
check_sqlite "$module_deb" "$work/example-deb/boards"

step "passed"
