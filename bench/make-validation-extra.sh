#!/usr/bin/env bash
# The two larger fixtures of validation_bench, made at its start beside the
# B-LTA signature that tests/pki/make-cades2.sh left in DIR (from its
# t2-good.p7m and lta.p7m), with the PKI's TSA under tests/peers/faked as
# that script does. Nothing here is committed.
#
#   make-validation-extra.sh --pki PKI_DIR --dir DIR
#
# Files added to DIR:
#   lta-certs10.p7m  lta.p7m's recipe over a signature that carries 10 more
#                    certificates (self-signed RSA-2048, made here, that no
#                    chain uses): the CRL and the OCSP response in
#                    SignedData and one archive-time-stamp-v3 at T3 =
#                    2025-09-01 10:00:00 UTC
#   lta-ats4.p7m     lta.p7m archived three times more (index version 3,
#                    each over the one before) at 2025-10-01, 2025-11-01
#                    and 2025-12-01 10:00:00 UTC: four archive time stamps
set -euo pipefail
export LC_ALL=C TZ=UTC
pki="" dir=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --pki) pki=$2; shift ;;
        --dir) dir=$2; shift ;;
        *) echo "make-validation-extra.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
[[ -n "$pki" && -n "$dir" ]] || { echo "usage: make-validation-extra.sh --pki DIR --dir DIR" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
faked="$here/../tests/peers/faked"
pki=$(cd "$pki" && pwd)
dir=$(cd "$dir" && pwd)
work=$(mktemp -d "$dir/extra.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fx() { python3 "$here/../tests/pki/atsfixture.py" "$@"; }
sed "s|^serial .*|serial = $work/serial|" "$pki/tsa/tsa.cnf" >tsa.cnf
echo 01 >serial
archive() { # time in out
    fx index 3 sha256 "$2" idx.der
    openssl ts -query -digest "$(fx imprint sha256 "$2" idx.der)" -sha256 -cert \
        -out stamp.tsq 2>/dev/null
    "$faked" "$1" openssl ts -reply -config tsa.cnf -section tsa_default -queryfile stamp.tsq \
        -out stamp.tsr 2>/dev/null
    openssl ts -reply -in stamp.tsr -token_out -out plain.der 2>/dev/null
    [[ -s plain.der ]] || { echo "make-validation-extra.sh: no token at $1" >&2; exit 1; }
    fx add-unsigned plain.der 0.4.0.19122.1.5 idx.der ats.der
    fx add-unsigned "$2" 0.4.0.1733.2.4 ats.der "$3"
}

certs=()
for i in $(seq 1 10); do
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "extra$i.key.pem" -sha256 -days 3650 \
        -subj "/CN=Bench extra certificate $i" -outform DER -out "extra$i.der" 2>/dev/null
    certs+=("extra$i.der")
done
python3 "$here/addcerts.py" "$dir/t2-good.p7m" certs10.der "${certs[@]}"
fx add-crl certs10.der "$pki/crl/int-b.crl.der" s1.der
fx add-ocsp s1.der "$pki/canned/ocsp-leafA-good.der" 16.2 s2.der
fx add-ocsp s2.der "$pki/canned/ocsp-leafA-good.der" 48.1.1 lt-certs10.der
archive "2025-09-01 10:00:00" lt-certs10.der "$dir/lta-certs10.p7m"

archive "2025-10-01 10:00:00" "$dir/lta.p7m" ats2.der
archive "2025-11-01 10:00:00" ats2.der ats3.der
archive "2025-12-01 10:00:00" ats3.der "$dir/lta-ats4.p7m"
