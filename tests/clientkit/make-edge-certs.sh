#!/usr/bin/env bash
# Makes, at test time, the certificates, keys and PKCS#12 files the client
# classes' tests need beyond the test PKI: UTF-8, BMPString and empty names,
# chosen extensions, a long serial, EC, RSASSA-PSS and Ed25519 signatures,
# validity periods in 1950, 2017-2019 and 2040, an unknown signature
# algorithm, single keyUsage features, kindel IDs, a certificate on an
# RSA-PSS key, and PKCS#12 files without certificate, without MAC, with a
# DSA or Ed25519 key or a non-ASCII password. Keys and the issuing CA come from the test
# PKI; nothing here is committed.
#
#   make-edge-certs.sh --pki PKI_DIR --out DIR
set -euo pipefail
export LC_ALL=C.UTF-8 TZ=UTC

pki="" out=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --pki) pki=$2; shift ;;
        --out) out=$2; shift ;;
        *) echo "make-edge-certs.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
[[ -n "$pki" && -n "$out" ]] || { echo "usage: make-edge-certs.sh --pki DIR --out DIR" >&2; exit 2; }

pki=$(cd "$pki" && pwd)
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
keys="$pki/keys"
certs="$pki/certs"
work=$(mktemp -d "${out%/}.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# req -x509 without an extensions section writes a version 1 certificate.
printf '[req]\ndistinguished_name=dn\nstring_mask=utf8only\n[dn]\n' > utf8.cnf
# "default" lets the encoder pick the smallest string type: Cyrillic and
# CJK text becomes a BMPString.
printf '[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n' > bmp.cnf
selfsigned() {  # name key subject [extra req options...]
    local name=$1 key=$2 subject=$3; shift 3
    openssl req -x509 -config utf8.cnf -utf8 -key "$key" -subj "$subject" -days 3650 \
        -out "$name.cert.pem" "$@"
    openssl x509 -in "$name.cert.pem" -outform DER -out "$name.cert.der"
}

selfsigned names "$keys/leafA.key.pem" \
    '/C=NL/O=Example/OU=A/OU=B/L=Zürich/CN=Test User/serialNumber=Tarn - 1234567/emailAddress=a@b.c/pseudonym=P/title=T'
# A value with a comma (quoted in the display form), two OUs, a Tarn serial
# number, a non-ASCII common name and a pseudonym.
selfsigned names-quoted "$keys/leafA.key.pem" \
    '/C=CZ/O=Firma, a.s./OU=a/OU=b/serialNumber=Tarn - 12345678/CN=Žluť kůň/pseudonym=P'
openssl req -x509 -config bmp.cnf -utf8 -key "$keys/leafA.key.pem" -days 3650 \
    -subj '/C=RU/L=Москва/O=東京/CN=Test BMP/serialNumber=A1234' -out names-bmp.cert.pem
# serialNumber values without the whole prefix "Tarn - ".
n=0
for value in 1234567 A1234 'Tarn 99' 'Tarn -1'; do
    n=$((n + 1))
    selfsigned "serial-$n" "$keys/leafA.key.pem" "/CN=S/serialNumber=$value"
done
selfsigned empty-subject "$keys/leafA.key.pem" / -addext 'subjectAltName=critical,DNS:x.test'
selfsigned extensions "$keys/leafA.key.pem" '/CN=Extensions' -set_serial 255 \
    -addext 'subjectKeyIdentifier=hash' -addext 'authorityKeyIdentifier=keyid' \
    -addext 'keyUsage=digitalSignature,nonRepudiation,decipherOnly' \
    -addext 'extendedKeyUsage=serverAuth,clientAuth' \
    -addext 'certificatePolicies=1.2.3.4,1.3.6.1.4.1.61094.9.1' \
    -addext 'authorityInfoAccess=caIssuers;URI:http://ca.test/ca.cer,OCSP;URI:http://a.test,OCSP;URI:http://b.test'
selfsigned long-serial "$keys/leafA.key.pem" '/CN=Long serial' \
    -set_serial 0x7f0102030405060708090a0b0c0d0e0f10111213
selfsigned ec "$keys/leafEC.key.pem" '/CN=EC P-256'
selfsigned pss "$keys/leafA.key.pem" '/CN=RSASSA-PSS' -sha256 -sigopt rsa_padding_mode:pss
openssl genpkey -algorithm ed25519 -out ed25519.key.pem
openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -out rsa-pss.key.pem 2>/dev/null
selfsigned ed25519 ed25519.key.pem '/CN=Ed25519'
selfsigned rsa-pss-key rsa-pss.key.pem '/CN=RSA-PSS key'
# One keyUsage feature each: two bits of the first byte, the one bit of the
# second byte alone, and a version 3 certificate without keyUsage.
selfsigned ku-sign "$keys/leafA.key.pem" '/CN=KU sign' \
    -addext 'keyUsage=digitalSignature,nonRepudiation'
selfsigned ku-decipher "$keys/leafA.key.pem" '/CN=KU decipherOnly' -addext 'keyUsage=decipherOnly'
selfsigned ku-none "$keys/leafA.key.pem" '/CN=KU none' -addext 'subjectKeyIdentifier=hash'
# The own kindel ID extension (1.3.6.1.4.1.61094.4.3): a UTF8String
# "ABC123", one with a zero byte inside ("A", 00, "B"), and an OCTET STRING
# instead of a character string.
selfsigned kindel "$keys/leafA.key.pem" '/CN=Kindel' \
    -addext '1.3.6.1.4.1.61094.4.3=DER:0C06414243313233'
selfsigned kindel-zero "$keys/leafA.key.pem" '/CN=Kindel zero' \
    -addext '1.3.6.1.4.1.61094.4.3=DER:0C03410042'
selfsigned kindel-octet "$keys/leafA.key.pem" '/CN=Kindel octets' \
    -addext '1.3.6.1.4.1.61094.4.3=DER:0402AB01'
# qcStatements (1.3.6.1.5.5.7.1.3): QcCompliance, then QcType esign; and a
# value that is no statement list (NULL).
selfsigned qc "$keys/leafA.key.pem" '/CN=QC' -addext \
    '1.3.6.1.5.5.7.1.3=DER:301F3008060604008E4601013013060604008E4601063009060704008E46010601'
selfsigned qc-undecodable "$keys/leafA.key.pem" '/CN=QC undecodable' \
    -addext '1.3.6.1.5.5.7.1.3=DER:0500'

# The same certificate with its signature algorithm (inner and outer copy of
# sha256WithRSAEncryption, 06 09 2A864886F70D01010B) replaced by a private
# OID of the same length, 1.3.6.1.4.1.61094.99, which OpenSSL does not know.
python3 - <<'PY'
old = bytes.fromhex("06092A864886F70D01010B")
new = bytes.fromhex("06092B0601040183DD2663")
der = open("names.cert.der", "rb").read()
assert der.count(old) == 2
open("unknown-algorithm.cert.der", "wb").write(der.replace(old, new))
PY
{ echo '-----BEGIN CERTIFICATE-----'; base64 -w 64 unknown-algorithm.cert.der; echo '-----END CERTIFICATE-----'; } \
    > unknown-algorithm.cert.pem

# Validity periods chosen by an `openssl ca` run under the test PKI's int.
mkdir ca
: > ca/index.txt
echo 4000 > ca/serial
cat > ca.cnf <<CNF
[ca]
default_ca = int
[int]
dir = $work/ca
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir
certificate = $certs/int.cert.pem
private_key = $keys/int.key.pem
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
CNF
openssl req -new -config utf8.cnf -key "$keys/leafvar.key.pem" -subj /CN=placeholder -out leaf.csr.pem
issued() {  # name start end
    openssl ca -batch -config ca.cnf -notext -in leaf.csr.pem -subj "/CN=$1" \
        -startdate "$2" -enddate "$3" -out "$1.cert.pem" 2>/dev/null
}
issued valid-2017-2019 20170101000000Z 20190101000000Z
issued from-1950 500101000000Z 20500101000000Z
issued from-2040 20400101000000Z 20410101000000Z
issued current "$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)" 20500101000000Z

# PKCS#12 variants; "right" is their password.
p12() {  # name [pkcs12 options...]
    local name=$1; shift
    openssl pkcs12 -export -passout pass:right -out "$name.p12" "$@"
}
p12 nocerts -nocerts -inkey "$keys/leafA.key.pem" 2>/dev/null
p12 nokeys -nokeys -in "$certs/leafA.cert.pem"
p12 nomac -nomac -inkey "$keys/leafA.key.pem" -in "$certs/leafA.cert.pem"
p12 dsa -inkey "$keys/dsa.key.pem" -in "$certs/leafDSA.cert.pem"
openssl pkcs12 -export -passout 'pass:Müller' -inkey "$keys/leafA.key.pem" \
    -in "$certs/leafA.cert.pem" -out muller.p12
p12 ed25519 -inkey ed25519.key.pem -in ed25519.cert.pem

rm -rf ca ca.cnf utf8.cnf bmp.cnf leaf.csr.pem
rm -rf "$out"
mv "$work" "$out"
trap - EXIT
