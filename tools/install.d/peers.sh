#!/usr/bin/env bash
# Installs the peer programs that the interoperability tests (tests/interop)
# use as black-box oracles, on Debian 12 amd64, as root, without stdin:
#  - python3-dbfread, python3-dbf and Perl XBase (libdbd-xbase-perl);
#  - the i386 build of xbase64 3.1.2 (its amd64 build misreads 32-bit
#    numbers on a 64-bit host), the i686 cross compiler to build the small
#    oracle programs against it, and the i386 development and utility
#    packages unpacked (not installed) under $XB_ROOT, which gives the i386
#    headers, the link library and checkndx.
# Safe to run again: does nothing when everything is present.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

XB_ROOT="${XBASE64_I386_ROOT:-/opt/xbase64-i386}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

updated=0
apt_update() {
  if [ "$updated" -eq 0 ]; then
    $SUDO apt-get update -qq </dev/null
    updated=1
  fi
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "peers: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
  apt_update
fi

wanted=(python3-dbfread python3-dbf libdbd-xbase-perl libxbase64-1:i386
        g++-i686-linux-gnu)
missing=()
for pkg in "${wanted[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "peers: installing ${missing[*]}"
  apt_update
  $SUDO apt-get install -y -qq "${missing[@]}" </dev/null
fi

# The i386 headers and utilities: downloaded and unpacked into XB_ROOT.
# The unpacked version must match the installed runtime library.
runtime_version="$(dpkg-query -W -f='${Version}' libxbase64-1:i386)"
stamp="$XB_ROOT/.version"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$runtime_version" ] \
   || [ ! -x "$XB_ROOT/usr/bin/checkndx" ]; then
  echo "peers: unpacking libxbase64-dev:i386 and libxbase64-bin:i386 into $XB_ROOT"
  apt_update
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get download -qq -o APT::Sandbox::User=root \
      "libxbase64-dev:i386=$runtime_version" "libxbase64-bin:i386=$runtime_version" </dev/null)
  $SUDO rm -rf "$XB_ROOT"
  $SUDO mkdir -p "$XB_ROOT"
  for deb in "$work"/*.deb; do
    $SUDO dpkg-deb -x "$deb" "$XB_ROOT"
  done
  # The development package's link library is a symbolic link to the
  # installed runtime; make it point at the runtime wherever it is.
  for lib in "$XB_ROOT"/usr/lib/i386-linux-gnu/libxbase64.so; do
    [ -L "$lib" ] || continue
    target="$(readlink "$lib")"
    case "$target" in /*) ;; *) target="/usr/lib/i386-linux-gnu/$target" ;; esac
    $SUDO ln -sf "$target" "$lib"
  done
  echo "$runtime_version" | $SUDO tee "$stamp" >/dev/null
fi
