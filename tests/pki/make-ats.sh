#!/usr/bin/env bash
# Makes, at test time, signatures that carry archive time stamps with every
# version of the ats-hash-index, from the test PKI: a signature by leafA
# with its chain, a CRL and an OCSP response under both labels
# (1.3.6.1.5.5.7.16.2 and 48.1.1) in SignedData.crls and a signature time
# stamp, then one archive-time-stamp-v3 whose TSA signer carries an index
# of version 1, 2 or 3 (atsfixture.py computes index and imprint; the
# tokens come from `openssl ts -reply` with the test PKI's TSA). Nothing
# here is committed.
#
#   make-ats.sh --pki PKI_DIR --out DIR
#
# Files in DIR:
#   lta-v1.p7m, lta-v2.p7m, lta-v3.p7m   one archive time stamp each
#   lta-v3-later.p7m                      lta-v3 with a CRL added after it
#   lta-v3-sha512.p7m                     a SHA-512 version-3 archive time stamp
#   lta-detached.p7m, detached-content.txt a detached SHA-256 signature under a
#                                         SHA-512 version-3 archive time stamp
#   ats-vN.token.der, imprint-vN.hex      each token and the digest it stamped
#   tsa-root.pem, tsa-untrusted.pem       to verify the tokens with openssl ts
set -euo pipefail
export LC_ALL=C TZ=UTC

pki="" out=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --pki) pki=$2; shift ;;
        --out) out=$2; shift ;;
        *) echo "make-ats.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
[[ -n "$pki" && -n "$out" ]] || { echo "usage: make-ats.sh --pki DIR --out DIR" >&2; exit 2; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pki=$(cd "$pki" && pwd)
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
work=$(mktemp -d "${out%/}.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

certs="$pki/certs"
keys="$pki/keys"
fx() { python3 "$here/atsfixture.py" "$@"; }

sed "s|^serial .*|serial = $work/serial|" "$pki/tsa/tsa.cnf" >tsa.cnf
echo 01 >serial
stamp() { # digest-hex algorithm out
    openssl ts -query -digest "$1" "-$2" -cert -out stamp.tsq 2>/dev/null
    openssl ts -reply -config tsa.cnf -section tsa_default -queryfile stamp.tsq -out stamp.tsr 2>/dev/null
    openssl ts -reply -in stamp.tsr -token_out -out "$3" 2>/dev/null
}
declare -A index_oid=([1]=0.4.0.1733.2.5 [2]=0.4.0.19122.1.4 [3]=0.4.0.19122.1.5)

cp "$pki/tsa/data.txt" data.txt
openssl cms -sign -binary -nodetach -md sha256 -signer "$certs/leafA.cert.pem" \
    -inkey "$keys/leafA.key.pem" -certfile "$certs/int.cert.pem" -in data.txt \
    -outform DER -out b.der
fx add-crl b.der "$pki/crl/int-b.crl.der" s1.der
fx add-ocsp s1.der "$pki/canned/ocsp-leafA-good.der" 16.2 s2.der
fx add-ocsp s2.der "$pki/canned/ocsp-leafA-good.der" 48.1.1 s3.der
stamp "$(fx signature-hash sha256 s3.der)" sha256 sts.der
fx add-unsigned s3.der 1.2.840.113549.1.9.16.2.14 sts.der lt.der

archive() { # version algorithm out-name [signature [detached content]]
    local v=$1 alg=$2 name=$3 sig=${4:-lt.der}
    fx index "$v" "$alg" "$sig" "idx-$name.der"
    fx imprint "$alg" "$sig" "idx-$name.der" ${5:+"$5"} >"imprint-$name.hex"
    stamp "$(cat "imprint-$name.hex")" "$alg" "plain-$name.der"
    fx add-unsigned "plain-$name.der" "${index_oid[$v]}" "idx-$name.der" "ats-$name.token.der"
    fx add-unsigned "$sig" 0.4.0.1733.2.4 "ats-$name.token.der" "lta-$name.p7m"
}
archive 1 sha256 v1
archive 2 sha256 v2
archive 3 sha256 v3
archive 3 sha512 v3-sha512
fx add-crl lta-v3.p7m "$pki/crl/int-a.crl.der" lta-v3-later.p7m
# Detached, two algorithms: a SHA-256 signer under a SHA-512 archive time
# stamp, whose input hashes the content with SHA-512.
cp data.txt detached-content.txt
openssl cms -sign -binary -md sha256 -signer "$certs/leafA.cert.pem" -inkey "$keys/leafA.key.pem" \
    -certfile "$certs/int.cert.pem" -in detached-content.txt -outform DER -out detached.der
archive 3 sha512 detached detached.der detached-content.txt
cp "$certs/root.cert.pem" tsa-root.pem
cp "$certs/int.cert.pem" tsa-untrusted.pem

# Every token still verifies over the digest it was made for, with the
# index in its unsigned attributes.
for name in v1 v2 v3 v3-sha512 detached; do
    openssl ts -verify -digest "$(cat "imprint-$name.hex")" -in "ats-$name.token.der" -token_in \
        -CAfile tsa-root.pem -untrusted tsa-untrusted.pem >/dev/null 2>&1 ||
        { echo "make-ats.sh: token $name does not verify" >&2; exit 1; }
done

rm -f ./*.tsq ./*.tsr tsa.cnf serial serial.old s1.der s2.der data.txt
rm -rf "$out.old"
[[ ! -e "$out" ]] || mv "$out" "$out.old"
mv "$work" "$out"
trap - EXIT
rm -rf "$out.old"
