#!/usr/bin/env bash
# Makes, at test time, T-level signatures with two signature time stamps
# made at chosen times by the test PKI's TSA (`openssl ts -reply` under
# tests/peers/faked), for the order in which signature time stamps are
# tried. Nothing here is committed.
#
#   make-cades2.sh --pki PKI_DIR --out DIR
#
# Files in DIR (a signature by leafA over data.txt with its chain; T1 =
# 2024-03-01 10:00:00 and T2 = 2025-03-01 10:00:00 UTC):
#   t2-good.p7m        both time stamps over the signature value
#   t2-newest-bad.p7m  the newer (T2) stamps other data, the older is good
#   t2-both-bad.p7m    both stamp other data
#   lta.p7m            t2-good with a CRL and an OCSP response (both labels)
#                      in SignedData and an archive-time-stamp-v3 (index
#                      version 3) made at T3 = 2025-09-01 10:00:00 UTC
#   lta-later.p7m      lta.p7m with a CRL added after the archive time stamp
#   lta-detached.p7m   a detached SHA-256 signature over detached-content.txt
#                      under a SHA-512 archive time stamp (index version 3)
set -euo pipefail
export LC_ALL=C TZ=UTC
pki="" out=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --pki) pki=$2; shift ;;
        --out) out=$2; shift ;;
        *) echo "make-cades2.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
