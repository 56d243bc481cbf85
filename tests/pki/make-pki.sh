#!/usr/bin/env bash
# Generates the test PKI with the OpenSSL command-line tool and libfaketime:
# CAs, leaves, TSA and OCSP signers, TLS certificates, CRLs at chosen past
# and present times, keys and PKCS#12 files in every form the libraries
# read, crafted replies for the front's canned route, and manifest.json,
# which names every file by role. See README.md beside this script.
#
#   make-pki.sh --out DIR --front URL [--front-tls URL] [--keys DIR]
#   make-pki.sh --cached HOURS --out BASE --front URL [...]
#
# --front      base URL of the front server; CRLDP and AIA URLs point there
# --front-tls  its TLS twin (one CRLDP entry uses it)
# --keys       key cache shared by every run of one build tree: key
#              generation is the only slow step, and keys never go stale
# --cached     reuse BASE/current when it was made by this script for the
#              same URLs less than HOURS ago; otherwise make BASE/gen-* and
#              repoint BASE/current at it (readers never see half a PKI)
set -euo pipefail
export LC_ALL=C TZ=UTC

self="${BASH_SOURCE[0]}"
# Runs a tool at a faked time, without the faketime(1) wrapper's /dev/shm state.
faked="$(cd "$(dirname "$self")/../peers" && pwd)/faked"
out="" front="" front_tls="" keys="" cached=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --out) out=$2; shift ;;
        --front) front=${2%/}; shift ;;
        --front-tls) front_tls=${2%/}; shift ;;
        --keys) keys=$2; shift ;;
        --cached) cached=$2; shift ;;
        *) echo "make-pki.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
[[ -n "$out" && -n "$front" ]] || { echo "usage: make-pki.sh --out DIR --front URL [--front-tls URL] [--keys DIR] [--cached HOURS]" >&2; exit 2; }
[[ -n "$front_tls" ]] || front_tls=$(sed 's|^http:|https:|' <<<"$front")
[[ -n "$keys" ]] || keys="$out.keys"

readonly KEYS_VERSION=2
# Everything "now"-relative is computed here, at run time.
readonly NOW=$(date -u +%s)
readonly DAY=86400
# One password for every protected file unless a role says otherwise.
readonly PW="tarn-test-pw"
readonly PW_NONASCII="pässwörd-€"

die() { echo "make-pki.sh: $*" >&2; exit 1; }
ep() { date -u -d "$1" +%s; }
gt() { printf '%(%Y%m%d%H%M%S)TZ' "$1"; }   # TZ is UTC
ut() { printf '%(%y%m%d%H%M%S)TZ' "$1"; }

