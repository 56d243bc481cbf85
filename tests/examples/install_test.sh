#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, moves the prefix elsewhere
# (an install must not depend on where it was made), and builds the
# one-file hosts of package_host/ against it twice, as a C++ user would:
# through find_package(Tarn) and through the pkg-config files. Each build
# must run and print "hosted". No internal header (lower_snake, other than
# an export macro's) may be installed.
#
#   install_test.sh BUILD_DIR WORK_DIR CXX [COMPILER_FLAGS...]
#
# COMPILER_FLAGS reach both builds (a sanitizer build's hosts need the
# sanitizer runtime of its libraries).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$1 work=$2 cxx=$3
shift 3
flags=("$@")

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix="$work/prefix"

fail() { echo "install_test: $*" >&2; exit 1; }

internal=$(find "$prefix/include" -name '*_*.h' ! -name '*_export.h' -printf '%P\n' | sort)
[[ -z $internal ]] || fail "internal headers installed: $internal"
expect_hosted() {  # label program
    local out
    out=$("$2") || fail "$1: the host exited with $?"
    [[ $out == hosted ]] || fail "$1: the host printed '$out'"
    echo "$1: hosted"
}

# find_package(Tarn) with nothing but CMAKE_PREFIX_PATH.
cmake -S "$here/package_host" -B "$work/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="${flags[*]}" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "configuring through find_package(Tarn) failed"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "building through find_package(Tarn) failed"; }
expect_hosted "find_package(Tarn)" "$work/cmake/package_host"
expect_hosted "find_package(Tarn), one validation block" "$work/cmake/block_host"

# pkg-config with nothing but PKG_CONFIG_PATH; the run path is the user's
# business, given here as a user would.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
modules=(tarn-velcor tarn-tarnwin)
read -r -a pc_flags < <(pkg-config --cflags --libs "${modules[@]}") ||
    fail "pkg-config does not know ${modules[*]}"
libdir=$(pkg-config --variable=libdir tarn-brasko)
"$cxx" -std=c++17 "${flags[@]}" "$here/package_host/main.cpp" -o "$work/pc_host" \
    "${pc_flags[@]}" "-Wl,-rpath,$libdir" || fail "building through pkg-config failed"
expect_hosted "pkg-config" "$work/pc_host"
"$cxx" -std=c++17 "${flags[@]}" "$here/package_host/block_host.cpp" -o "$work/pc_block_host" \
    "${pc_flags[@]}" "-Wl,-rpath,$libdir" || fail "building the block host through pkg-config failed"
expect_hosted "pkg-config, one validation block" "$work/pc_block_host"
