#!/usr/bin/env bash
# Time and peak memory of the example hosts against `openssl cms` on large
# documents, measured with /usr/bin/time -v. Not part of CI: run by hand
# after a build with the hosts (the examples are built by default).
#
#   bench/large_documents.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to ./build, RUNS (per row) to 3. Sizes are taken from
# TARN_BENCH_SIZES (MiB, default "1 50 200"). The inputs are generated in a
# temporary folder that is removed at exit. Each row prints the fastest of
# the runs and the largest peak resident set (the peak does not depend on
# the machine's load; the time does).
#
# Rows, all RSA-2048 with SHA-256 and a self-signed signer certificate:
#   sign-detached    tarn-sign --detached       openssl cms -sign
#   verify-detached  tarn-verify --content      openssl cms -verify -content
#   validate-detached tarn-validate --content   (no openssl row)
#   sign-embedded    tarn-sign                  openssl cms -sign -nodetach
#   verify-embedded  tarn-verify                openssl cms -verify
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
sizes=${TARN_BENCH_SIZES:-1 50 200}

host() {
    local found
    found=$(find "$build/examples" -type f -name "$1" -perm -u+x | head -n 1)
    [ -n "$found" ] || { echo "no $1 under $build/examples" >&2; exit 4; }
    echo "$found"
}
sign=$(host tarn-sign)
verify=$(host tarn-verify)
validate=$(host tarn-validate)
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (GNU time)" >&2; exit 4; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-bigdoc.XXXXXX")
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
    -subj "/CN=bench signer" -days 30 \
    -addext "keyUsage=critical,digitalSignature,nonRepudiation" >/dev/null 2>&1

# "h:mm:ss" or "m:ss.ss" as seconds.
seconds() { awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.3f", s }'; }

# measure LABEL TOOL COMMAND...: one row, fastest time and largest peak.
measure() {
    local label=$1 tool=$2
    shift 2
    local best="" peak=0 status=0
    for ((r = 0; r < runs; r++)); do
        status=0
        /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || status=$?
        local t kb
        t=$(grep 'Elapsed (wall clock)' "$work/time.txt" | sed 's/.*): //' | seconds)
        kb=$(grep 'Maximum resident set size' "$work/time.txt" | awk '{ print $NF }')
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$t
        fi
        [ "$kb" -gt "$peak" ] && peak=$kb
    done
    printf '| %4s MiB | %-17s | %-13s | %8s s | %7.1f MiB | %s |\n' "$size" "$label" "$tool" \
        "$best" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$status"
}

echo "runs per row: $runs (fastest time, largest peak); load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| input | row | program | time | peak RSS | exit |"
echo "|---|---|---|---|---|---|"
for size in $sizes; do
    doc="$work/doc.bin"
    head -c "$((size * 1024 * 1024))" /dev/urandom >"$doc"
    measure sign-detached tarn-sign \
        "$sign" --in "$doc" --cert "$work/cert.pem" --key "$work/key.pem" --detached \
        --out "$work/det.p7s"
    measure sign-detached openssl \
        openssl cms -sign -binary -md sha256 -in "$doc" -signer "$work/cert.pem" \
        -inkey "$work/key.pem" -outform DER -out "$work/det-ossl.p7s"
    measure verify-detached tarn-verify \
        "$verify" --in "$work/det.p7s" --content "$doc"
    measure verify-detached openssl \
        openssl cms -verify -binary -noverify -inform DER -in "$work/det-ossl.p7s" \
        -content "$doc" -out /dev/null
    measure validate-detached tarn-validate \
        "$validate" --in "$work/det.p7s" --content "$doc" --trust "$work/cert.pem"
    measure sign-embedded tarn-sign \
        "$sign" --in "$doc" --cert "$work/cert.pem" --key "$work/key.pem" --out "$work/emb.p7s"
    measure sign-embedded openssl \
        openssl cms -sign -binary -nodetach -md sha256 -in "$doc" -signer "$work/cert.pem" \
        -inkey "$work/key.pem" -outform DER -out "$work/emb-ossl.p7s"
    measure verify-embedded tarn-verify \
        "$verify" --in "$work/emb.p7s"
    measure verify-embedded openssl \
        openssl cms -verify -binary -noverify -inform DER -in "$work/emb-ossl.p7s" -out /dev/null
    rm -f "$doc" "$work"/*.p7s
done
