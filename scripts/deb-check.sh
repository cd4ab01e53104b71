#!/usr/bin/env bash
# Installs the Debian package on a clean Debian system, as a user would:
# makes the package with cpack from a build tree, makes a minimal Debian
# system of this machine's release with debootstrap (kept for later runs),
# and there
#   - installs the package with `apt-get install ./remitex_*.deb`, which
#     brings its dependencies;
#   - runs `remitex --version` and `tablekit --version`, loads the packaged
#     sample into the packaged default layout with remitex (status 0) and
#     checks the tables with tablekit;
#   - with --example, installs a C compiler, make, pkg-config and cmake and
#     builds the packaged example (/usr/share/doc/remitex/examples) with
#     pkg-config and with find_package(TableKit), and runs both builds on
#     the loaded tables;
#   - removes the package again.
#
#   scripts/deb-check.sh [--build DIR] [--root DIR] [--mirror URL] [--example]
#
#   --build DIR   the build tree (default build/, built first)
#   --root DIR    where the Debian system lives (default build/deb-root)
#   --mirror URL  the Debian archive (default: the first of this machine's
#                 apt sources)
#
# Needs root, debootstrap (installed when missing) and the Debian archive.
# Not part of the test suite: the suite unpacks the package with dpkg -x
# (tests/install/install_test.sh deb).
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$(pwd)

build=build
chroot_dir=
mirror=
example=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift ;;
    --root) chroot_dir=$2; shift ;;
    --mirror) mirror=$2; shift ;;
    --example) example=1 ;;
    *) echo "usage: $0 [--build DIR] [--root DIR] [--mirror URL] [--example]" >&2; exit 1 ;;
  esac
  shift
done
[ -n "$chroot_dir" ] || chroot_dir=$build/deb-root
note() { echo "== $*"; }

if [ "$(id -u)" -ne 0 ]; then
  echo "deb-check.sh: needs root (chroot)" >&2
  exit 1
fi

"$root_dir/scripts/install-deps.sh"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -rf "$build/deb-check"
cpack --config "$build/CPackConfig.cmake" -B "$build/deb-check" >/dev/null
deb=$(ls "$build"/deb-check/remitex_*.deb)
note "made $deb"

if [ ! -x "$chroot_dir/usr/bin/apt-get" ]; then
  command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
  if [ -z "$mirror" ]; then
    mirror=$(grep -h -m1 -oP '^URIs:\s*\K\S+' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 || true)
    [ -n "$mirror" ] || mirror=$(grep -h -m1 -oP '^deb\s+(\[[^]]*\]\s+)?\K\S+' /etc/apt/sources.list 2>/dev/null | head -1 || true)
  fi
  [ -n "$mirror" ] || { echo "deb-check.sh: no Debian archive found in the apt sources: give --mirror" >&2; exit 1; }
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  note "debootstrap $suite into $chroot_dir"
  rm -rf "$chroot_dir"
  debootstrap --variant=minbase "$suite" "$chroot_dir" "$mirror" >"$build/deb-check/debootstrap.log" 2>&1 ||
    { tail -20 "$build/deb-check/debootstrap.log" >&2; exit 1; }
fi

mount -t proc proc "$chroot_dir/proc"
trap 'umount "$chroot_dir/proc"' EXIT
in_root() { chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive /bin/bash -euo pipefail -c "$1"; }

cp "$deb" "$chroot_dir/tmp/"
name=$(basename "$deb")
in_root "dpkg -s remitex >/dev/null 2>&1 && apt-get remove -y -qq -o Dpkg::Use-Pty=0 remitex >/dev/null; true"
note "apt-get install ./$name"
in_root "apt-get update -qq && apt-get install -y -qq -o Dpkg::Use-Pty=0 /tmp/$name 2>&1 | tail -3"

note "run the installed programs"
in_root '
  which remitex tablekit
  remitex --version
  tablekit --version
  ls /usr/lib/libtablekit.so* /usr/share/man/man1/remitex.1.gz /usr/share/man/man1/tablekit.1.gz
  ldconfig -p | grep libtablekit
  rm -rf /tmp/run && mkdir -p /tmp/run && cd /tmp/run
  tablekit create /usr/share/remitex/layouts/default.layout DATA >/dev/null
  printf "5010,4010,3051" >REMITEX.VER
  cp /usr/share/remitex/sample/REMITEX.DAT .
  status=0; remitex || status=$?
  echo "remitex status $status, REMITEX.OK: $(cat REMITEX.OK)"
  tail -5 REMITEX.LOG
  tablekit check DATA | tail -3
  [ "$status" -eq 0 ]'

if [ "$example" = 1 ]; then
  note "build the packaged example with pkg-config and with find_package(TableKit)"
  in_root "apt-get install -y -qq -o Dpkg::Use-Pty=0 --no-install-recommends gcc libc6-dev make pkg-config cmake >/dev/null"
  in_root '
    rm -rf /tmp/ex && cp -r /usr/share/doc/remitex/examples /tmp/ex && cd /tmp/ex
    make CFLAGS="-Wall -Wextra -Werror"
    cmake -S . -B build >/dev/null && cmake --build build >/dev/null
    cd /tmp/run
    /tmp/ex/claims >/tmp/claims-make.txt
    /tmp/ex/build/claims >/tmp/claims-cmake.txt
    cmp /tmp/claims-make.txt /tmp/claims-cmake.txt
    head -12 /tmp/claims-make.txt
    echo "... $(grep -c "^Claim" /tmp/claims-make.txt) claims"'
fi

note "apt-get remove remitex"
in_root 'apt-get remove -y -qq -o Dpkg::Use-Pty=0 remitex >/dev/null; ! ls /usr/lib/libtablekit.so* 2>/dev/null; ! ldconfig -p | grep -q libtablekit; echo removed'
