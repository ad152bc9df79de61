#!/usr/bin/env bash
# Demonstration: builds renovo and the database generator, makes a sample
# Dialbook 1.6.8 database of a few thousand listings in a scratch folder,
# and converts it there, as a sysop would in the door's directory.
#
#   bench/convert/demo.sh [BUILD_DIR] [LISTINGS] [FOLDER]
#
# Defaults: build/demo, 5000 listings, sample/ at the top of the tree.  The
# build leaves the tests out, so it needs only a compiler and CMake.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/demo}
listings=${2:-5000}
folder=${3:-$top/sample}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFILELIB_TESTS=OFF >/dev/null
cmake --build "$build" --target renovo gen_listings -j "$(nproc)"

rm -rf "$folder"
"$build/bench/convert/gen_listings" "$listings" "$folder"
cd "$folder"
echo "--- before:"; ls -l
echo "--- renovo (answering C at the prompt):"
printf 'C' | "$build/converter/renovo"
echo "--- after:"; ls -l
echo "--- the renovo that converted it: $build/converter/renovo (docs/sysop.md says how to run it in a door's directory)"
