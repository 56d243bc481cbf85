#!/usr/bin/env bash
# velcor against BouncyCastle: CMS signing and verification of 1 KiB, in
# operations per second, for the four rows sign RSA-2048, sign ECDSA P-256,
# verify RSA-2048 and verify ECDSA P-256, and velcor's figure over
# BouncyCastle's for each. Run by hand; not part of CI.
#
#   bench/bc_compare.sh [--build BUILD_DIR] [--java JAVA] [--jars DIR]
#                       [--warm-up SECONDS] [--seconds SECONDS]
#
# BUILD_DIR is a build tree configured with -DTARN_BUILD_BENCH=ON (default:
# build/ beside bench/); cms_bench is built there first. BouncyCastle
# (bcprov, bcpkix, bcutil; Debian's 1.72 under /usr/share/java by default)
# runs with its own provider in one JVM, from BcCmsBench.java through the
# JDK's source launcher. Both sides: SHA-256, signed attributes, the signer
# certificate included, embedded 1 KiB of the same bytes, 2 s of warm-up
# then at least 5 s measured per row (--warm-up and --seconds change both
# sides). BouncyCastle signs with an RSA-2048
# and a P-256 key that openssl makes here in a temporary folder (removed at
# the end); velcor's rows are cms_bench's (VelcorSign*, VelcorVerify*),
# whose keys of the same types are made in process. Each side verifies a
# signature of its own making; BouncyCastle's are checked once by
# `openssl cms -verify` first. cms_bench's CMS_verify rows are printed as
# well, for scale. The ratios are by the wall clock, as the rows were
# measured before; the same ratios by the CPU time of the measuring thread
# follow, which a loaded machine disturbs less.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$here/../build" java=java jars=/usr/share/java warmup=2 seconds=5
while [[ $# -gt 0 ]]; do
    case "$1" in
        --build) build=$2; shift ;;
        --java) java=$2; shift ;;
        --jars) jars=$2; shift ;;
        --warm-up) warmup=$2; shift ;;
        --seconds) seconds=$2; shift ;;
        *) echo "bc_compare.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
classpath=""
for jar in bcprov bcpkix bcutil; do
    [[ -r "$jars/$jar.jar" ]] || { echo "bc_compare.sh: $jars/$jar.jar not found" >&2; exit 1; }
    classpath+="${classpath:+:}$jars/$jar.jar"
done

cmake --build "$build" --target cms_bench >/dev/null
cms_bench="$build/bench/cms_bench"
[[ -x "$cms_bench" ]] || { echo "bc_compare.sh: $cms_bench not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bc_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The keys and self-signed certificates of the BouncyCastle side.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/rsa.key.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:named_curve \
    -out "$work/ec.key.pem"
for k in rsa ec; do
    openssl req -new -x509 -key "$work/$k.key.pem" -sha256 -days 365 -subj "/CN=Bench $k" \
        -addext "keyUsage=critical,digitalSignature,nonRepudiation" \
        -out "$work/$k.cert.pem" 2>/dev/null
done

echo "BouncyCastle ($("$java" -version 2>&1 | head -1)):"
"$java" -cp "$classpath" -Dbench.warmup="$warmup" -Dbench.seconds="$seconds" \
    "$here/BcCmsBench.java" "$work" | tee "$work/bc.txt"
for k in rsa ec; do
    openssl cms -verify -noverify -binary -inform DER -in "$work/$k.bc.p7m" -out /dev/null \
        2>/dev/null || { echo "bc_compare.sh: BouncyCastle's $k signature does not verify" >&2; exit 1; }
done

echo "velcor (cms_bench):"
"$cms_bench" --benchmark_filter='^(VelcorSign|VelcorVerify|OpenSslVerify)(Rsa|Ec)$' \
    --benchmark_min_warmup_time="$warmup" --benchmark_min_time="$seconds" \
    --benchmark_out="$work/velcor.json" --benchmark_out_format=json >/dev/null

python3 - "$work/velcor.json" "$work/bc.txt" <<'PY'
import json
import sys

seconds = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
ours, ours_cpu = {}, {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type", "iteration") == "iteration":
        ours[b["name"]] = 1.0 / (b["real_time"] * seconds[b["time_unit"]])
        ours_cpu[b["name"]] = 1.0 / (b["cpu_time"] * seconds[b["time_unit"]])
theirs, theirs_cpu, compiling = {}, {}, []
for line in open(sys.argv[2]):
    fields = line.split()
    if fields[0] == "bc":
        theirs[fields[1]] = float(fields[2])
        theirs_cpu[fields[1]] = float(fields[3])
        if float(fields[4]) > 0:
            compiling.append("%s (%s ms)" % (fields[1], fields[4]))
rows = [
    ("sign RSA-2048", "VelcorSignRsa", "sign-RSA", None),
    ("sign ECDSA P-256", "VelcorSignEc", "sign-ECDSA", None),
    ("verify RSA-2048", "VelcorVerifyRsa", "verify-RSA", "OpenSslVerifyRsa"),
    ("verify ECDSA P-256", "VelcorVerifyEc", "verify-ECDSA", "OpenSslVerifyEc"),
]
print("%-20s %12s %14s %10s %14s" % ("row", "velcor op/s", "BouncyCastle", "ratio", "CMS_verify"))
for what, mine, peer, openssl in rows:
    extra = "%14.0f" % ours[openssl] if openssl else ""
    print("%-20s %12.0f %14.0f %10.2f %s" % (what, ours[mine], theirs[peer],
                                            ours[mine] / theirs[peer], extra))
print("by CPU time of the measuring thread:")
for what, mine, peer, openssl in rows:
    extra = "%14.0f" % ours_cpu[openssl] if openssl else ""
    print("%-20s %12.0f %14.0f %10.2f %s" % (what, ours_cpu[mine], theirs_cpu[peer],
                                            ours_cpu[mine] / theirs_cpu[peer], extra))
for what, mine, peer, _ in rows:
    print("ratio %-20s velcor / BouncyCastle: %.2f (by CPU time %.2f)"
          % (what, ours[mine] / theirs[peer], ours_cpu[mine] / theirs_cpu[peer]))
if compiling:
    print("note: the JIT still compiled during BouncyCastle's measured loop of "
          + ", ".join(compiling) + "; a longer --warm-up may raise those rows")
PY
