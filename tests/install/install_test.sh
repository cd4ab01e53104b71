#!/usr/bin/env bash
# The installation, as its users meet it.
#
#   install_test.sh example --source SRC --build BUILD --work DIR [--cflags FLAGS]
#     Installs BUILD into DIR/prefix (scripts/run-example.sh, which also builds
#     the installed example with find_package(TableKit), loads the installed
#     sample REMITEX.DAT with the installed remitex and tablekit, and runs the
#     example on it); checks the installed files, the SONAME and symbolic
#     links, that the shared library exports exactly the operations of the
#     installed tablekit.h, and both programs' --version; builds the example a
#     second time with pkg-config (its Makefile); compares what each build
#     prints with the claims, service lines and adjustments `tablekit dump
#     --follow` shows, on the loaded sample and again after giving a claim and
#     two service lines numbers of a million and more (LEVEL_6 keys in their
#     letter form); and installs once more with DESTDIR and prefix /usr.
#
#   install_test.sh deb --source SRC --build BUILD --work DIR
#     Makes the Debian package with cpack, checks its control data and
#     contents, unpacks it with dpkg -x and runs remitex and tablekit from it
#     on the sample it ships.
#
# FLAGS are compiler and linker flags for the example (the sanitizers of a
# sanitized build). Prints what failed and ends with 1 on the first failure.
set -euo pipefail

mode=${1:-}
shift || true
source_dir= build= work= cflags=
while [ $# -gt 0 ]; do
  case "$1" in
    --source) source_dir=$2; shift ;;
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    --cflags) cflags=$2; shift ;;
    *) echo "install_test.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$source_dir" ] || [ -z "$build" ] || [ -z "$work" ] || { [ "$mode" != example ] && [ "$mode" != deb ]; }; then
  echo "usage: install_test.sh example|deb --source SRC --build BUILD --work DIR [--cflags FLAGS]" >&2
  exit 2
fi
here=$source_dir/tests/install

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "-- $*"; }

# The operations tablekit.h declares (TK_EXPORT ... name(), over lines too).
declared_operations() {
  grep -Pzo '(?:^|\n)TK_EXPORT[^;(]*?\b\K[A-Za-z_][A-Za-z0-9_]*(?=\s*\()' "$1" | tr '\0' '\n' | sort -u
}

# Makes the default table set in DIR/DATA with the tablekit of BIN, the
# version list and the sample SAMPLE of SHARE as REMITEX.DAT, runs the remitex
# of BIN there: status 0, nothing on the console, REMITEX.OK written.
load_sample() {
  local bin=$1 share=$2 dir=$3 sample=$4
  mkdir -p "$dir"
  "$bin/tablekit" create "$share/remitex/layouts/default.layout" "$dir/DATA" >/dev/null
  printf '5010,4010,3051' >"$dir/REMITEX.VER"
  cp "$share/remitex/sample/$sample" "$dir/REMITEX.DAT"
  local status=0
  (cd "$dir" && "$bin/remitex" >console.out 2>console.err) || status=$?
  [ "$status" -eq 0 ] || fail "remitex in $dir ended with status $status: $(cat "$dir/REMITEX.LOG")"
  [ ! -s "$dir/console.out" ] && [ ! -s "$dir/console.err" ] || fail "remitex printed on its console"
  [ "$(cat "$dir/REMITEX.OK")" = OK ] || fail "no REMITEX.OK in $dir"
}

# The claims of DATA as tablekit shows them against what the example printed.
compare_claims() {
  local tablekit=$1 data=$2 printed=$3 name=$4
  "$tablekit" dump "$data" --follow --json >"$work/$name.json"
  python3 "$here/claim_lines.py" dump "$work/$name.json" >"$work/$name.expected"
  python3 "$here/claim_lines.py" example "$printed" >"$work/$name.got" || fail "unexpected output of the example"
  [ "$(grep -c '^claim' "$work/$name.expected")" -ge 3 ] || fail "$data holds fewer than 3 claims"
  diff -u "$work/$name.expected" "$work/$name.got" >"$work/$name.diff" ||
    fail "the example's claims differ from tablekit dump --follow ($name): $(cat "$work/$name.diff")"
  echo "   $(grep -c '^claim' "$work/$name.got") claims, $(grep -c '^line' "$work/$name.got") service lines," \
    "$(grep -c '^detail' "$work/$name.got") details, as tablekit dump --follow shows them"
}