# ---------------------------------------------------------------------------
# Key cache: RSA, EC and DSA keys with one placeholder CSR each (`openssl ca
# -subj` replaces the CSR's subject, so one CSR serves every certificate of a
# key). Made once per build tree under a lock; concurrent callers wait.
RSA_KEYS=(root int int2 other samedn leafA leafR leafH leafX leafvar tsa tsaother ocsp tls client)
make_key() {
    local name=$1 kind=$2
    case "$kind" in
        rsa2048) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$keys/$name.key.pem" 2>/dev/null ;;
        rsa4096) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$keys/$name.key.pem" 2>/dev/null ;;
        p256) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:named_curve -out "$keys/$name.key.pem" ;;
        p384) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -pkeyopt ec_param_enc:named_curve -out "$keys/$name.key.pem" ;;
        rsapss) openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out "$keys/$name.key.pem" 2>/dev/null ;;
        dsa) openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out "$keys/$name.params.pem" 2>/dev/null
             openssl genpkey -paramfile "$keys/$name.params.pem" -out "$keys/$name.key.pem" ;;
    esac
    openssl req -new -key "$keys/$name.key.pem" -subj "/CN=placeholder" -config /dev/null -out "$keys/$name.csr.pem"
}
ensure_keys() {
    mkdir -p "$keys"
    exec 9>"$keys/.lock"
    flock 9
    if [[ "$(cat "$keys/.version" 2>/dev/null)" != "$KEYS_VERSION" ]]; then
        rm -f "$keys"/*.pem
        local jobs=() n
        for n in "${RSA_KEYS[@]}"; do make_key "$n" rsa2048 & jobs+=($!); done
        make_key leafEC p256 & jobs+=($!)
        make_key ec384 p384 & jobs+=($!)
        make_key rsa4096 rsa4096 & jobs+=($!)
        make_key dsa dsa & jobs+=($!)
        make_key leafPSSKey rsapss & jobs+=($!)
        local j; for j in "${jobs[@]}"; do wait "$j" || die "key generation failed"; done
        echo "$KEYS_VERSION" >"$keys/.version"
    fi
    exec 9>&-
}

# ---------------------------------------------------------------------------
# Cached mode: a thin wrapper around a normal run into a fresh folder.
if [[ -n "$cached" ]]; then
    stamp="$(sha256sum "$self" | cut -c1-16) $front $front_tls"
    mkdir -p "$out"
    exec 8>"$out/.lock"
    flock 8
    if [[ -f "$out/current/manifest.json" && "$(cat "$out/current/.stamp" 2>/dev/null)" == "$stamp" ]]; then
        made=$(stat -c %Y "$out/current/manifest.json")
        (( NOW - made < cached * 3600 )) && exit 0
    fi
    gen="$out/gen-$NOW-$$"
    "$self" --out "$gen" --front "$front" --front-tls "$front_tls" --keys "$keys"
    echo "$stamp" >"$gen/.stamp"
    ln -sfn "$(basename "$gen")" "$out/current.new"
    mv -T "$out/current.new" "$out/current"
    # Older generations may still be read by a test of a concurrent run;
    # they go once they are two hours old.
    find "$out" -maxdepth 1 -name 'gen-*' -type d -mmin +120 ! -name "$(basename "$gen")" -exec rm -rf {} +
    exit 0
fi

[[ ! -e "$out" ]] || [[ -z "$(ls -A "$out")" ]] || die "$out exists and is not empty"
mkdir -p "$out"
out=$(cd "$out" && pwd)
log="$out/make-pki.log"
: >"$log"
trap 'rc=$?; [[ $rc -eq 0 ]] || { echo "make-pki.sh failed; last lines of $log:" >&2; tail -n 20 "$log" >&2; }' EXIT

ensure_keys
keys=$(cd "$keys" && pwd)
mkdir -p "$out"/{ca,certs,keys,p12,crl,crlday,ocsp,tsa,canned,files/crl,files/certs,bundles}
cp "$keys"/*.key.pem "$out/keys/"

for j in "${bg_jobs[@]}"; do wait "$j" || die "a background job failed"; done

# ---------------------------------------------------------------------------
# Manifest bookkeeping
# Roles are appended to a registry file, so that work done in background
# jobs registers its files too (short O_APPEND writes do not interleave).
declare -A FILES PASS TIMES URLS CERT_SERIAL CERT_SUBJECT CERT_NB CERT_NA CERT_ISSUER
registry="$out/.registry"
: >"$registry"
file() { printf 'f\t%s\t%s\n' "$1" "${2#"$out"/}" >>"$registry"; }
pass() { printf 'p\t%s\t%s\n' "$1" "$2" >>"$registry"; }


# ---------------------------------------------------------------------------
# Fixed times
T_ROOT_NB=$(ep "2015-01-01 00:00:00")
T_ROOT_NA=$(ep "2040-01-01 00:00:00")
T_LEAF_NB=$(ep "2020-01-01 00:00:00")
T_LEAF_NA=$(ep "2035-01-01 00:00:00")
T_R=$(ep "2022-06-01 00:00:00")         # leafR revoked (keyCompromise)
T_H=$(ep "2022-09-01 00:00:00")         # leafH put on hold
T_r=$(ep "2023-01-01 00:00:00")         # Int2 revoked by the root
T_OCSP_AT=$(ep "2022-06-15 12:00:00")   # offline OCSP responses and TSA tokens
T_ISSUE=1515663480                      # 2018-01-11 09:38:00, the day-CRL issue time
FT_FROZEN="2022-06-15 12:00:00"         # faketime form of T_OCSP_AT (a frozen clock)
TIMES=([root.not_before]=$T_ROOT_NB [root.not_after]=$T_ROOT_NA [leaf.not_before]=$T_LEAF_NB
       [leaf.not_after]=$T_LEAF_NA [R]=$T_R [H]=$T_H [r]=$T_r [ocsp.at]=$T_OCSP_AT [tsa.at]=$T_OCSP_AT
       [crlday.issue]=$T_ISSUE [generated]=$NOW)

URLS=([front]=$front [front.tls]=$front_tls
      [crl.int]="$front/files/crl/int.crl" [crl.root]="$front/files/crl/root.crl"
      [crl.int2]="$front/files/crl/int2.crl" [crl.other]="$front/files/crl/other.crl"
      [crl.missing]="$front/files/crl/missing.crl"
      [crl.int.tls]="$front_tls/files/crl/int.crl"
      [crl.int.caps]="$(sed 's|^http:|HTTP:|' <<<"$front")/files/crl/int.crl"
      [crl.int.ldap]="ldap://ldap.invalid/cn=Tarn%20Test%20Int%20CA?certificateRevocationList"
      [crl.int.file]="file://$out/files/crl/int.crl"
      [ocsp.int]="$front/ocsp/int" [ocsp.root]="$front/ocsp/root" [ocsp.int2]="$front/ocsp/int2"
      [ocsp.other]="$front/ocsp/other"
      [ca_issuers.int]="$front/files/certs/int.cer" [ca_issuers.root]="$front/files/certs/root.cer")

# ---------------------------------------------------------------------------
# CA configuration: one section per CA, extension sections per profile.
cnf="$out/ca/ca.cnf"
ca_section() { # name [v1]
    cat <<EOF
[ ca_$1${2:+_$2} ]
dir               = $out/ca/$1
database          = \$dir/index.txt
serial            = \$dir/serial
new_certs_dir     = \$dir/newcerts
default_md        = sha256
default_days      = 365
default_crl_days  = 1
unique_subject    = no
policy            = policy_loose
copy_extensions   = none
email_in_dn       = no
EOF
    [[ -n "${2:-}" ]] || echo "crlnumber         = \$dir/crlnumber"
    echo
}
{
    cat <<EOF
# Written by make-pki.sh for this run; regenerated every time.
[ req ]
distinguished_name = req_dn
[ req_dn ]

[ policy_loose ]
countryName            = optional
organizationName       = optional
organizationalUnitName = optional
commonName             = supplied

EOF
    for c in root int int2 other samedn; do ca_section "$c"; done
    ca_section int v1
    cat <<EOF
[ v3_root ]
basicConstraints       = critical,CA:TRUE
keyUsage               = critical,keyCertSign,cRLSign
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ v3_int ]
basicConstraints       = critical,CA:TRUE,pathlen:0
keyUsage               = critical,keyCertSign,cRLSign
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints  = URI:${URLS[crl.root]}
authorityInfoAccess    = OCSP;URI:${URLS[ocsp.root]},caIssuers;URI:${URLS[ca_issuers.root]}

[ v3_int_other ]
basicConstraints       = critical,CA:TRUE,pathlen:0
keyUsage               = critical,keyCertSign,cRLSign
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ leaf_sign ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints  = URI:${URLS[crl.int]}
authorityInfoAccess    = OCSP;URI:${URLS[ocsp.int]},caIssuers;URI:${URLS[ca_issuers.int]}

[ leaf_sign_int2 ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints  = URI:${URLS[crl.int2]}
authorityInfoAccess    = OCSP;URI:${URLS[ocsp.int2]}

[ leaf_nocrldp ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ leaf_crldp_list ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints  = dp_ldap, dp_https, dp_fail, dp_caps, dp_rel, dp_good

[ dp_ldap ]
fullname = URI:${URLS[crl.int.ldap]}
[ dp_https ]
fullname = URI:${URLS[crl.int.tls]}
[ dp_fail ]
fullname = URI:${URLS[crl.missing]}
[ dp_caps ]
fullname = URI:${URLS[crl.int.caps]}
[ dp_rel ]
relativename = dp_rel_name
[ dp_rel_name ]
CN = Tarn Test Int CRL
[ dp_good ]
fullname = URI:${URLS[crl.int]}

[ leaf_filecrldp ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints  = URI:${URLS[crl.int.file]}

[ tsa ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature
extendedKeyUsage       = critical,timeStamping
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ tsa_noeku ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ tsa_noncritical ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature
extendedKeyUsage       = timeStamping
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ ocsp_signer ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature
extendedKeyUsage       = OCSPSigning
noCheck                = ignored
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ tls_server ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,keyEncipherment
extendedKeyUsage       = serverAuth
subjectAltName         = DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ tls_nameonly ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,keyEncipherment
extendedKeyUsage       = serverAuth
subjectAltName         = DNS:localhost
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ tls_wrongname ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,keyEncipherment
extendedKeyUsage       = serverAuth
subjectAltName         = DNS:wrong.invalid
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ tls_client ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature
extendedKeyUsage       = clientAuth
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ crl_ext ]
authorityKeyIdentifier = keyid:always

[ crl_ext_critical ]
authorityKeyIdentifier = keyid:always
1.3.6.1.4.1.99999.1    = critical,ASN1:NULL
EOF
} >"$cnf"

declare -A CA_SERIAL=([root]=1000 [int]=2000 [int2]=3000 [other]=4000 [samedn]=5000)
for c in root int int2 other samedn; do
    d="$out/ca/$c"
    mkdir -p "$d/newcerts"
    : >"$d/index.txt"
    echo "unique_subject = no" >"$d/index.txt.attr"
    echo "${CA_SERIAL[$c]}" >"$d/serial"
    echo 1000 >"$d/crlnumber"
done

# ---------------------------------------------------------------------------
# Certificates
declare -A CA_CERT CA_KEY
DN_BASE="/C=XX/O=Tarn Test"
rfc2253() { # "/C=XX/O=Tarn Test/CN=x" -> "CN=x,O=Tarn Test,C=XX"
    local IFS=/ parts=() i res=""
    read -ra parts <<<"${1#/}"
    for ((i = ${#parts[@]} - 1; i >= 0; i--)); do res+="${res:+,}${parts[i]}"; done
    echo "$res"
}
pem2der() { sed -e '/-----BEGIN/d' -e '/-----END/d' "$1" | base64 -d >"$2"; }

# issue NAME CA KEY SUBJECT EXTENSIONS NOT_BEFORE NOT_AFTER [openssl ca args]
issue() {
    local name=$1 ca=$2 key=$3 subj=$4 ext=$5 nb=$6 na=$7
    shift 7
    local serial pem="$out/certs/$name.cert.pem" signer
    if [[ "$ca" == "self:"* ]]; then
        ca=${ca#self:}
        serial=$(<"$out/ca/$ca/serial")
        signer=(-selfsign -keyfile "$keys/$key.key.pem")
    else
        serial=$(<"$out/ca/$ca/serial")
        signer=(-cert "${CA_CERT[$ca]}" -keyfile "${CA_KEY[$ca]}")
    fi
    openssl ca -batch -notext -config "$cnf" -name "ca_$ca" "${signer[@]}" -in "$keys/$key.csr.pem" \
        -subj "$subj" -extensions "$ext" -startdate "$(gt "$nb")" -enddate "$(gt "$na")" \
        -out "$pem" "$@" >>"$log" 2>&1 || die "issuing $name failed"
    pem2der "$pem" "$out/certs/$name.cert.der"
    file "$name.cert.pem" "$pem"
    file "$name.cert.der" "$out/certs/$name.cert.der"
    file "$name.key.pem" "$out/keys/$key.key.pem"
    CERT_SERIAL[$name]=$serial
    CERT_SUBJECT[$name]=$(rfc2253 "$subj")
    CERT_NB[$name]=$nb
    CERT_NA[$name]=$na
    CERT_ISSUER[$name]=$ca
}
set_ca() { CA_CERT[$1]="$out/certs/$2.cert.pem"; CA_KEY[$1]="$keys/$3.key.pem"; }

SUBJ_INT="$DN_BASE/CN=Tarn Test Int CA"
issue root self:root root "$DN_BASE/CN=Tarn Test Root CA" v3_root "$T_ROOT_NB" "$T_ROOT_NA"
set_ca root root root
issue other self:other other "/C=XX/O=Tarn Other/CN=Tarn Other Root CA" v3_root "$T_ROOT_NB" "$T_ROOT_NA"
set_ca other other other
issue int root int "$SUBJ_INT" v3_int "$T_ROOT_NB" "$T_ROOT_NA"
set_ca int int int
issue int2 root int2 "$DN_BASE/CN=Tarn Test Int2 CA" v3_int "$T_ROOT_NB" "$T_ROOT_NA"
set_ca int2 int2 int2
issue int-samedn root samedn "$SUBJ_INT" v3_int "$T_ROOT_NB" "$T_ROOT_NA"
set_ca samedn int-samedn samedn

# Leaves for signing (Int unless said)
issue leafA int leafA "$DN_BASE/CN=Tarn Leaf A" leaf_sign "$T_LEAF_NB" "$T_LEAF_NA"
issue leafR int leafR "$DN_BASE/CN=Tarn Leaf R" leaf_sign "$T_LEAF_NB" "$T_LEAF_NA"
issue leafH int leafH "$DN_BASE/CN=Tarn Leaf H" leaf_sign "$T_LEAF_NB" "$T_LEAF_NA"
issue leafX int2 leafX "$DN_BASE/CN=Tarn Leaf X" leaf_sign_int2 "$T_LEAF_NB" "$T_LEAF_NA"
issue leafExpired int leafvar "$DN_BASE/CN=Tarn Leaf Expired" leaf_sign "$(ep "2016-01-01")" "$(ep "2018-01-01")"
issue leafEC int leafEC "$DN_BASE/CN=Tarn Leaf EC" leaf_sign "$T_LEAF_NB" "$T_LEAF_NA"
issue leafPSS int leafvar "$DN_BASE/CN=Tarn Leaf PSS" leaf_sign "$T_LEAF_NB" "$T_LEAF_NA" \
    -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest
issue leafSHA1 int leafvar "$DN_BASE/CN=Tarn Leaf SHA1" leaf_sign "$T_LEAF_NB" "$T_LEAF_NA" -md sha1
issue leafNoCrldp int leafvar "$DN_BASE/CN=Tarn Leaf No CRLDP" leaf_nocrldp "$T_LEAF_NB" "$T_LEAF_NA"
issue leafCrldpList int leafvar "$DN_BASE/CN=Tarn Leaf CRLDP List" leaf_crldp_list "$T_LEAF_NB" "$T_LEAF_NA"
issue leafFileCrldp int leafvar "$DN_BASE/CN=Tarn Leaf File CRLDP" leaf_filecrldp "$T_LEAF_NB" "$T_LEAF_NA"
issue leafRSA4096 int rsa4096 "$DN_BASE/CN=Tarn Leaf RSA4096" leaf_sign "$T_LEAF_NB" "$T_LEAF_NA"
issue leafEC384 int ec384 "$DN_BASE/CN=Tarn Leaf EC384" leaf_sign "$T_LEAF_NB" "$T_LEAF_NA"
issue leafDSA int dsa "$DN_BASE/CN=Tarn Leaf DSA" leaf_sign "$T_LEAF_NB" "$T_LEAF_NA"

# Time-stamping and OCSP signers, valid over every faked past time
issue tsa int tsa "$DN_BASE/CN=Tarn Test TSA" tsa "$T_ROOT_NB" "$T_ROOT_NA"
issue tsa-noeku int tsa "$DN_BASE/CN=Tarn Test TSA No EKU" tsa_noeku "$T_ROOT_NB" "$T_ROOT_NA"
issue tsa-noncritical int tsa "$DN_BASE/CN=Tarn Test TSA Noncritical EKU" tsa_noncritical "$T_ROOT_NB" "$T_ROOT_NA"
issue tsa-otherca other tsaother "/C=XX/O=Tarn Other/CN=Tarn Other TSA" tsa "$T_ROOT_NB" "$T_ROOT_NA"
issue ocsp int ocsp "$DN_BASE/CN=Tarn Test OCSP Signer" ocsp_signer "$T_ROOT_NB" "$T_ROOT_NA"

# TLS (never SHA-1 but tls-sha1, which only the security-level case uses)
TLS_NB=$((NOW - DAY))
TLS_NA=$((NOW + 30 * DAY))
issue tls-server int tls "$DN_BASE/CN=localhost" tls_server "$TLS_NB" "$TLS_NA"
issue tls-nameonly int tls "$DN_BASE/CN=localhost name only" tls_nameonly "$TLS_NB" "$TLS_NA"
issue tls-wrongname int tls "$DN_BASE/CN=wrong.invalid" tls_wrongname "$TLS_NB" "$TLS_NA"
issue tls-expired int tls "$DN_BASE/CN=localhost expired" tls_server "$(ep "2020-01-01")" "$(ep "2021-01-01")"
issue tls-notyet int tls "$DN_BASE/CN=localhost not yet" tls_server "$((NOW + 365 * DAY))" "$((NOW + 730 * DAY))"
issue tls-otherca other tls "/C=XX/O=Tarn Other/CN=localhost other CA" tls_server "$TLS_NB" "$TLS_NA"
issue tls-sha1 int tls "$DN_BASE/CN=localhost sha1" tls_server "$TLS_NB" "$TLS_NA" -md sha1
issue client int client "$DN_BASE/CN=Tarn Test Client" tls_client "$TLS_NB" "$TLS_NA"
issue client-otherca other client "/C=XX/O=Tarn Other/CN=Tarn Other Client" tls_client "$TLS_NB" "$TLS_NA"
issue client-expired int client "$DN_BASE/CN=Tarn Test Client Expired" tls_client "$(ep "2020-01-01")" "$(ep "2021-01-01")"
# The client certificate without its key (the "no key" cases).
cp "$out/certs/client.cert.pem" "$out/certs/client-nokey.cert.pem"
file client-nokey.cert.pem "$out/certs/client-nokey.cert.pem"

c() { echo "$out/certs/$1.cert.pem"; }
cat "$(c int)" "$(c root)" >"$out/certs/int.chain.pem";                 file int.chain.pem "$out/certs/int.chain.pem"
cat "$(c int)" "$(c root)" >"$out/certs/tsa.chain.pem";                 file tsa.chain.pem "$out/certs/tsa.chain.pem"
cat "$(c other)" >"$out/certs/tsa-otherca.chain.pem";                   file tsa-otherca.chain.pem "$out/certs/tsa-otherca.chain.pem"
cat "$(c tls-server)" "$(c int)" >"$out/certs/tls-server.chain.pem";    file tls-server.chain.pem "$out/certs/tls-server.chain.pem"
cat "$(c tls-nameonly)" "$(c int)" >"$out/certs/tls-nameonly.chain.pem"; file tls-nameonly.chain.pem "$out/certs/tls-nameonly.chain.pem"
cat "$(c root)" "$(c int)" >"$out/certs/ca.bundle.pem";                 file ca.bundle.pem "$out/certs/ca.bundle.pem"
for x in root int int2 other; do cp "$out/certs/$x.cert.der" "$out/files/certs/$x.cer"; done

# ---------------------------------------------------------------------------
# Key forms, PKCS#12 files and bundles, and the TSA material, need only the
# certificates above: they run as background jobs beside the CRLs.
containers() {
# Keys in every form (RSA 2048 leafA, EC P-256 leafEC); DER for the odd types
key_forms() { # entity key
    local e=$1 k="$keys/$2.key.pem" d="$out/keys"
    openssl pkey -in "$k" -out "$d/$e.key.pkcs8.pem"
    openssl pkey -in "$k" -outform DER -out "$d/$e.key.der"
    openssl pkey -in "$k" -aes256 -passout "pass:$PW" -out "$d/$e.key.enc.pem"
    openssl pkey -in "$k" -traditional -out "$d/$e.key.trad.pem"
    openssl pkey -in "$k" -traditional -aes256 -passout "pass:$PW" -out "$d/$e.key.trad-aes256.pem"
    openssl pkey -in "$k" -traditional -des3 -passout "pass:$PW" -out "$d/$e.key.trad-des3.pem"
    file "$e.key.pem" "$d/$e.key.pkcs8.pem"
    file "$e.key.der" "$d/$e.key.der"
    file "$e.key.enc.pem" "$d/$e.key.enc.pem"; pass "$e.key.enc.pem" "$PW"
    file "$e.key.trad.pem" "$d/$e.key.trad.pem"
    file "$e.key.trad-aes256.pem" "$d/$e.key.trad-aes256.pem"; pass "$e.key.trad-aes256.pem" "$PW"
    file "$e.key.trad-des3.pem" "$d/$e.key.trad-des3.pem"; pass "$e.key.trad-des3.pem" "$PW"
}
key_forms leafA leafA
key_forms leafEC leafEC
for e in leafRSA4096:rsa4096 leafEC384:ec384 leafDSA:dsa; do
    openssl pkey -in "$keys/${e#*:}.key.pem" -outform DER -out "$out/keys/${e%%:*}.key.der"
    file "${e%%:*}.key.der" "$out/keys/${e%%:*}.key.der"
done

# PKCS#12 in the encryptions that real tools write
p12() { # role password args...
    local role=$1 pw=$2 f="$out/p12/${1/.p12./.}.p12"
    shift 2
    openssl pkcs12 -export -passout "pass:$pw" -out "$f" "$@" >>"$log" 2>&1 || die "pkcs12 $role failed"
    file "$role" "$f"
    pass "$role" "$pw"
}
p12_set() { # entity [full]
    local e=$1 ck=(-in "$(c "$1")" -inkey "$keys/$2.key.pem" -name "$1")
    p12 "$e.p12.modern" "$PW" "${ck[@]}"
    p12 "$e.p12.3des" "$PW" "${ck[@]}" -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1
    p12 "$e.p12.legacy" "$PW" "${ck[@]}" -legacy
    [[ "${3:-}" == full ]] || return 0
    p12 "$e.p12.emptypass" "" "${ck[@]}"
    p12 "$e.p12.unprotected" "" "${ck[@]}" -keypbe NONE -certpbe NONE -nomac
    p12 "$e.p12.chain" "$PW" "${ck[@]}" -certfile "$out/certs/int.chain.pem"
    p12 "$e.p12.certonly" "$PW" -in "$(c "$1")" -nokeys -name "$1"
    p12 "$e.p12.nonascii" "$PW_NONASCII" "${ck[@]}"
    local size
    size=$(stat -c %s "$out/p12/$e.modern.p12")
    head -c $((size / 2)) "$out/p12/$e.modern.p12" >"$out/p12/$e.truncated.p12"
    file "$e.p12.truncated" "$out/p12/$e.truncated.p12"
    pass "$e.p12.truncated" "$PW"
}
p12_set leafA leafA full
p12_set leafEC leafEC
p12 client.p12.modern "$PW" -in "$(c client)" -inkey "$keys/client.key.pem" -certfile "$(c int)" -name client

# PEM bundles, and copies with one character of the middle block replaced by
# one that is not Base64
corrupt_middle() { # in out
    awk 'BEGIN { n = 0 } /-----BEGIN/ { n++; line = 0 } { line++; if (n == 2 && line == 5) { $0 = substr($0, 1, 20) "!" substr($0, 22) } print }' "$1" >"$2"
}
cat "$(c leafA)" "$(c int)" "$(c root)" >"$out/bundles/certs3.pem"
corrupt_middle "$out/bundles/certs3.pem" "$out/bundles/certs3-corrupt.pem"
cat "$(c leafA)" "$out/keys/leafA.key.pkcs8.pem" "$(c int)" >"$out/bundles/cert-key-cert.pem"
corrupt_middle "$out/bundles/cert-key-cert.pem" "$out/bundles/cert-key-cert-corrupt.pem"
for b in certs3 certs3-corrupt cert-key-cert cert-key-cert-corrupt; do file "bundle.$b.pem" "$out/bundles/$b.pem"; done

}

tsa_material() {
# TSA configuration for `openssl ts -reply` and a few tokens made offline.
tsa="$out/tsa"
echo 01 >"$tsa/serial"
tsa_section() { # name signer-cert signer-key certs digests ess-alg
    cat <<EOF
[ $1 ]
dir                    = $tsa
serial                 = \$dir/serial
crypto_device          = builtin
signer_cert            = $2
certs                  = $4
signer_key             = $3
signer_digest          = sha256
default_policy         = 1.2.3.4.1
other_policies         = 1.2.3.4.5, 1.2.3.4.6
digests                = $5
accuracy               = secs:1, millisecs:500, microsecs:100
clock_precision_digits = 3
ordering               = yes
tsa_name               = yes
ess_cert_id_chain      = no
ess_cert_id_alg        = $6

EOF
}
{
    echo "[ tsa ]"
    echo "default_tsa = tsa_default"
    echo
    tsa_section tsa_default "$(c tsa)" "$keys/tsa.key.pem" "$out/certs/tsa.chain.pem" "sha1, sha224, sha256, sha384, sha512" sha256
    tsa_section tsa_sha256only "$(c tsa)" "$keys/tsa.key.pem" "$out/certs/tsa.chain.pem" sha256 sha256
    # SHA-1 ESS certificate id: OpenSSL then writes SigningCertificate (v1).
    tsa_section tsa_essv1 "$(c tsa)" "$keys/tsa.key.pem" "$out/certs/tsa.chain.pem" "sha1, sha224, sha256, sha384, sha512" sha1
    tsa_section tsa_otherca "$(c tsa-otherca)" "$keys/tsaother.key.pem" "$out/certs/tsa-otherca.chain.pem" "sha1, sha224, sha256, sha384, sha512" sha256
} >"$tsa/tsa.cnf"
file tsa.cnf "$tsa/tsa.cnf"
file tsa.serial "$tsa/serial"
printf 'Tarn test data to be time-stamped\n' >"$tsa/data.txt"
file tsa.data "$tsa/data.txt"
ts_query() { # name args...
    local n=$1
    shift
    openssl ts -query -data "$tsa/data.txt" "$@" -out "$tsa/$n.tsq" >>"$log" 2>&1
    file "tsa.$n.tsq" "$tsa/$n.tsq"
}
ts_reply() { # name query section args...
    local n=$1 q=$2 s=$3
    shift 3
    "$faked" "$FT_FROZEN" openssl ts -reply -config "$tsa/tsa.cnf" -section "$s" -queryfile "$tsa/$q.tsq" \
        -out "$out/canned/tsa-$n.tsr" "$@" >>"$log" 2>&1 || die "TSA reply $n failed"
    file "tsa.$n.tsr" "$out/canned/tsa-$n.tsr"
}
ts_query sha256 -sha256 -cert
ts_query sha256-nocert -sha256
ts_query sha1 -sha1 -cert
ts_query badpolicy -sha256 -cert -tspolicy 1.2.3.4.99
ts_reply default sha256 tsa_default
ts_reply nocerts sha256-nocert tsa_default
ts_reply essv1 sha256 tsa_essv1
ts_reply otherca sha256 tsa_otherca
ts_reply badalg sha1 tsa_sha256only
ts_reply badpolicy badpolicy tsa_default
"$faked" "$FT_FROZEN" openssl ts -reply -config "$tsa/tsa.cnf" -section tsa_default \
    -queryfile "$tsa/sha256.tsq" -token_out -out "$out/canned/tsa-default.token.der" >>"$log" 2>&1
file tsa.default.token "$out/canned/tsa-default.token.der"

# TimeStampResp structures the real tools never send (RFC 3161 §2.4.2).
genconf() { # name body
    printf '%s\n' "$2" >"$tsa/$1.genconf"
    openssl asn1parse -genconf "$tsa/$1.genconf" -noout -out "$out/canned/tsa-$1.tsr" >>"$log" 2>&1 || die "genconf $1 failed"
    file "tsa.$1.tsr" "$out/canned/tsa-$1.tsr"
}
genconf status6 $'asn1 = SEQUENCE:resp\n[resp]\nstatus = SEQUENCE:si\n[si]\nst = INT:6'
genconf status-neg $'asn1 = SEQUENCE:resp\n[resp]\nstatus = SEQUENCE:si\n[si]\nst = INT:-1'
genconf granted-notoken $'asn1 = SEQUENCE:resp\n[resp]\nstatus = SEQUENCE:si\n[si]\nst = INT:0'
genconf rejection-bit1 $'asn1 = SEQUENCE:resp\n[resp]\nstatus = SEQUENCE:si\n[si]\nst = INT:2\nfi = FORMAT:BITLIST,BITSTRING:1'
genconf rejection-bits2-5 $'asn1 = SEQUENCE:resp\n[resp]\nstatus = SEQUENCE:si\n[si]\nst = INT:2\nfi = FORMAT:BITLIST,BITSTRING:2,5'
genconf rejection-noinfo $'asn1 = SEQUENCE:resp\n[resp]\nstatus = SEQUENCE:si\n[si]\nst = INT:2'

}

bg_jobs=()
containers >>"$log" 2>&1 & bg_jobs+=($!)
tsa_material >>"$log" 2>&1 & bg_jobs+=($!)

# ---------------------------------------------------------------------------
# Revocation at chosen past times. `openssl ca -revoke` always records the
# current time, so the date column of the index line is rewritten afterwards.
revoke() { # ca cert_name date(epoch) ca-args...
    local ca=$1 name=$2 when=$3
    shift 3
    openssl ca -config "$cnf" -name "ca_$ca" -cert "${CA_CERT[$ca]}" -keyfile "${CA_KEY[$ca]}" \
        -revoke "$(c "$name")" "$@" >>"$log" 2>&1 || die "revoking $name failed"
    set_revocation "$ca" "$name" "$when"
}
set_revocation() { # ca cert_name date(epoch) [reason[,detail] | none]
    local idx="$out/ca/$1/index.txt" serial=${CERT_SERIAL[$2]} d
    d=$(ut "$3")
    awk -F'\t' -v OFS='\t' -v s="$serial" -v d="$d" -v r="${4:-}" '
        $4 == s { n = split($3, a, ","); $3 = d; if (r == "none") r = ""; else if (r != "") $3 = $3 "," r; else for (i = 2; i <= n; i++) $3 = $3 "," a[i] }
        { print }' "$idx" >"$idx.new"
    mv "$idx.new" "$idx"
}
# gencrl CA NAME LAST NEXT [v2|v1|critical] [unlisted]
gencrl() {
    local ca=$1 name=$2 last=$3 next=$4 kind=${5:-v2} section="ca_$1" exts=(-crlexts crl_ext)
    case "$kind" in
        v1) section="ca_$1_v1"; exts=() ;;
        critical) exts=(-crlexts crl_ext_critical) ;;
    esac
    local pem="$out/crl/$name.crl.pem"
    openssl ca -gencrl -config "$cnf" -name "$section" -cert "${CA_CERT[$ca]}" -keyfile "${CA_KEY[$ca]}" \
        -crl_lastupdate "$(gt "$last")" -crl_nextupdate "$(gt "$next")" "${exts[@]}" -out "$pem" >>"$log" 2>&1 ||
        die "CRL $name failed"
    pem2der "$pem" "$out/crl/$name.crl.der"
    [[ -z "${6:-}" ]] || return 0
    openssl crl2pkcs7 -in "$pem" -outform DER -out "$out/crl/$name.crl.p7"
    file "crl.$name.pem" "$pem"
    file "crl.$name.der" "$out/crl/$name.crl.der"
    file "crl.$name.p7" "$out/crl/$name.crl.p7"
    TIMES[crl.$name.this_update]=$last
    TIMES[crl.$name.next_update]=$next
}

# Day CRLs for the date download, made while the index is still empty.
day_crl() { # case day(DD-MM-YYYY) lastUpdate(epoch)
    mkdir -p "$out/crlday/$1"
    local t=$3
    gencrl int "day-$1-$2" "$t" "$((t + DAY))" v2 unlisted
    cp "$out/crl/day-$1-$2.crl.pem" "$out/crlday/$1/$2.pem"
}
day_crl after 11-01-2018 "$(ep "2018-01-11 10:00:00")"
day_crl before 11-01-2018 "$(ep "2018-01-11 08:00:00")"
day_crl before 12-01-2018 "$(ep "2018-01-12 08:00:00")"
day_crl equal 11-01-2018 "$T_ISSUE"
day_crl equal 12-01-2018 "$(ep "2018-01-12 08:00:00")"
mkdir -p "$out/crlday"/{second-missing,second-stale,empty,html}
cp "$out/crlday/before/11-01-2018.pem" "$out/crlday/second-missing/11-01-2018.pem"
cp "$out/crlday/before/11-01-2018.pem" "$out/crlday/second-stale/11-01-2018.pem"
day_crl second-stale 12-01-2018 "$(ep "2018-01-11 09:00:00")"
: >"$out/crlday/empty/11-01-2018.pem"
printf '<!DOCTYPE html>\n<html><head><title>Not here</title></head><body><p>No CRL today.</p></body></html>\n' \
    >"$out/crlday/html/11-01-2018.pem"
# The day CRLs are not CRLs of any other role.
file crlday.dir "$out/crlday"

# Int: CRL a before leafR is revoked at all (`-gencrl` lists every revoked
# entry whatever its date), then b after.
gencrl int int-a "$(ep "2022-05-01")" "$(ep "2022-06-01")"
gencrl int int-a-v1 "$(ep "2022-05-01")" "$(ep "2022-06-01")" v1
# Two CRLs of 2022-06-20, current until August: int-r-good made as if
# leafR's revocation had not been recorded yet, int-r-revoked listing it.
gencrl int int-r-good "$(ep "2022-06-20")" "$(ep "2022-08-01")"
revoke int leafR "$T_R" -crl_reason keyCompromise
gencrl int int-r-revoked "$(ep "2022-06-20")" "$(ep "2022-08-01")"
gencrl int int-b "$(ep "2022-07-01")" "$(ep "2022-08-01")"
# A reason code is a CRL entry extension, which makes `openssl ca` write v2.
set_revocation int leafR "$T_R" none
gencrl int int-b-v1 "$(ep "2022-07-01")" "$(ep "2022-08-01")" v1
set_revocation int leafR "$T_R" keyCompromise
gencrl int int-b-critical "$(ep "2022-07-01")" "$(ep "2022-08-01")" critical
revoke int leafH "$T_H" -crl_hold 1.2.840.10040.2.2
gencrl int int-now "$((NOW - 3600))" "$((NOW + DAY))"
set_revocation int leafH "$T_H" removeFromCRL
gencrl int int-removefromcrl "$((NOW - 3600))" "$((NOW + DAY))"
set_revocation int leafH "$T_H" "certificateHold,1.2.840.10040.2.2"

# Root: before and after Int2's revocation at r, and now.
gencrl root root-before "$(ep "2022-12-01")" "$(ep "2023-01-01")"
revoke root int2 "$T_r" -crl_reason CACompromise
gencrl root root-after "$(ep "2023-02-01")" "$(ep "2023-03-01")"
gencrl root root-now "$((NOW - 3600))" "$((NOW + DAY))"
gencrl int2 int2-now "$((NOW - 3600))" "$((NOW + DAY))"
gencrl other other-now "$((NOW - 3600))" "$((NOW + DAY))"
# Same issuer name as Int, another key: its signature fails under Int's key.
gencrl samedn int-samedn-now "$((NOW - 3600))" "$((NOW + DAY))"

cp "$out/crl/int-now.crl.der" "$out/files/crl/int.crl"
cp "$out/crl/root-now.crl.der" "$out/files/crl/root.crl"
cp "$out/crl/int2-now.crl.der" "$out/files/crl/int2.crl"
cp "$out/crl/other-now.crl.der" "$out/files/crl/other.crl"
cp "$out/crl/int-now.crl.pem" "$out/files/crl/int.pem"
cp "$out/crl/int-now.crl.p7" "$out/files/crl/int.p7c"
file files.dir "$out/files"

# ---------------------------------------------------------------------------
# OCSP material at a fixed past time (frozen clock: producedAt is exact).
ocsp="$out/ocsp"
ocsp_req() { # name cert issuer args...
    local n=$1 cert=$2 iss=$3
    shift 3
    # A digest option applies to the -cert options after it.
    openssl ocsp "$@" -issuer "$(c "$iss")" -cert "$(c "$cert")" -reqout "$ocsp/$n.req.der" >>"$log" 2>&1
    file "ocsp.$n.req" "$ocsp/$n.req.der"
}
ocsp_resp() { # name request args...
    local n=$1 req=$2
    shift 2
    "$faked" "$FT_FROZEN" openssl ocsp -index "$out/ca/int/index.txt" -CA "$(c int)" \
        -rsigner "$(c ocsp)" -rkey "$keys/ocsp.key.pem" -reqin "$ocsp/$req.req.der" \
        -respout "$out/canned/ocsp-$n.der" "$@" >>"$log" 2>&1 || die "OCSP response $n failed"
    file "ocsp.$n.resp" "$out/canned/ocsp-$n.der"
}
ocsp_req leafA leafA int
ocsp_req leafA-nononce leafA int -no_nonce
ocsp_req leafA-sha256 leafA int -sha256
ocsp_req leafR leafR int
ocsp_req leafH leafH int
ocsp_resp leafA-good leafA
ocsp_resp leafA-good-nononce leafA-nononce
ocsp_resp leafR-revoked leafR
ocsp_resp leafH-hold leafH
ocsp_resp leafA-nmin leafA -nmin 60
ocsp_resp leafA-ndays leafA -ndays 1
ocsp_resp leafA-keyid leafA -resp_key_id
ocsp_resp leafA-nocerts leafA -resp_no_certs
# Signed by Int itself (CA-signed responses).
"$faked" "$FT_FROZEN" openssl ocsp -index "$out/ca/int/index.txt" -CA "$(c int)" -rsigner "$(c int)" \
    -rkey "$keys/int.key.pem" -reqin "$ocsp/leafA.req.der" -respout "$out/canned/ocsp-leafA-casigned.der" >>"$log" 2>&1
file ocsp.leafA-casigned.resp "$out/canned/ocsp-leafA-casigned.der"
# tryLater: OCSPResponse { responseStatus tryLater(3) }, nothing else.
printf '\x30\x03\x0a\x01\x03' >"$out/canned/ocsp-trylater.der"
file ocsp.trylater.resp "$out/canned/ocsp-trylater.der"
# Any response to request leafA answers another request with a wrong nonce.
file ocsp.wrong-nonce.resp "$out/canned/ocsp-leafA-good.der"
# Chains: one response answering for two certificates (leafR's single
# response first), and one produced in 2019, before leafA's notBefore.
ocsp_req leafR-leafA leafA int -issuer "$(c int)" -cert "$(c leafR)"
ocsp_resp leafR-leafA leafR-leafA
"$faked" "2019-06-15 12:00:00" openssl ocsp -index "$out/ca/int/index.txt" -CA "$(c int)" \
    -rsigner "$(c ocsp)" -rkey "$keys/ocsp.key.pem" -reqin "$ocsp/leafA.req.der" \
    -respout "$out/canned/ocsp-leafA-2019.der" >>"$log" 2>&1 || die "OCSP response leafA-2019 failed"
file ocsp.leafA-2019.resp "$out/canned/ocsp-leafA-2019.der"
file ocsp.int.index "$out/ca/int/index.txt"
file ocsp.root.index "$out/ca/root/index.txt"
file ocsp.int2.index "$out/ca/int2/index.txt"
file ocsp.other.index "$out/ca/other/index.txt"

# ---------------------------------------------------------------------------
# Chain revocation at the edges: CRLs of Int's name signed by another key,
# CRLs whose thisUpdate sits on leafB's validity bounds, a root CRL covering
# mid-2022, and stored answers produced on and just before b's thisUpdate.
gencrl_noaki() { # ca name last next: a v2 CRL without authorityKeyIdentifier
    local ca=$1 name=$2 pem="$out/crl/$2.crl.pem"
    openssl ca -gencrl -config "$cnf" -name "ca_$ca" -cert "${CA_CERT[$ca]}" -keyfile "${CA_KEY[$ca]}" \
        -crl_lastupdate "$(gt "$3")" -crl_nextupdate "$(gt "$4")" -out "$pem" >>"$log" 2>&1 ||
        die "CRL $name failed"
    pem2der "$pem" "$out/crl/$name.crl.der"
    file "crl.$name.pem" "$pem"
    file "crl.$name.der" "$out/crl/$name.crl.der"
    TIMES[crl.$name.this_update]=$3
    TIMES[crl.$name.next_update]=$4
}
# b's window, Int's name, int-samedn's key: without a key identifier it is
# taken for Int's and fails its signature; with one it is passed over.
gencrl_noaki samedn int-badsig "$(ep "2022-07-01")" "$(ep "2022-08-01")"
gencrl samedn int-samedn-akid "$(ep "2022-07-01")" "$(ep "2022-08-01")"
issue leafB int leafvar "$DN_BASE/CN=Tarn Leaf B" leaf_sign "$(ep "2022-03-01 00:00:00")" "$(ep "2022-09-01 00:00:00")"
T_LEAFB_NEXT=$(ep "2023-06-01")
gencrl int int-leafb-nb "${CERT_NB[leafB]}" "$T_LEAFB_NEXT"
gencrl int int-leafb-nb-minus1 "$((CERT_NB[leafB] - 1))" "$T_LEAFB_NEXT"
gencrl int int-leafb-na "${CERT_NA[leafB]}" "$T_LEAFB_NEXT"
gencrl int int-leafb-na-plus1 "$((CERT_NA[leafB] + 1))" "$T_LEAFB_NEXT"
# rb lists nothing: Int2's revocation at r is hidden from the index while
# it is made (`openssl ca -gencrl` lists every revoked entry).
root_idx="$out/ca/root/index.txt"
cp "$root_idx" "$root_idx.keep"
awk -F'\t' -v OFS='\t' -v s="${CERT_SERIAL[int2]}" '$4 == s { $1 = "V"; $3 = "" } { print }' \
    "$root_idx.keep" >"$root_idx"
gencrl root root-rb "$(ep "2022-04-01")" "$(ep "2023-04-01")"
mv "$root_idx.keep" "$root_idx"
# A delegated responder valid in 2022 only, and an answer it signed at ocsp.at.
issue ocspold int ocsp "$DN_BASE/CN=Tarn Test OCSP Signer 2022" ocsp_signer "$(ep "2022-01-01")" "$(ep "2023-01-01")"
"$faked" "$FT_FROZEN" openssl ocsp -index "$out/ca/int/index.txt" -CA "$(c int)" \
    -rsigner "$(c ocspold)" -rkey "$keys/ocsp.key.pem" -reqin "$ocsp/leafA.req.der" \
    -respout "$out/canned/ocsp-leafA-ocspold.der" >>"$log" 2>&1 || die "OCSP response leafA-ocspold failed"
file ocsp.leafA-ocspold.resp "$out/canned/ocsp-leafA-ocspold.der"
for at in "2022-07-01 00:00:00" "2022-06-30 23:59:59"; do
    n="leafA-$(date -u -d "$at" +%Y%m%d%H%M%S)"
    "$faked" "$at" openssl ocsp -index "$out/ca/int/index.txt" -CA "$(c int)" \
        -rsigner "$(c ocsp)" -rkey "$keys/ocsp.key.pem" -reqin "$ocsp/leafA.req.der" \
        -respout "$out/canned/ocsp-$n.der" >>"$log" 2>&1 || die "OCSP response $n failed"
    file "ocsp.$n.resp" "$out/canned/ocsp-$n.der"
done
# Answers for leafR before and after the CRLs of 2022-06-20 (no
# nextUpdate): "revoked" from Int's index, and "good" from a copy of it
# that does not know the revocation.
awk -F'\t' -v OFS='\t' -v s="${CERT_SERIAL[leafR]}" '$4 == s { $1 = "V"; $3 = "" } { print }' \
    "$out/ca/int/index.txt" >"$ocsp/int-leafR-valid.index"
for at in "2022-06-05 00:00:00" "2022-07-10 00:00:00"; do
    for kind in good revoked; do
        n="leafR-$kind-$(date -u -d "$at" +%Y%m%d)"
        idx="$out/ca/int/index.txt"
        [[ $kind == revoked ]] || idx="$ocsp/int-leafR-valid.index"
        "$faked" "$at" openssl ocsp -index "$idx" -CA "$(c int)" -rsigner "$(c ocsp)" \
            -rkey "$keys/ocsp.key.pem" -reqin "$ocsp/leafR.req.der" \
            -respout "$out/canned/ocsp-$n.der" >>"$log" 2>&1 || die "OCSP response $n failed"
        file "ocsp.$n.resp" "$out/canned/ocsp-$n.der"
    done
done

# ---------------------------------------------------------------------------
# XML CRL service answers, served by the front's canned route as text/xml.
xml_ok() { # crl-pem cert-pem status
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<Tarn>\n\t<Answer>\n\t\t<Header>\n\t\t\t<Type version="1">pellam</Type>\n\t\t</Header>\n\t\t<Body status="%s">\n\t\t\t<OK>\n\t\t\t\t<CRL>%s</CRL>\n\t\t\t\t<IssuerCertificate>%s</IssuerCertificate>\n\t\t\t</OK>\n\t\t</Body>\n\t</Answer>\n</Tarn>\n' \
        "$3" "$(cat "$1")" "$(cat "$2")"
}
xml_error() { # code message
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<Tarn>\n\t<Answer>\n\t\t<Header>\n\t\t\t<Type version="1">pellam</Type>\n\t\t</Header>\n\t\t<Body status="error">\n\t\t\t<Error>\n\t\t\t\t<Code>%s</Code>\n\t\t\t\t<Message>%s</Message>\n\t\t\t</Error>\n\t\t</Body>\n\t</Answer>\n</Tarn>\n' "$1" "$2"
}
x="$out/canned"
xml_ok "$out/crl/int-b.crl.pem" "$(c int)" ok >"$x/xmlcrl-ok.xml"
xml_ok "$out/crl/int-b.crl.pem" "$(c int)" OK >"$x/xmlcrl-status-upper.xml"
xml_ok "$out/crl/int-b.crl.pem" "$(c int)" ok | sed 's/<Type version="1">/<Type>/' >"$x/xmlcrl-type-noversion.xml"
xml_ok "$out/crl/int-b.crl.pem" "$(c int)" ok | sed '/IssuerCertificate/,/IssuerCertificate/d' >"$x/xmlcrl-no-issuercert.xml"
xml_ok "$out/crl/int-b.crl.pem" "$(c int)" ok | iconv -f UTF-8 -t UTF-16 | cat >"$x/xmlcrl-ok-utf16.xml"
xml_error 17 X >"$x/xmlcrl-error.xml"
xml_error -1 "Unknown issuer" >"$x/xmlcrl-error-neg.xml"
printf '<?xml version="1.0"?>\n<Tarn><Answer><Header>\n' >"$x/xmlcrl-notwellformed.xml"
for n in ok status-upper type-noversion no-issuercert ok-utf16 error error-neg notwellformed; do
    file "xmlcrl.$n" "$x/xmlcrl-$n.xml"
done
file canned.dir "$out/canned"

# ---------------------------------------------------------------------------
# Online CRL downloads: a leaf whose distribution points are only ldap and
# https, and one whose first of two points answers 503 (the front's canned
# route with a status) and whose second is Int's CRL; and a day case that
# holds Int's CRL b for 15 and 16 July 2022.
cat >>"$cnf" <<EOF

[ leaf_crldp_ldap_tls ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints  = dp_ldap, dp_https

[ leaf_crldp_503 ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints  = dp_503, dp_good

[ dp_503 ]
fullname = URI:$front/canned/xmlcrl-error.xml?status=503&ct=text/plain
EOF
issue leafCrldpLdapTls int leafvar "$DN_BASE/CN=Tarn Leaf CRLDP ldap https" leaf_crldp_ldap_tls \
    "$T_LEAF_NB" "$T_LEAF_NA"
issue leafCrldp503 int leafvar "$DN_BASE/CN=Tarn Leaf CRLDP 503" leaf_crldp_503 "$T_LEAF_NB" "$T_LEAF_NA"
mkdir -p "$out/crlday/int-b"
cp "$out/crl/int-b.crl.pem" "$out/crlday/int-b/15-07-2022.pem"
cp "$out/crl/int-b.crl.pem" "$out/crlday/int-b/16-07-2022.pem"

# ---------------------------------------------------------------------------
# Certificate checks and proof of existence.
cat >>"$cnf" <<EOF

[ leaf_qc ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
qcStatements           = DER:300A3008060604008E460101

[ leaf_kindel ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
1.3.6.1.4.1.61094.4.3  = ASN1:UTF8String:K-0001

[ leaf_kindel2 ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
1.3.6.1.4.1.61094.4.3  = ASN1:UTF8String:K-0002

[ leaf_kindel_qc ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
qcStatements           = DER:300A3008060604008E460101
1.3.6.1.4.1.61094.4.3  = ASN1:UTF8String:K-0001
EOF
# QC and kindel-ID leaves under Int, for the certificate classes.
issue leafQC int leafvar "$DN_BASE/CN=Tarn Leaf QC" leaf_qc "$T_LEAF_NB" "$T_LEAF_NA"
issue leafKindel int leafvar "$DN_BASE/CN=Tarn Leaf Kindel" leaf_kindel "$T_LEAF_NB" "$T_LEAF_NA"
issue leafKindel2 int leafvar "$DN_BASE/CN=Tarn Leaf Kindel 2" leaf_kindel2 "$T_LEAF_NB" "$T_LEAF_NA"
issue leafKindelQC int leafvar "$DN_BASE/CN=Tarn Leaf Kindel QC" leaf_kindel_qc "$T_LEAF_NB" "$T_LEAF_NA"
# Self-signed (Int's database keeps the serial), so that its issuer name
# holds "Tarn" and "Standard".
issue leafStandard self:int leafvar "$DN_BASE/CN=Tarn Standard Signer" leaf_nocrldp "$T_LEAF_NB" "$T_LEAF_NA"
# leafA with one digit of its notAfter text turned into a letter: it still
# decodes, but no validity time can be read from it.
python3 "$(dirname "$self")/certfixture.py" bad-time "$out/certs/leafA.cert.der" \
    "$out/certs/leafBadTime.cert.der" >>"$log" 2>&1 || die "leafBadTime failed"
file leafBadTime.cert.der "$out/certs/leafBadTime.cert.der"

# Int2's CRLs X0, X1 and X1r and the root's R1 and R2 around Int2's
# revocation at r. R1 must list nothing: `-gencrl` lists every revoked entry
# of the index whatever its date, so it is made over an empty index.
gencrl int2 int2-x0 "$(ep "2022-12-01")" "$(ep "2023-06-01")"
gencrl int2 int2-x1 "$(ep "2022-12-15")" "$(ep "2023-06-01")"
gencrl int2 int2-x1r "$(ep "2022-12-20")" "$(ep "2023-06-01")"
mv "$out/ca/root/index.txt" "$out/ca/root/index.txt.kept"
: >"$out/ca/root/index.txt"
gencrl root root-r1 "$(ep "2022-12-01")" "$(ep "2023-06-01")"
mv "$out/ca/root/index.txt.kept" "$out/ca/root/index.txt"
gencrl root root-r2 "$(ep "2023-02-01")" "$(ep "2023-08-01")"
# A root CRL current over leafR's revocation and Int2's, and Int CRLs whose
# nextUpdate is exactly T = poe.t and one second later.
gencrl root root-long "$(ep "2022-04-01")" "$(ep "2023-04-01")"
T_POE=$(ep "2024-01-01 00:00:00")
TIMES[poe.t]=$T_POE
gencrl int int-next-t "$(ep "2023-12-01")" "$T_POE"
gencrl int int-next-t1 "$(ep "2023-12-01")" "$((T_POE + 1))"
# Path retries with proof of existence. The keys are reused ones: only the
# keys within one path must differ.
#   Cross-certified pair: Root2 (self-signed, 2020-2040) and IntX issued
#   twice with key K (client): IntX1 by the root, IntX2 by Root2; leafY
#   under IntX.
#   Five certificates: MidR under the root (revoked at r), Sub (key S, the
#   ocsp key) issued as Sub1 by MidR and as Sub2 by IntP, an intermediate
#   without a path-length limit; leafS under Sub.
cat >>"$cnf" <<EOF

[ v3_ca_open ]
basicConstraints       = critical,CA:TRUE
keyUsage               = critical,keyCertSign,cRLSign
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
EOF
declare -A POE_CA_SERIAL=([root2]=6000 [intx]=7000 [midr]=8000 [intp]=9000 [sub]=9500)
for c in root2 intx midr intp sub; do
    ca_section "$c" >>"$cnf"
    d="$out/ca/$c"
    mkdir -p "$d/newcerts"
    : >"$d/index.txt"
    echo "unique_subject = no" >"$d/index.txt.attr"
    echo "${POE_CA_SERIAL[$c]}" >"$d/serial"
    echo 1000 >"$d/crlnumber"
done
T_2020=$(ep "2020-01-01")
issue root2 self:root2 tsaother "$DN_BASE/CN=Tarn Test Root2 CA" v3_root "$T_2020" "$T_ROOT_NA"
set_ca root2 root2 tsaother
issue intx1 root client "$DN_BASE/CN=Tarn Test IntX CA" v3_int_other "$T_ROOT_NB" "$T_ROOT_NA"
issue intx2 root2 client "$DN_BASE/CN=Tarn Test IntX CA" v3_int_other "$T_2020" "$T_ROOT_NA"
set_ca intx intx1 client
issue leafY intx leafvar "$DN_BASE/CN=Tarn Leaf Y" leaf_nocrldp "$T_LEAF_NB" "$T_LEAF_NA"
issue midr root tsa "$DN_BASE/CN=Tarn Test MidR CA" v3_ca_open "$T_ROOT_NB" "$T_ROOT_NA"
set_ca midr midr tsa
issue intp root samedn "$DN_BASE/CN=Tarn Test IntP CA" v3_ca_open "$T_ROOT_NB" "$T_ROOT_NA"
set_ca intp intp samedn
issue sub1 midr ocsp "$DN_BASE/CN=Sub" v3_int_other "$T_2020" "$T_ROOT_NA"
issue sub2 intp ocsp "$DN_BASE/CN=Sub" v3_int_other "$T_2020" "$T_ROOT_NA"
set_ca sub sub1 ocsp
issue leafS sub leafvar "$DN_BASE/CN=Tarn Leaf S" leaf_nocrldp "$T_LEAF_NB" "$T_LEAF_NA"
gencrl intx intx-k "$(ep "2022-07-01")" "$(ep "2022-08-01")"
gencrl root2 root2-long "$(ep "2022-04-01")" "$(ep "2023-04-01")"
gencrl sub sub-s "$(ep "2023-02-01")" "$(ep "2023-08-01")"
gencrl midr midr-mid "$(ep "2023-02-01")" "$(ep "2023-08-01")"
gencrl intp intp-mid "$(ep "2023-02-01")" "$(ep "2023-08-01")"
# MidR is revoked only now: every root CRL made before lists Int2 alone.
revoke root midr "$T_r" -crl_reason CACompromise
gencrl root root-midr "$(ep "2023-02-01")" "$(ep "2023-08-01")"


# A signing leaf whose own key is an RSASSA-PSS key (id-RSASSA-PSS, not
# rsaEncryption): what it signs is a PSS signature.
issue leafPSSKey int leafPSSKey "$DN_BASE/CN=Tarn Leaf PSS Key" leaf_sign "$T_LEAF_NB" "$T_LEAF_NA"
# ---------------------------------------------------------------------------
# Signature-policy verifier: certificates against a policy's constraints.
#   IntPolicy under the root and leafPolicy under it, both naming the test
#   policy OID, so that chains with an explicit policy pass; IntSHA1 under
#   the root signed with SHA-1, and leafIntSHA1 under it; leaf1024, a
#   1024-bit RSA signer under Int. Their own keys live in the key cache
#   beside the shared ones (same lock), made once.
readonly SPV_CERT_POLICY="1.3.6.1.4.1.61094.99.10"
spv_keys() {
    exec 9>"$keys/.lock"
    flock 9
    local n
    for n in spv-intpol spv-intsha1; do
        [[ -f "$keys/$n.csr.pem" ]] || make_key "$n" rsa2048
    done
    if [[ ! -f "$keys/spv-rsa1024.csr.pem" ]]; then
        openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$keys/spv-rsa1024.key.pem" 2>/dev/null
        openssl req -new -key "$keys/spv-rsa1024.key.pem" -subj "/CN=placeholder" -config /dev/null \
            -out "$keys/spv-rsa1024.csr.pem"
    fi
    exec 9>&-
    cp "$keys"/spv-*.key.pem "$out/keys/"
}
spv_keys >>"$log" 2>&1 || die "policy verifier keys failed"
cat >>"$cnf" <<EOF

[ spv_int_policy ]
basicConstraints       = critical,CA:TRUE,pathlen:0
keyUsage               = critical,keyCertSign,cRLSign
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
certificatePolicies    = $SPV_CERT_POLICY

[ spv_leaf_policy ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
certificatePolicies    = $SPV_CERT_POLICY
EOF
declare -A SPV_CA_SERIAL=([intpolicy]=9700 [intsha1]=9800)
for c in intpolicy intsha1; do
    ca_section "$c" >>"$cnf"
    d="$out/ca/$c"
    mkdir -p "$d/newcerts"
    : >"$d/index.txt"
    echo "unique_subject = no" >"$d/index.txt.attr"
    echo "${SPV_CA_SERIAL[$c]}" >"$d/serial"
    echo 1000 >"$d/crlnumber"
done
issue intPolicy root spv-intpol "$DN_BASE/CN=Tarn Test Policy CA" spv_int_policy "$T_ROOT_NB" "$T_ROOT_NA"
set_ca intpolicy intPolicy spv-intpol
issue leafPolicy intpolicy leafvar "$DN_BASE/CN=Tarn Leaf Policy" spv_leaf_policy "$T_LEAF_NB" "$T_LEAF_NA"
issue intSHA1 root spv-intsha1 "$DN_BASE/CN=Tarn Test SHA1 CA" v3_int_other "$T_ROOT_NB" "$T_ROOT_NA" -md sha1
set_ca intsha1 intSHA1 spv-intsha1
issue leafIntSHA1 intsha1 leafvar "$DN_BASE/CN=Tarn Leaf Under SHA1 CA" leaf_nocrldp "$T_LEAF_NB" "$T_LEAF_NA"
issue leaf1024 int spv-rsa1024 "$DN_BASE/CN=Tarn Leaf RSA1024" leaf_nocrldp "$T_LEAF_NB" "$T_LEAF_NA"

# ---------------------------------------------------------------------------
# X.509 certificate validation: qualified leaves under Int (leafQ:
# QcCompliance and QcType eSign, EKU emailProtection; leafQweb: QcType web;
# leafQclient: QcCompliance and eSign with EKU clientAuth), a 1024-bit
# intermediate (int1024, sha256WithRSAEncryption) with leafInt1024 under it,
# a SHA-1 CRL of Int, CRLs of Int and the root for March 2024, and a TSA
# section that lists the TSA's whole chain in its ESS identifiers.
cat >>"$cnf" <<EOF

[ xv_leaf_q ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints  = URI:${URLS[crl.int]}
qcStatements           = ASN1:SEQUENCE:xv_qcs_esign

[ xv_leaf_qweb ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = emailProtection
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints  = URI:${URLS[crl.int]}
qcStatements           = ASN1:SEQUENCE:xv_qcs_web

[ xv_leaf_qclient ]
basicConstraints       = CA:FALSE
keyUsage               = critical,digitalSignature,nonRepudiation
extendedKeyUsage       = clientAuth
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints  = URI:${URLS[crl.int]}
qcStatements           = ASN1:SEQUENCE:xv_qcs_esign

[ xv_qcs_esign ]
s1 = SEQUENCE:xv_qc_compliance
s2 = SEQUENCE:xv_qc_type_esign
[ xv_qcs_web ]
s1 = SEQUENCE:xv_qc_compliance
s2 = SEQUENCE:xv_qc_type_web
[ xv_qc_compliance ]
id = OID:0.4.0.1862.1.1
[ xv_qc_type_esign ]
id = OID:0.4.0.1862.1.6
types = SEQUENCE:xv_qc_types_esign
[ xv_qc_types_esign ]
t1 = OID:0.4.0.1862.1.6.1
[ xv_qc_type_web ]
id = OID:0.4.0.1862.1.6
types = SEQUENCE:xv_qc_types_web
[ xv_qc_types_web ]
t1 = OID:0.4.0.1862.1.6.3
EOF
issue leafQ int leafvar "$DN_BASE/CN=Tarn Leaf Q" xv_leaf_q "$T_LEAF_NB" "$T_LEAF_NA"
issue leafQweb int leafvar "$DN_BASE/CN=Tarn Leaf Q Web" xv_leaf_qweb "$T_LEAF_NB" "$T_LEAF_NA"
issue leafQclient int leafvar "$DN_BASE/CN=Tarn Leaf Q Client" xv_leaf_qclient "$T_LEAF_NB" "$T_LEAF_NA"
# The 1024-bit key is the policy verifier's (already in the key cache).
ca_section int1024 >>"$cnf"
mkdir -p "$out/ca/int1024/newcerts"
: >"$out/ca/int1024/index.txt"
echo "unique_subject = no" >"$out/ca/int1024/index.txt.attr"
echo 9900 >"$out/ca/int1024/serial"
echo 1000 >"$out/ca/int1024/crlnumber"
issue int1024 root spv-rsa1024 "$DN_BASE/CN=Tarn Test Int 1024 CA" v3_int_other "$T_ROOT_NB" "$T_ROOT_NA"
set_ca int1024 int1024 spv-rsa1024
issue leafInt1024 int1024 leafvar "$DN_BASE/CN=Tarn Leaf Under 1024 CA" leaf_nocrldp "$T_LEAF_NB" "$T_LEAF_NA"
gencrl int1024 int1024-now "$((NOW - 3600))" "$((NOW + DAY))"
# Int's CRL signed with SHA-1 (now-relative, as int-now), and the March
# 2024 CRLs of Int and the root.
openssl ca -gencrl -config "$cnf" -name ca_int -cert "${CA_CERT[int]}" -keyfile "${CA_KEY[int]}" -md sha1 \
    -crl_lastupdate "$(gt "$((NOW - 3600))")" -crl_nextupdate "$(gt "$((NOW + DAY))")" -crlexts crl_ext \
    -out "$out/crl/int-sha1.crl.pem" >>"$log" 2>&1 || die "CRL int-sha1 failed"
pem2der "$out/crl/int-sha1.crl.pem" "$out/crl/int-sha1.crl.der"
file crl.int-sha1.pem "$out/crl/int-sha1.crl.pem"
file crl.int-sha1.der "$out/crl/int-sha1.crl.der"
TIMES[crl.int-sha1.this_update]=$((NOW - 3600))
TIMES[crl.int-sha1.next_update]=$((NOW + DAY))
gencrl int int-2024-03 "$(ep "2024-03-01")" "$(ep "2024-04-01")"
gencrl root root-2024-03 "$(ep "2024-03-01")" "$(ep "2024-04-01")"
# The TSA section needs tsa.cnf written by the background job: every job
# started so far is waited for here (and taken off the list).
for job in "${bg_jobs[@]}"; do wait "$job" || die "a background job failed"; done
bg_jobs=()
cat >>"$out/tsa/tsa.cnf" <<EOF
[ tsa_esschain ]
dir                    = $out/tsa
serial                 = \$dir/serial
crypto_device          = builtin
signer_cert            = $(c tsa)
certs                  = $out/certs/tsa.chain.pem
signer_key             = $keys/tsa.key.pem
signer_digest          = sha256
default_policy         = 1.2.3.4.1
other_policies         = 1.2.3.4.5, 1.2.3.4.6
digests                = sha1, sha224, sha256, sha384, sha512
accuracy               = secs:1, millisecs:500, microsecs:100
clock_precision_digits = 3
ordering               = yes
tsa_name               = yes
ess_cert_id_chain      = yes
ess_cert_id_alg        = sha256

EOF
"$faked" "$FT_FROZEN" openssl ts -reply -config "$out/tsa/tsa.cnf" -section tsa_esschain \
    -queryfile "$out/tsa/sha256.tsq" -token_out -out "$out/canned/tsa-esschain.token.der" >>"$log" 2>&1 ||
    die "TSA token esschain failed"
file tsa.esschain.token "$out/canned/tsa-esschain.token.der"
# Time-stamping authorities of chosen validity (the `tsa` key and
# extensions, issued by Int): for archive chains in which a newer time stamp
# proves an older one whose authority has expired since.
issue tsa-until2025 int tsa "$DN_BASE/CN=Tarn Test TSA Until 2025" tsa \
    "$(ep "2023-01-01 00:00:00")" "$(ep "2025-01-01 00:00:00")"
issue tsa-until2026 int tsa "$DN_BASE/CN=Tarn Test TSA Until 2026" tsa \
    "$(ep "2023-01-01 00:00:00")" "$(ep "2026-01-01 00:00:00")"
# An Int CRL issued while both were valid and current until after both
# were in use.
gencrl int int-2024 "$(ep "2024-07-01 00:00:00")" "$(ep "2025-12-31 00:00:00")"

# Qualified leaves (leafQ's profile) for the revocation checks of the
# validation, which judges only qualified signers to the end: leafQR
# revoked at R and leafQH put on hold at H (as leafR and leafH, whose profile
# has no QC statements), and leafQX under Int2, which the root revokes at r.
# int-q-now is int-now with leafQR and leafQH added. Made last, so that no
# serial or CRL made before changes.
issue leafQR int leafvar "$DN_BASE/CN=Tarn Leaf QR" xv_leaf_q "$T_LEAF_NB" "$T_LEAF_NA"
issue leafQH int leafvar "$DN_BASE/CN=Tarn Leaf QH" xv_leaf_q "$T_LEAF_NB" "$T_LEAF_NA"
issue leafQX int2 leafvar "$DN_BASE/CN=Tarn Leaf QX" xv_leaf_q "$T_LEAF_NB" "$T_LEAF_NA"
revoke int leafQR "$T_R" -crl_reason keyCompromise
revoke int leafQH "$T_H" -crl_hold 1.2.840.10040.2.2
gencrl int int-q-now "$((NOW - 3600))" "$((NOW + DAY))"

for j in "${bg_jobs[@]}"; do wait "$j" || die "a background job failed"; done

# leafQ's key and certificate with Int's, as a signer keeps them: the signer
# of the first program that the install test runs. Made last, so that no
# earlier file changes.
openssl pkcs12 -export -passout "pass:$PW" -out "$out/p12/leafQ.chain.p12" -in "$(c leafQ)" \
    -inkey "$keys/leafvar.key.pem" -certfile "$(c int)" -name leafQ >>"$log" 2>&1 ||
    die "pkcs12 leafQ.p12.chain failed"
file leafQ.p12.chain "$out/p12/leafQ.chain.p12"
pass leafQ.p12.chain "$PW"

# ---------------------------------------------------------------------------
# Manifest (built with printf -v: a subshell per value would cost seconds)
while IFS=$'\t' read -r kind role value; do
    case "$kind" in
        f) FILES[$role]=$value ;;
        p) PASS[$role]=$value ;;
    esac
done <"$registry"
rm -f "$registry"
J=""
jstr() { local s=${1//\\/\\\\}; s=${s//\"/\\\"}; J+="\"$s\""; }
jobj() { # name of an associative array, "str" or "num"
    local -n a=$1
    local k sep=""
    J+="{"
    while IFS= read -r k; do
        [[ -n "$k" ]] || continue
        J+="$sep"$'\n    '
        sep=","
        jstr "$k"
        J+=": "
        if [[ $2 == num ]]; then J+="${a[$k]}"; else jstr "${a[$k]}"; fi
    done < <(printf '%s\n' "${!a[@]}" | sort)
    J+=$'\n  }'
}
J+=$'{\n  "version": 1,\n  "generated": '"$NOW"$',\n  "front": '
jstr "$front"
J+=$',\n  "files": ';     jobj FILES str
J+=$',\n  "passwords": ' ; jobj PASS str
J+=$',\n  "times": ';     jobj TIMES num
J+=$',\n  "urls": ';      jobj URLS str
J+=$',\n  "certs": {'
sep=""
while IFS= read -r n; do
    J+="$sep"$'\n    '
    sep=","
    jstr "$n"
    J+=': {"serial": '; jstr "${CERT_SERIAL[$n]}"
    J+=', "subject": '; jstr "${CERT_SUBJECT[$n]}"
    J+=", \"not_before\": ${CERT_NB[$n]}, \"not_after\": ${CERT_NA[$n]}, \"issuer\": "
    jstr "${CERT_ISSUER[$n]}"
    J+="}"
done < <(printf '%s\n' "${!CERT_SERIAL[@]}" | sort)
J+=$'\n  }\n}\n'
printf '%s' "$J" >"$out/manifest.json.tmp"
mv "$out/manifest.json.tmp" "$out/manifest.json"
