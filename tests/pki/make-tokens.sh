#!/usr/bin/env bash
# Makes, at test time, the time-stamp tokens and replies the time-stamp
# tests need beyond the test PKI: real tokens from `openssl ts -reply` made
# now (with and without nonce and certificates, ESS v1), crafted TSTInfo
# structures signed with `openssl cms -sign` (fractional and odd genTimes,
# negative or oversized numbers, a foreign imprint algorithm, a long policy;
# key-identifier signers, no certificates, wrong content types, signers
# without the right extendedKeyUsage or from another CA), a token with
# attribute certificates spliced in, and crafted TimeStampResp bodies.
# Keys, certificates and the TSA configuration come from the test PKI;
# nothing here is committed.
#
#   make-tokens.sh --pki PKI_DIR --out DIR
set -euo pipefail
export LC_ALL=C TZ=UTC

pki="" out=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --pki) pki=$2; shift ;;
        --out) out=$2; shift ;;
        *) echo "make-tokens.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
[[ -n "$pki" && -n "$out" ]] || { echo "usage: make-tokens.sh --pki DIR --out DIR" >&2; exit 2; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pki=$(cd "$pki" && pwd)
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
work=$(mktemp -d "${out%/}.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

certs="$pki/certs"
keys="$pki/keys"
fixture() { python3 "$here/tsfixture.py" "$@"; }

cp "$pki/tsa/data.txt" data.txt
hash=$(openssl dgst -sha256 -r data.txt | cut -c1-64)
echo "$hash" >data.sha256

# ---------------------------------------------------------------------------
# Real tokens, made now by the TSA of the test PKI. The configuration is
# copied so that its serial file lives here.
sed "s|^serial .*|serial = $work/serial|" "$pki/tsa/tsa.cnf" >tsa.cnf
echo 01 >serial
real() { # name section query-options...
    local name=$1 section=$2
    shift 2
    openssl ts -query -data data.txt "$@" -out "$name.tsq"
    openssl ts -reply -config tsa.cnf -section "$section" -queryfile "$name.tsq" -out "$name.tsr"
    openssl ts -reply -in "$name.tsr" -token_out -out "$name.token.der"
}
real real tsa_default -sha256 -cert
real nocerts tsa_default -sha256
real nononce tsa_default -sha256 -cert -no_nonce
real essv1 tsa_essv1 -sha256 -cert
real policy5 tsa_default -sha256 -cert -tspolicy 1.2.3.4.5
openssl ts -reply -in real.tsr -text >real.text
openssl pkcs7 -inform DER -in real.token.der -outform PEM -out real.token.pem
# A granted-with-modifications reply around a real token.
fixture wrap 1 nononce.token.der status1.tsr
# Two attribute certificates side by side in the certificate set.
fixture splice-attrcerts real.token.der "$certs/int.cert.der" attrcert.token.der

# ---------------------------------------------------------------------------
# Crafted TSTInfo structures (RFC 3161 §2.4.2), each signed by the TSA.
tstinfo() { # name [field=value ...]: the base TSTInfo with fields replaced
    local name=$1
    shift
    declare -A f=(
        [version]="INT:1"
        [policy]="OID:1.2.3.4.5"
        [alg]="OID:sha256"
        [serial]="INT:0x0A0B0C"
        [gentime]="GENTIME:20261217011500.5Z"
        [nonce]="INT:0x0102030405060708"
    )
    local kv
    for kv in "$@"; do f[${kv%%=*}]=${kv#*=}; done
    {
        echo "asn1 = SEQUENCE:tst"
        echo "[tst]"
        echo "version = ${f[version]}"
        echo "policy = ${f[policy]}"
        echo "imprint = SEQUENCE:imprint"
        echo "serial = ${f[serial]}"
        echo "gentime = ${f[gentime]}"
        [[ "${f[nonce]}" == none ]] || echo "nonce = ${f[nonce]}"
        echo "[imprint]"
        echo "alg = SEQUENCE:alg"
        echo "hash = FORMAT:HEX,OCTETSTRING:$hash"
        echo "[alg]"
        echo "oid = ${f[alg]}"
    } >"$name.genconf"
    openssl asn1parse -genconf "$name.genconf" -noout -out "$name.tst"
}
sign() { # tst out signer-cert signer-key [cms options...]
    local tst=$1 dest=$2 signer=$3 key=$4
    shift 4
    openssl cms -sign -binary -in "$tst" -signer "$signer" -inkey "$key" -md sha256 \
        -outform DER -out "$dest" "$@"
}
tsa_sign() { # tst out [cms options...]: the TSA with its chain, ESS v2, TSTInfo content
    local tst=$1 dest=$2
    shift 2
    sign "$tst" "$dest" "$certs/tsa.cert.pem" "$keys/tsa.key.pem" -nodetach \
        -econtent_type 1.2.840.113549.1.9.16.1.4 -certfile "$certs/tsa.chain.pem" "$@"
}

tstinfo base
tstinfo noz 'gentime=IMPLICIT:24U,UTF8:20261217011500.5'
tstinfo negnonce 'nonce=INT:-1234'
tstinfo negserial 'serial=INT:-1234'
# A 20-byte nonce drawn with its top bit set, as real TSAs send it: the
# content octets 9A 01 02 ... 13 read as a negative INTEGER.
tstinfo topbitnonce 'nonce=INT:-0x65FEFDFCFBFAF9F8F7F6F5F4F3F2F1F0EFEEEDED'
tstinfo md5 'alg=OID:md5'
tstinfo bigserial "serial=INT:0x01$(printf '%01024d' 0 | tr 0 A)"
# 135 characters (real TSAs use such policies) and 1035 (beyond any).
tstinfo widepolicy "policy=OID:1.2.3$(printf '.123456789%.0s' $(seq 13))"
tstinfo longpolicy "policy=OID:1.2.3$(printf '.123456789%.0s' $(seq 103))"
tstinfo nononce 'nonce=none'
for v in base noz negnonce negserial topbitnonce md5 bigserial widepolicy longpolicy nononce; do
    tsa_sign "$v.tst" "crafted-$v.der" -cades
done

tsa_sign base.tst signed-keyid.der -cades -keyid
sign base.tst signed-nocerts.der "$certs/tsa.cert.pem" "$keys/tsa.key.pem" -nodetach \
    -econtent_type 1.2.840.113549.1.9.16.1.4 -cades -nocerts
sign base.tst signed-certs-nosigner.der "$certs/tsa.cert.pem" "$keys/tsa.key.pem" -nodetach \
    -econtent_type 1.2.840.113549.1.9.16.1.4 -cades -nocerts -certfile "$certs/root.cert.pem"
sign base.tst signed-econtent-data.der "$certs/tsa.cert.pem" "$keys/tsa.key.pem" -nodetach \
    -certfile "$certs/tsa.chain.pem" -cades
sign base.tst signed-detached.der "$certs/tsa.cert.pem" "$keys/tsa.key.pem" \
    -econtent_type 1.2.840.113549.1.9.16.1.4 -certfile "$certs/tsa.chain.pem" -cades
tsa_sign base.tst signed-plain.der
for s in tsa-noeku tsa-noncritical; do
    sign base.tst "signed-${s#tsa-}.der" "$certs/$s.cert.pem" "$keys/tsa.key.pem" -nodetach \
        -econtent_type 1.2.840.113549.1.9.16.1.4 -certfile "$certs/tsa.chain.pem" -cades
done
# A signer whose subject is the empty name (its identity in the SAN).
printf '[req]\ndistinguished_name=dn\n[dn]\n' >empty.cnf
openssl req -x509 -config empty.cnf -key "$keys/tsa.key.pem" -subj / -days 3650 \
    -addext 'subjectAltName=critical,DNS:tsa.test' -addext 'extendedKeyUsage=critical,timeStamping' \
    -out emptysubject.cert.pem
sign base.tst signed-emptysubject.der emptysubject.cert.pem "$keys/tsa.key.pem" -nodetach \
    -econtent_type 1.2.840.113549.1.9.16.1.4 -cades
sign base.tst signed-otherca.der "$certs/tsa-otherca.cert.pem" "$keys/tsaother.key.pem" -nodetach \
    -econtent_type 1.2.840.113549.1.9.16.1.4 -certfile "$certs/tsa-otherca.chain.pem" -cades

# A ContentInfo that is not SignedData.
printf '%s\n' 'asn1 = SEQUENCE:ci' '[ci]' 't = OID:pkcs7-data' 'c = EXPLICIT:0,OCTETSTRING:abc' >ci.genconf
openssl asn1parse -genconf ci.genconf -noout -out contentinfo-data.der

# ---------------------------------------------------------------------------
# TimeStampResp bodies no real TSA sends (RFC 3161 §2.4.2).
response() { # name genconf-lines...
    local name=$1
    shift
    printf '%s\n' "$@" >"$name.genconf"
    openssl asn1parse -genconf "$name.genconf" -noout -out "$name.tsr"
}
response resp-rejection-text 'asn1 = SEQUENCE:resp' '[resp]' 'status = SEQUENCE:si' \
    '[si]' 'st = INT:2' 'text = SEQUENCE:txt' 'fail = FORMAT:BITLIST,BITSTRING:2,5' \
    '[txt]' 'a = UTF8:first reason' 'b = UTF8:second reason'
response resp-granted-data 'asn1 = SEQUENCE:resp' '[resp]' 'status = SEQUENCE:si' \
    'tok = SEQUENCE:ci' '[si]' 'st = INT:0' '[ci]' 't = OID:pkcs7-data' \
    'c = EXPLICIT:0,OCTETSTRING:abc'
response resp-granted-badcms 'asn1 = SEQUENCE:resp' '[resp]' 'status = SEQUENCE:si' \
    'tok = SEQUENCE:bad' '[si]' 'st = INT:0' '[bad]' 'x = INT:5'

# ---------------------------------------------------------------------------
# A real token with a second signer, the other CA's TSA, added by
# `openssl cms -resign`: RFC 3161 allows exactly one.
openssl cms -resign -binary -inform DER -in real.token.der -signer "$certs/tsa-otherca.cert.pem" \
    -inkey "$keys/tsaother.key.pem" -md sha256 -nodetach -outform DER -out two-signers.token.der

# Replace the previous set in one step, so readers never see half of it.
rm -f ./*.genconf ./*.cnf serial serial.old emptysubject.cert.pem
rm -rf "$out.old"
[[ ! -e "$out" ]] || mv "$out" "$out.old"
mv "$work" "$out"
trap - EXIT
rm -rf "$out.old"
