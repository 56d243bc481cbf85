#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, moves the prefix elsewhere
# (an install must not depend on where it was made), and builds the
# one-file hosts of package_host/ against it twice, as a C++ user would:
# through find_package(Tarn) and through the pkg-config files. Each build
# must run and print "hosted". No internal header (lower_snake, other than
# an export macro's) may be installed. The package answers version and
# component requests as package_probe/ asks them, and its targets raise a
# C++14 host to C++17. The README's first program, built from examples/
# against the install, signs, verifies and validates with the test PKI's
# leafQ.
#
#   install_test.sh BUILD_DIR WORK_DIR CXX PKI_DIR [COMPILER_FLAGS...]
#
# COMPILER_FLAGS reach every build (a sanitizer build's hosts need the
# sanitizer runtime of its libraries).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$1 work=$2 cxx=$3 pki=$4
shift 4
source_dir=$(cd "$here/../.." && pwd)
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

# find_package(Tarn ...) as a host asks it: version|components|outcome,
# where a refusal names its reason (the version found, or the name that is
# no library). The version is libvelcor's, compatible within its major
# version; capi.so is an engine module, not a library a host links.
velcor=$(find "$prefix/lib" -maxdepth 1 -name 'libvelcor.so.*.*' -printf '%f\n')
velcor=${velcor#libvelcor.so.}
IFS=. read -r major minor _ <<<"$velcor"
[[ -n $major && -n $minor ]] || fail "no versioned libvelcor.so installed"
probe_rows=(
    "$major|velcor tarnwin|found"
    "$major.$minor|velcor|found"
    "|brasko mirvan dostel pellam velcor tarnwin tarnpkcs11 fenrow|found"
    "$((major - 1))||version"
    "$((major + 1))||version"
    "$major.$((minor + 1))||version"
    "$major|velcor nosuch|library"
    "|Velcor|library"
    "|capi|library"
)
for row in "${probe_rows[@]}"; do
    IFS='|' read -r version components expect <<<"$row"
    label="find_package(Tarn $version COMPONENTS $components)"
    rm -rf "$work/probe"
    if cmake -S "$here/package_probe" -B "$work/probe" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_PREFIX_PATH="$prefix" "-DPROBE_VERSION=$version" \
        "-DPROBE_COMPONENTS=${components// /;}" >"$work/probe.log" 2>&1; then
        got=found
    elif grep -qF "version: $velcor" "$work/probe.log"; then
        got=version
    elif grep -q 'Tarn has no library' "$work/probe.log"; then
        got=library
    else
        got="refused without a reason"
    fi
    [[ $got == "$expect" ]] || { cat "$work/probe.log"; fail "$label: $got, not $expect"; }
    echo "$label: $got"
done

# find_package(Tarn) with nothing but CMAKE_PREFIX_PATH; the host asks for
# C++14 and gets C++17 through the targets.
cmake -S "$here/package_host" -B "$work/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="${flags[*]}" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "configuring through find_package(Tarn) failed"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "building through find_package(Tarn) failed"; }
expect_hosted "find_package(Tarn)" "$work/cmake/package_host"
expect_hosted "find_package(Tarn), one validation block" "$work/cmake/block_host"

# pkg-config with nothing but PKG_CONFIG_PATH; the run path is the user's
# business, given here as a user would. Each file carries its library's
# version; the JNI module, which nothing links, has none.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[[ ! -e "$prefix/lib/pkgconfig/tarn-fenrow.pc" ]] || fail "tarn-fenrow.pc installed"
for pc in "$prefix"/lib/pkgconfig/tarn-*.pc; do
    module=$(basename "$pc" .pc)
    library=$(find "$prefix/lib" -maxdepth 1 -name "lib${module#tarn-}.so.*.*" -printf '%f\n' | head -n 1)
    [[ $(pkg-config --modversion "$module") == "${library#lib${module#tarn-}.so.}" ]] ||
        fail "$module: version $(pkg-config --modversion "$module"), library $library"
done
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

# The README's first program, built from examples/ against the install, on
# leafQ's PKCS#12 with the root and the CRLs of Int and the root.
cmake -S "$source_dir/examples" -B "$work/examples" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="${flags[*]}" -DTARN_PREFIX="$prefix" >"$work/examples.log" 2>&1 ||
    { cat "$work/examples.log"; fail "configuring examples/ against the install failed"; }
cmake --build "$work/examples" --target first-program >>"$work/examples.log" 2>&1 ||
    { cat "$work/examples.log"; fail "building the first program failed"; }
password=$(sed -n '/"passwords"/,/}/ s/.*"leafQ\.p12\.chain": "\([^"]*\)".*/\1/p' "$pki/manifest.json")
[[ -n $password ]] || fail "the test PKI has no leafQ.p12.chain"
printf '%s\n' "$password" >"$work/password"
echo "a document to sign" >"$work/doc.txt"
status=0
out=$("$work/examples/first-program" "$work/doc.txt" "$pki/p12/leafQ.chain.p12" "$work/password" \
    "$pki/certs/root.cert.pem" "$pki/crl/int-now.crl.der" "$pki/crl/root-now.crl.der") || status=$?
(( status == 0 )) || { echo "$out"; fail "the first program exited with $status"; }
echo "$out"
grep -qx 'Verified: every check holds' <<<"$out" || fail "the first program did not verify"
grep -qx 'Validated: TOTAL-PASSED' <<<"$out" || fail "the first program did not pass"
[[ -s "$work/doc.txt.p7s" ]] || fail "the first program wrote no signature"
openssl cms -verify -binary -inform DER -in "$work/doc.txt.p7s" -CAfile "$pki/certs/root.cert.pem" \
    -purpose any -out /dev/null 2>"$work/cms.log" || { cat "$work/cms.log"; fail "openssl cms does not verify the signature"; }
# Without the CRLs the same signature is not passed.
out=$("$work/examples/first-program" "$work/doc.txt" "$pki/p12/leafQ.chain.p12" "$work/password" \
    "$pki/certs/root.cert.pem") && fail "the first program passed without CRLs"
grep -qx 'Validated: INDETERMINATE' <<<"$out" || { echo "$out"; fail "without CRLs: not INDETERMINATE"; }
echo "first program: TOTAL-PASSED with the CRLs, INDETERMINATE without"
