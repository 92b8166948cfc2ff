#!/usr/bin/env bash
# Installs a built tree into temporary prefixes (--prefix, and DESTDIR with
# another prefix), then builds the example consumer against each through
# find_package and pkg-config (shared and static) and runs it on a real
# frame, and checks the installed command finds its own package.
#
#   test_install.sh BUILD_DIR SOURCE_DIR
# CONSUMER_CFLAGS are added to every consumer compile and link; CMAKE and CC
# name the tools.
set -euo pipefail

build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
cc=${CC:-cc}
cmake=${CMAKE:-cmake}
cflags=${CONSUMER_CFLAGS:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

# The one file under a prefix that matches a path pattern (libdir differs
# between layouts: lib, lib64, lib/<triplet>).
find_one() {
  local hit
  hit=$(find "$1" -path "$2" | head -n 1)
  [ -n "$hit" ] || fail "nothing like $2 under $1"
  echo "$hit"
}

check_tree() {
  local prefix=$1
  [ -x "$prefix/bin/qorim" ] || fail "$prefix/bin/qorim missing"
  [ -f "$prefix/include/qorim/qorim.h" ] || fail "header missing"
  [ -s "$prefix/share/qorim/plates.pkg" ] || fail "package missing"
  [ -d "$prefix/share/qorim/plate-font/solid" ] || fail "plate face missing"
  local so
  so=$(find_one "$prefix" '*/libqorim.so.0')
  [ -L "$(dirname "$so")/libqorim.so" ] || fail "no development link libqorim.so"
  find_one "$prefix" '*/libqorim.a' > /dev/null
  find_one "$prefix" '*/cmake/qorim/qorimConfig.cmake' > /dev/null
  find_one "$prefix" '*/pkgconfig/qorim.pc' > /dev/null
  if command -v readelf > /dev/null; then
    readelf -d "$so" | grep -q 'SONAME.*\[libqorim\.so\.0\]' || fail "soname is not libqorim.so.0"
  fi
}

# The package an installed command uses, as `qorim eval` names it.
patterns_used() {
  "$@" eval "$src/data/samples" 2> /dev/null | sed -n '1s/.*, patterns //p'
}

step "install with --prefix"
prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" > "$tmp/install.log"
check_tree "$prefix"

step "install with DESTDIR"
DESTDIR=$tmp/stage "$cmake" --install "$build" --prefix /opt/qorim > "$tmp/install-stage.log"
staged=$tmp/stage/opt/qorim
check_tree "$staged"

step "installed command finds its own package"
got=$(patterns_used "$prefix/bin/qorim")
[ "$got" = "$prefix/share/qorim/plates.pkg" ] || fail "--prefix tree used '$got'"
# The staged tree was installed for /opt/qorim but sits elsewhere.
got=$(patterns_used "$staged/bin/qorim")
[ "$got" = "$staged/share/qorim/plates.pkg" ] || fail "staged tree used '$got'"
cp "$prefix/share/qorim/plates.pkg" "$tmp/other.pkg"
got=$(QORIM_PATTERNS=$tmp/other.pkg patterns_used "$prefix/bin/qorim")
[ "$got" = "$tmp/other.pkg" ] || fail "QORIM_PATTERNS ignored: '$got'"

step "a frame to read"
# The engine saves the frame of a good reading as a 24-bit BMP named by it.
mkdir -p "$tmp/chars" "$tmp/lpr"
"$prefix/bin/qorim" read --save-samples "$tmp/chars" --save-lpr "$tmp/lpr" \
  "$src/data/samples/f00008.jpg" > /dev/null 2>&1 || true
frame=$(find "$tmp/lpr" -name 'photo_*.bmp' | head -n 1)
[ -n "$frame" ] || fail "qorim read saved no frame"
plate=$(basename "$frame" .bmp)
plate=${plate#photo_}
echo "frame $frame, plate $plate"

# Runs a consumer: a blank frame gives no result, the saved frame its plate
# within a few calls (each call takes the next grey-level division), and a
# missing package is refused.
run_consumer() {
  local exe=$1 pkg=$2 out
  out=$("$exe" "$pkg") || fail "$exe failed on a blank frame"
  grep -q '^package: ' <<< "$out" || fail "$exe printed no package status"
  grep -q '^results: 0$' <<< "$out" || fail "$exe read a plate in a blank frame"
  grep -q '^still plates: 0$' <<< "$out" || fail "$exe read a plate in a blank still"
  out=$("$exe" "$pkg" "$frame" 8) || fail "$exe failed on $frame"
  grep -q "^first plate: $plate\$" <<< "$out" || { echo "$out"; fail "$exe did not read $plate"; }
  grep -q "^still plate: $plate confidence " <<< "$out" || { echo "$out"; fail "$exe did not read $plate as a still"; }
  if "$exe" "$tmp/missing.pkg" > /dev/null 2>&1; then fail "$exe accepted a missing package"; fi
}

cp -r "$src/examples/consumer" "$tmp/consumer"

for tree in "$prefix" "$staged"; do
  pkg=$tree/share/qorim/plates.pkg
  libdir=$(dirname "$(find_one "$tree" '*/libqorim.so.0')")
  pcdir=$(dirname "$(find_one "$tree" '*/pkgconfig/qorim.pc')")

  step "find_package consumer against $tree"
  rm -rf "$tmp/cmake-build"
  "$cmake" -S "$tmp/consumer" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$tree" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $cflags" > "$tmp/cmake.log" || { cat "$tmp/cmake.log"; fail "configure"; }
  "$cmake" --build "$tmp/cmake-build" > "$tmp/cmake-build.log" || { cat "$tmp/cmake-build.log"; fail "build"; }
  LD_LIBRARY_PATH=$libdir run_consumer "$tmp/cmake-build/qorim_consumer" "$pkg"

  step "pkg-config consumers against $tree"
  make -s -C "$tmp/consumer" clean
  PKG_CONFIG_PATH=$pcdir make -s -C "$tmp/consumer" all static CC="$cc" \
    CFLAGS="-O2 -Wall -Wextra -Werror $cflags" || fail "pkg-config build"
  LD_LIBRARY_PATH=$libdir run_consumer "$tmp/consumer/qorim_consumer" "$pkg"
  if ldd "$tmp/consumer/qorim_consumer_static" | grep -q libqorim; then
    fail "the static consumer still loads libqorim.so"
  fi
  run_consumer "$tmp/consumer/qorim_consumer_static" "$pkg"
done

echo "install test passed"