example_test() {
  local prefix=$work/prefix
  local werror="-Wall -Wextra -Werror $cflags"

  step "install, build the example with find_package(TableKit), load the sample and run the example"
  "$source_dir/scripts/run-example.sh" --no-build --build "$build" --out "$work" --cflags "$werror" \
    >"$work/claims-cmake.out" 2>"$work/run-example.err" ||
    fail "scripts/run-example.sh: $(cat "$work/run-example.err")"

  step "installed files"
  local version
  version=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --modversion tablekit) || fail "pkg-config does not find tablekit"
  local major=${version%%.*}
  for file in bin/remitex bin/tablekit include/tablekit.h \
    "lib/libtablekit.so.$version" lib/libtablekit.a \
    lib/cmake/TableKit/TableKitConfig.cmake lib/cmake/TableKit/TableKitConfigVersion.cmake \
    lib/cmake/TableKit/TableKitTargets.cmake lib/pkgconfig/tablekit.pc \
    share/man/man1/remitex.1.gz share/man/man1/tablekit.1.gz \
    share/remitex/layouts/default.layout share/remitex/sample/REMITEX.DAT share/remitex/sample/REMITEX-5010.DAT \
    share/doc/remitex/README.md share/doc/remitex/tablekit.md \
    share/doc/remitex/examples/claims.c share/doc/remitex/examples/CMakeLists.txt share/doc/remitex/examples/Makefile; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
  done
  [ "$(readlink "$prefix/lib/libtablekit.so")" = "libtablekit.so.$major" ] || fail "libtablekit.so does not link to libtablekit.so.$major"
  [ "$(readlink "$prefix/lib/libtablekit.so.$major")" = "libtablekit.so.$version" ] ||
    fail "libtablekit.so.$major does not link to libtablekit.so.$version"
  local soname
  soname=$(objdump -p "$prefix/lib/libtablekit.so.$version" | awk '$1 == "SONAME" {print $2}')
  [ "$soname" = "libtablekit.so.$major" ] || fail "SONAME is '$soname', not libtablekit.so.$major"
  grep -qx "prefix=$prefix" "$prefix/lib/pkgconfig/tablekit.pc" || fail "tablekit.pc does not name the prefix $prefix"
  echo "   libtablekit.so.$version, SONAME $soname"

  step "the shared library and remitex export the operations of tablekit.h, and nothing else"
  declared_operations "$prefix/include/tablekit.h" >"$work/declared.txt"
  nm -D --defined-only "$prefix/lib/libtablekit.so.$version" | awk '{print $3}' | sort -u >"$work/exported.txt"
  [ "$(wc -l <"$work/declared.txt")" -gt 100 ] || fail "tablekit.h declares fewer than 100 operations"
  diff "$work/declared.txt" "$work/exported.txt" >"$work/exports.diff" ||
    fail "exported symbols differ from tablekit.h ('<' declared only, '>' exported only): $(head -20 "$work/exports.diff")"
  echo "   $(wc -l <"$work/exported.txt") symbols"
  nm -D --defined-only "$prefix/bin/remitex" | awk '{print $3}' | sort -u >"$work/exported-remitex.txt"
  diff "$work/declared.txt" "$work/exported-remitex.txt" >"$work/exports-remitex.diff" ||
    fail "remitex exports other symbols than tablekit.h declares: $(head -20 "$work/exports-remitex.diff")"
  echo "   remitex exports the same"

  step "--version"
  [ "$("$prefix/bin/remitex" --version)" = "remitex $version" ] || fail "remitex --version"
  [ "$("$prefix/bin/tablekit" --version)" = "tablekit $version" ] || fail "tablekit --version"
  echo "   remitex $version, tablekit $version"

  step "the manual pages name every command, option and exit status"
  local page help commands
  page=$(gzip -dc "$prefix/share/man/man1/tablekit.1.gz")
  help=$("$prefix/bin/tablekit" --help)
  commands=$(awk '/^commands:/ {on = 1; next} on && /^$/ {exit} on && /^  [a-z]/ {print $1}' <<<"$help")
  [ "$(wc -w <<<"$commands")" -ge 8 ] || fail "tablekit --help lists fewer than 8 commands"
  for command in $commands; do
    grep -q "^\.B $command " <<<"$page" || fail "tablekit.1 has no entry for $command"
    help=$("$prefix/bin/tablekit" "$command" --help)
    for option in $(sed -n 1p <<<"$help" | grep -o -- '--[a-z]*'); do
      grep -qF -- "\-\-${option#--}" <<<"$page" || fail "tablekit.1 does not name $command $option"
    done
  done
  for status in 0 1 2 3 4 5 6 7 8; do
    grep -qx "\.B $status" <<<"$page" || fail "tablekit.1 does not explain exit status $status"
  done
  page=$(gzip -dc "$prefix/share/man/man1/remitex.1.gz")
  # The statuses of the README's table of remitex's exit statuses.
  local statuses
  statuses=$(awk '/^Exit statuses:/ {on = 1; next} on && /^\| [0-9]+ \|/ {print $2} on && /^$/ && seen++ {exit}' \
    "$prefix/share/doc/remitex/README.md")
  [ "$(wc -w <<<"$statuses")" -ge 8 ] || fail "the README lists fewer than 8 exit statuses of remitex: $statuses"
  for status in $statuses; do
    grep -qx "\.B $status" <<<"$page" || fail "remitex.1 does not explain exit status $status"
  done
  grep -q '^\.B \\-\\-version' <<<"$page" || fail "remitex.1 does not name --version"

  step "build the example with pkg-config (its Makefile) and run it"
  cp -r "$prefix/share/doc/remitex/examples" "$work/example-make"
  local libdir
  libdir=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --variable=libdir tablekit)
  PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -s -C "$work/example-make" CFLAGS="$werror" \
    LDFLAGS="$cflags -Wl,-rpath,$libdir" >"$work/make.log" 2>&1 || fail "make: $(cat "$work/make.log")"
  local libraries
  for claims in "$work/example-build/claims" "$work/example-make/claims"; do
    libraries=$(ldd "$claims")
    grep -q "libtablekit.so.$major => $prefix/lib/libtablekit.so.$major" <<<"$libraries" ||
      fail "$claims does not use the installed library: $libraries"
  done
  (cd "$work/run" && "$work/example-make/claims") >"$work/claims-make.out" || fail "claims (pkg-config build) failed"
  cmp -s "$work/claims-cmake.out" "$work/claims-make.out" || fail "the two builds of the example print different things"

  step "the example's claims against tablekit dump --follow"
  compare_claims "$prefix/bin/tablekit" "$work/run/DATA" "$work/claims-cmake.out" sample

  step "the same on the 5010 sample (claims with adjustments of their own)"
  load_sample "$prefix/bin" "$prefix/share" "$work/run-5010" REMITEX-5010.DAT
  "$work/example-make/claims" "$work/run-5010/DATA" >"$work/claims-5010.out" || fail "claims on the 5010 sample failed"
  compare_claims "$prefix/bin/tablekit" "$work/run-5010/DATA" "$work/claims-5010.out" sample-5010

  step "parents numbered from a million on: LEVEL_6 keys in letter form"
  mkdir -p "$work/big"
  cp -r "$work/run/DATA" "$work/big/DATA"
  python3 "$here/renumber_levels.py" "$work/big/DATA" >/dev/null
  "$prefix/bin/tablekit" reindex "$work/big/DATA" >"$work/big/reindex.out" || fail "tablekit reindex: $(cat "$work/big/reindex.out")"
  "$prefix/bin/tablekit" check "$work/big/DATA" >"$work/big/check.out" || fail "tablekit check: $(cat "$work/big/check.out")"
  [ "$("$prefix/bin/tablekit" seek "$work/big/DATA/LEVEL_6" LEVEL_6 5A00001 | wc -l)" -gt 1 ] ||
    fail "no LEVEL_6 key 5A00001 for the details of service line 1000001"
  "$work/example-make/claims" "$work/big/DATA" >"$work/claims-big.out" || fail "claims on $work/big/DATA failed"
  grep -q "^  Service line 20099999 " "$work/claims-big.out" || fail "no service line 20099999"
  compare_claims "$prefix/bin/tablekit" "$work/big/DATA" "$work/claims-big.out" big

  step "DESTDIR install under /usr"
  DESTDIR=$work/stage cmake --install "$build" --prefix /usr >/dev/null
  [ "$(ls -A "$work/stage")" = usr ] || fail "DESTDIR install wrote outside DESTDIR/usr: $(ls -A "$work/stage")"
  (cd "$prefix" && find . | sort) >"$work/prefix.files"
  (cd "$work/stage/usr" && find . | sort) >"$work/stage.files"
  diff "$work/prefix.files" "$work/stage.files" >/dev/null || fail "DESTDIR install holds other files than --prefix"
  grep -qx "prefix=/usr" "$work/stage/usr/lib/pkgconfig/tablekit.pc" || fail "tablekit.pc of the DESTDIR install"
  echo "   $(wc -l <"$work/stage.files") files and directories, as with --prefix"
}

