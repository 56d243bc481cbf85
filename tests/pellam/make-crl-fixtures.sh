#!/usr/bin/env bash
# Makes, at test time, the CRLs the CRL class's tests need beyond the test
# PKI, with the openssl tool: CRL number 255, an authority key identifier
# with issuer and serial only, a version 1 CRL, a P-256 CA and its CRL, an
# RSASSA-PSS signed CRL. Keys and the RSA CA come from the test PKI;
# nothing here is committed.
#
#   make-crl-fixtures.sh --pki PKI_DIR --out DIR [--entries N]
#
# With --entries N it makes only big.crl.pem/.der: a CRL of the test PKI's
# `int` listing N revoked serials (the benchmark's input).
set -euo pipefail
export LC_ALL=C.UTF-8 TZ=UTC

pki="" out="" entries=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --pki) pki=$2; shift ;;
        --out) out=$2; shift ;;
        --entries) entries=$2; shift ;;
        *) echo "make-crl-fixtures.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
[[ -n "$pki" && -n "$out" ]] || { echo "usage: make-crl-fixtures.sh --pki DIR --out DIR [--entries N]" >&2; exit 2; }

pki=$(cd "$pki" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
keys="$pki/keys"
certs="$pki/certs"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# One `openssl ca` configuration per CRL: its own database and number.
# ca_config name crlnumber-hex|"" extensions-body|""
ca_config() {
    mkdir -p "$1"
    : >"$1/index.txt"
    {
        printf '[ca]\ndefault_ca=c\n[c]\ndatabase=%s/index.txt\ndefault_md=sha256\n' "$work/$1"
        if [[ -n "$2" ]]; then
            printf '%s\n' "$2" >"$1/crlnumber"
            printf 'crlnumber=%s/crlnumber\n' "$work/$1"
        fi
        if [[ -n "$3" ]]; then
            printf 'crl_extensions=ext\n[ext]\n%s\n' "$3"
        fi
    } >"$1.cnf"
}
# Two revoked serials, so the CRLs have entries to count. A reason code is
# an entry extension, which makes `openssl ca` write version 2: the v1 CRL
# gets none.
revoked() { # dir [reason]
    printf 'R\t300101000000Z\t220615120000Z\t1001\tunknown\t/CN=Revoked One\n' >>"$1/index.txt"
    printf 'R\t300101000000Z\t220616120000Z%s\t1002\tunknown\t/CN=Revoked Two\n' "${2:+,$2}" >>"$1/index.txt"
}
# gencrl name ca-cert ca-key [openssl ca options...]
gencrl() {
    local name=$1 cert=$2 key=$3
    shift 3
    openssl ca -batch -gencrl -config "$name.cnf" -cert "$cert" -keyfile "$key" \
        -crl_lastupdate 20220701000000Z -crl_nextupdate 20220801000000Z "$@" -out "$out/$name.crl.pem"
    openssl crl -in "$out/$name.crl.pem" -outform DER -out "$out/$name.crl.der"
}

if [[ -n "$entries" ]]; then
    ca_config big 01 'authorityKeyIdentifier=keyid:always'
    awk -v n="$entries" 'BEGIN { for (i = 1; i <= n; i++) printf "R\t300101000000Z\t220615120000Z\t%08X\tunknown\t/CN=Revoked %d\n", 268435456 + i, i }' \
        >big/index.txt
    gencrl big "$certs/int.cert.pem" "$keys/int.key.pem"
    exit 0
fi

ca_config rsa255 FF 'authorityKeyIdentifier=keyid:always'
revoked rsa255 keyCompromise
gencrl rsa255 "$certs/int.cert.pem" "$keys/int.key.pem"

ca_config issuerserial 01 'authorityKeyIdentifier=issuer:always'
gencrl issuerserial "$certs/int.cert.pem" "$keys/int.key.pem"

ca_config v1 "" ""
revoked v1
gencrl v1 "$certs/int.cert.pem" "$keys/int.key.pem"

ca_config pss 01 'authorityKeyIdentifier=keyid:always'
gencrl pss "$certs/int.cert.pem" "$keys/int.key.pem" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32

# A P-256 CA of its own (the test PKI's CAs are RSA).
printf '[req]\ndistinguished_name=dn\nx509_extensions=v3\n[dn]\n[v3]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n' >req.cnf
openssl req -x509 -config req.cnf -key "$keys/leafEC.key.pem" -subj '/C=XX/O=Tarn Test/CN=Tarn Test EC CA' \
    -days 7300 -out "$out/ec-ca.cert.pem"
ca_config ec 01 'authorityKeyIdentifier=keyid:always'
gencrl ec "$out/ec-ca.cert.pem" "$keys/leafEC.key.pem"

# A certificate of another CA (the P-256 CA above) that carries leafR's
# serial: a CRL of `int` that lists leafR must not list this one.
serial=$(openssl x509 -in "$certs/leafR.cert.pem" -noout -serial)
openssl req -new -key "$keys/leafA.key.pem" -subj '/C=XX/O=Tarn Test/CN=Tarn Same Serial' -out same-serial.csr
openssl x509 -req -in same-serial.csr -CA "$out/ec-ca.cert.pem" -CAkey "$keys/leafEC.key.pem" \
    -set_serial "0x${serial#serial=}" -days 3650 -out "$out/same-serial.cert.pem"