[[ -n "$pki" && -n "$out" ]] || { echo "usage: make-cades2.sh --pki DIR --out DIR" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
faked="$here/../peers/faked"
pki=$(cd "$pki" && pwd)
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
work=$(mktemp -d "${out%/}.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fx() { python3 "$here/atsfixture.py" "$@"; }
sed "s|^serial .*|serial = $work/serial|" "$pki/tsa/tsa.cnf" >tsa.cnf
echo 01 >serial
stamp() { # digest-hex time out
    openssl ts -query -digest "$1" -sha256 -cert -out stamp.tsq 2>/dev/null
    "$faked" "$2" openssl ts -reply -config tsa.cnf -section tsa_default -queryfile stamp.tsq \
        -out stamp.tsr 2>/dev/null
    openssl ts -reply -in stamp.tsr -token_out -out "$3" 2>/dev/null
}
cp "$pki/tsa/data.txt" data.txt
openssl cms -sign -cades -binary -nodetach -md sha256 -signer "$pki/certs/leafA.cert.pem" \
    -inkey "$pki/keys/leafA.key.pem" -certfile "$pki/certs/int.cert.pem" -in data.txt \
    -outform DER -out b.der
good=$(fx signature-hash sha256 b.der)
other=$(printf 'not the signature value' | openssl dgst -sha256 -r | cut -d' ' -f1)
t1="2024-03-01 10:00:00" t2="2025-03-01 10:00:00"
stamp "$good" "$t1" old-good.der
stamp "$good" "$t2" new-good.der
stamp "$other" "$t1" old-bad.der
stamp "$other" "$t2" new-bad.der
two() { # older newer out
    fx add-unsigned b.der 1.2.840.113549.1.9.16.2.14 "$1" one.der
    fx add-unsigned one.der 1.2.840.113549.1.9.16.2.14 "$2" "$3"
}
two old-good.der new-good.der t2-good.p7m
two old-good.der new-bad.der t2-newest-bad.p7m
two old-bad.der new-bad.der t2-both-bad.p7m

# The archive time stamp (atsfixture.py computes the index and the imprint).
fx add-crl t2-good.p7m "$pki/crl/int-b.crl.der" s1.der
fx add-ocsp s1.der "$pki/canned/ocsp-leafA-good.der" 16.2 s2.der
fx add-ocsp s2.der "$pki/canned/ocsp-leafA-good.der" 48.1.1 lt.der
fx index 3 sha256 lt.der idx.der
openssl ts -query -digest "$(fx imprint sha256 lt.der idx.der)" -sha256 -cert -out stamp.tsq 2>/dev/null
"$faked" "2025-09-01 10:00:00" openssl ts -reply -config tsa.cnf -section tsa_default \
    -queryfile stamp.tsq -out stamp.tsr 2>/dev/null
openssl ts -reply -in stamp.tsr -token_out -out plain-ats.der 2>/dev/null
fx add-unsigned plain-ats.der 0.4.0.19122.1.5 idx.der ats.der
fx add-unsigned lt.der 0.4.0.1733.2.4 ats.der lta.p7m
fx add-crl lta.p7m "$pki/crl/int-a.crl.der" lta-later.p7m

# Detached, two algorithms: the archive imprint hashes the content with
# SHA-512, the signer's digest is SHA-256.
cp data.txt detached-content.txt
openssl cms -sign -cades -binary -md sha256 -signer "$pki/certs/leafA.cert.pem" \
    -inkey "$pki/keys/leafA.key.pem" -certfile "$pki/certs/int.cert.pem" \
    -in detached-content.txt -outform DER -out detached.der
fx index 3 sha512 detached.der idx512.der
openssl ts -query -digest "$(fx imprint sha512 detached.der idx512.der detached-content.txt)" \
    -sha512 -cert -out stamp.tsq 2>/dev/null
"$faked" "2025-09-01 10:00:00" openssl ts -reply -config tsa.cnf -section tsa_default \
    -queryfile stamp.tsq -out stamp.tsr 2>/dev/null
openssl ts -reply -in stamp.tsr -token_out -out plain-ats512.der 2>/dev/null
fx add-unsigned plain-ats512.der 0.4.0.19122.1.5 idx512.der ats512.der
fx add-unsigned detached.der 0.4.0.1733.2.4 ats512.der lta-detached.p7m
cp "$pki/certs/root.cert.pem" root.pem


# Three signature time stamps T0 < T1 < T2 in the attribute order T1, T2,
# T0, the newest with the last byte of its signature flipped (an
# `openssl ts` token ends with its SignerInfo's signature).
#   t3-newest-flipped.p7m  the middle one (T1) is the one that verifies
#   lta-basic-ocsp.p7m     t2-good with one OCSP value, a bare
#                          BasicOCSPResponse under 48.1.1, and an
#                          archive-time-stamp-v3 (index version 3) at T3
#   lta-v1-sha384.p7m      lta.p7m's signature (lt.der) under an archive
#                          time stamp whose imprint is SHA-384 while its
#                          version-1 index takes the SHA-256 default
t0="2023-03-01 10:00:00"
stamp "$good" "$t0" oldest-good.der
size=$(stat -c %s new-good.der)
head -c $((size - 1)) new-good.der >new-flipped.der
last=$(tail -c 1 new-good.der | od -An -tu1 | tr -d ' ')
printf "\\$(printf '%03o' $((last ^ 1)))" >>new-flipped.der
cmp -s new-good.der new-flipped.der && { echo "make-cades2.sh: flip failed" >&2; exit 1; }
fx add-unsigned b.der 1.2.840.113549.1.9.16.2.14 old-good.der three1.der
fx add-unsigned three1.der 1.2.840.113549.1.9.16.2.14 new-flipped.der three2.der
fx add-unsigned three2.der 1.2.840.113549.1.9.16.2.14 oldest-good.der t3-newest-flipped.p7m

fx add-ocsp t2-good.p7m "$pki/canned/ocsp-leafA-good.der" 48.1.1 lt-basic.der
fx index 3 sha256 lt-basic.der idx-basic.der
openssl ts -query -digest "$(fx imprint sha256 lt-basic.der idx-basic.der)" -sha256 -cert \
    -out stamp.tsq 2>/dev/null
"$faked" "2025-09-01 10:00:00" openssl ts -reply -config tsa.cnf -section tsa_default \
    -queryfile stamp.tsq -out stamp.tsr 2>/dev/null
openssl ts -reply -in stamp.tsr -token_out -out plain-basic.der 2>/dev/null
fx add-unsigned plain-basic.der 0.4.0.19122.1.5 idx-basic.der ats-basic.der
fx add-unsigned lt-basic.der 0.4.0.1733.2.4 ats-basic.der lta-basic-ocsp.p7m

fx index 1 sha256 lt.der idx-v1.der
openssl ts -query -digest "$(fx imprint sha384 lt.der idx-v1.der)" -sha384 -cert \
    -out stamp.tsq 2>/dev/null
"$faked" "2025-09-01 10:00:00" openssl ts -reply -config tsa.cnf -section tsa_default \
    -queryfile stamp.tsq -out stamp.tsr 2>/dev/null
openssl ts -reply -in stamp.tsr -token_out -out plain-v1-sha384.der 2>/dev/null
openssl ts -reply -in stamp.tsr -text 2>/dev/null | grep -q 'Hash Algorithm: sha384' ||
    { echo "make-cades2.sh: no SHA-384 token" >&2; exit 1; }
fx add-unsigned plain-v1-sha384.der 0.4.0.1733.2.5 idx-v1.der ats-v1-sha384.der
fx add-unsigned lt.der 0.4.0.1733.2.4 ats-v1-sha384.der lta-v1-sha384.p7m
rm -f three1.der three2.der

# Archive order (t_s < t_a < 2025-01-01 < t_b < 2026-01-01 < now): the
# signature time stamp by tsa-until2025 at t_s, a first archive time stamp
# by tsa-until2026 at t_a, a second by the long-lived tsa at t_b. Only the
# second proves the first while its authority was valid, and only the
# first then proves the signature time stamp.
#   cascade-1.p7m   the signature time stamp and the first archive time stamp
#   cascade-2.p7m   cascade-1.p7m with the second archive time stamp
section() { # name role
    awk '/^\[ tsa_default \]/ { p = 1 } p && /^$/ { exit } p' tsa.cnf |
        sed "s|^\[ tsa_default \]|[ $1 ]|; s|^signer_cert .*|signer_cert = $pki/certs/$2.cert.pem|"
    echo
}
{ section tsa_until2025 tsa-until2025; section tsa_until2026 tsa-until2026; } >>tsa.cnf
stamp_by() { # section digest-hex time out
    openssl ts -query -digest "$2" -sha256 -cert -out stamp.tsq 2>/dev/null
    "$faked" "$3" openssl ts -reply -config tsa.cnf -section "$1" -queryfile stamp.tsq \
        -out stamp.tsr 2>/dev/null
    openssl ts -reply -in stamp.tsr -token_out -out "$4" 2>/dev/null
    [[ -s "$4" ]] || { echo "make-cades2.sh: no token from $1" >&2; exit 1; }
}
archive_by() { # section time in out
    fx index 3 sha256 "$3" idx-c.der
    stamp_by "$1" "$(fx imprint sha256 "$3" idx-c.der)" "$2" plain-c.der
    fx add-unsigned plain-c.der 0.4.0.19122.1.5 idx-c.der ats-c.der
    fx add-unsigned "$3" 0.4.0.1733.2.4 ats-c.der "$4"
}
stamp_by tsa_until2025 "$good" "2024-01-01 10:00:00" cascade-sts.der
fx add-unsigned b.der 1.2.840.113549.1.9.16.2.14 cascade-sts.der cascade-t.der
archive_by tsa_until2026 "2024-06-01 10:00:00" cascade-t.der cascade-1.p7m
archive_by tsa_default "2025-06-01 10:00:00" cascade-1.p7m cascade-2.p7m

# B-LT for offline verification: a signature time stamp made now and the
# revocation data current now (the CRLs of Int and the root, and leafA's
# OCSP response under both labels) in SignedData.
#   blt-t.p7m   the signature with that time stamp alone
#   blt.p7m     blt-t.p7m with the revocation data
stamp "$good" "$(date -u '+%Y-%m-%d %H:%M:%S')" now-good.der
fx add-unsigned b.der 1.2.840.113549.1.9.16.2.14 now-good.der blt-t.p7m
fx add-crl blt-t.p7m "$pki/crl/int-now.crl.der" blt2.der
fx add-crl blt2.der "$pki/crl/root-now.crl.der" blt3.der
fx add-ocsp blt3.der "$pki/canned/ocsp-leafA-good.der" 16.2 blt4.der
fx add-ocsp blt4.der "$pki/canned/ocsp-leafA-good.der" 48.1.1 blt.p7m
rm -f blt2.der blt3.der blt4.der idx-c.der plain-c.der ats-c.der

rm -f ./*.tsq ./*.tsr tsa.cnf serial serial.old one.der s1.der s2.der data.txt
rm -rf "$out.old"
[[ ! -e "$out" ]] || mv "$out" "$out.old"
mv "$work" "$out"
trap - EXIT
rm -rf "$out.old"
