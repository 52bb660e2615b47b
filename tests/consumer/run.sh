#!/usr/bin/env bash
# Installs the build tree into a scratch prefix (a path with a space, twice,
# and once more through DESTDIR) and builds an application outside the tree
# against it, with CMake and with pkg-config.
#   run.sh BUILD_DIR CXX CXX_FLAGS LINKER_FLAGS
set -euo pipefail
build=$1 cxx=$2 cflags=$3 ldflags=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/zel prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -f "$prefix/lib/cmake/zel/zelConfig.cmake" ] || fail "no package config"
[ -f "$prefix/include/zel/Zelpwhash/Zelpwhash.h" ] || fail "no public header"
[ ! -e "$prefix/include/zel/Vqdigest/DigestUtil.h" ] || fail "a private header was installed"
for program in zel_demo zel_script zel_dump; do
  [ -x "$prefix/bin/$program" ] || fail "$program was not installed"
done

# DESTDIR: everything lands below it, nothing at the prefix itself.
DESTDIR="$work/dest" cmake --install "$build" --prefix "$work/elsewhere" >/dev/null
[ ! -e "$work/elsewhere" ] || fail "DESTDIR not honoured"
[ -f "$work/dest$work/elsewhere/lib/cmake/zel/zelConfig.cmake" ] || fail "nothing under DESTDIR"

expect="900150983cd24fb0d6963f7d28e17f72
9 lexemes"
configure() {
  cmake -S "$here/app" -B "$1" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "${@:2}"
}
configure "$work/app" >/dev/null
cmake --build "$work/app" >/dev/null
out=$("$work/app/app")
[ "$out" = "$expect" ] || fail "CMake consumer printed: $out"

# The engine from the installed tree, against the scratch cluster.
[ -n "${ZEL_PGPORT:-}" ] || fail "no scratch cluster: run the tests through scripts/test"
out=$(PGHOST=$ZEL_PGHOST PGPORT=$ZEL_PGPORT PGDATABASE=$ZEL_PGDATABASE PGUSER=$ZEL_PGADMIN \
  PGPASSWORD=${ZEL_PGPASSWORD:-} "$work/app/select1") || fail "the engine consumer failed: $out"
[ "$out" = "SELECT 1 gives 1" ] || fail "the engine consumer printed: $out"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
eval "set -- $(pkg-config --cflags --libs zel-Zelpwhash zel-Zellexer)"
"$cxx" -std=c++20 $cflags "$here/app/main.cpp" -o "$work/app-pc" "$@" $ldflags
out=$("$work/app-pc")
[ "$out" = "$expect" ] || fail "pkg-config consumer printed: $out"

# A private header of the installed tree does not compile.
printf '#include "Vqdigest/DigestUtil.h"\n' >"$work/private.cpp"
if "$cxx" -std=c++20 -fsyntax-only -I"$prefix/include/zel" "$work/private.cpp" 2>/dev/null; then
  fail "a private header compiled from the installed tree"
fi

# A version it is not, and a missing dependency, fail with CMake's messages.
if msg=$(configure "$work/v99" -DZEL_WANT_VERSION=99 2>&1); then fail "find_package(zel 99) passed"; fi
grep -q 'version' <<<"$msg" || fail "no version message: $msg"
if grep -q 'find_dependency(OpenSSL' "$prefix/lib/cmake/zel/zelConfig.cmake"; then
  if msg=$(configure "$work/nossl" -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON 2>&1); then
    fail "configured without OpenSSL"
  fi
  # CMake names the missing dependency; under a REQUIRED find_package it
  # says that the required OpenSSL was disabled.
  grep -Eq 'dependency OpenSSL could not be found|module OpenSSL called with REQUIRED' <<<"$msg" ||
    fail "no dependency message: $msg"
fi
echo "consumer: installed package builds and runs"