deb_test() {
  step "cpack"
  cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
  local debs=("$work"/pkg/remitex_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single remitex_*.deb: $(ls "$work/pkg")"
  local deb=${debs[0]}
  echo "   $(basename "$deb")"

  step "control data"
  [ "$(dpkg-deb -f "$deb" Package)" = remitex ] || fail "Package"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for package in libc6 libstdc++6; do
    [[ "$depends" == *"$package"* ]] || fail "Depends ($depends) lacks $package"
  done
  dpkg-deb -e "$deb" "$work/control"
  # ldconfig runs after the library is unpacked or removed: a trigger, or a
  # postinst and postrm, as the version of CPack makes it.
  grep -qs ldconfig "$work/control/triggers" "$work/control/postinst" ||
    fail "ldconfig does not run when the package is installed"
  grep -q "^libtablekit 1 remitex" "$work/control/shlibs" || fail "shlibs: $(cat "$work/control/shlibs")"
  echo "   Depends: $depends"

  step "contents"
  dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents.txt"
  for file in ./usr/bin/remitex ./usr/bin/tablekit ./usr/include/tablekit.h ./usr/lib/libtablekit.a \
    ./usr/lib/libtablekit.so.1 ./usr/lib/pkgconfig/tablekit.pc ./usr/lib/cmake/TableKit/TableKitConfig.cmake \
    ./usr/share/man/man1/remitex.1.gz ./usr/share/man/man1/tablekit.1.gz \
    ./usr/share/remitex/layouts/default.layout ./usr/share/remitex/sample/REMITEX.DAT \
    ./usr/share/doc/remitex/examples/claims.c; do
    grep -qx "$file" "$work/contents.txt" || fail "the package lacks $file"
  done

  step "unpack (dpkg -x) and run remitex and tablekit from it"
  dpkg -x "$deb" "$work/root"
  local usr=$work/root/usr
  [[ "$("$usr/bin/remitex" --version)" == "remitex "* ]] || fail "remitex --version"
  [[ "$("$usr/bin/tablekit" --version)" == "tablekit "* ]] || fail "tablekit --version"
  load_sample "$usr/bin" "$usr/share" "$work/run" REMITEX.DAT
  "$usr/bin/tablekit" check "$work/run/DATA" >"$work/check.out" || fail "tablekit check: $(cat "$work/check.out")"
  echo "   loaded the packaged sample: $("$usr/bin/tablekit" info "$work/run/DATA/LEVEL_4" | awk '/record count/ {print $3}') claims"
}

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
"${mode}_test"
echo "passed"
