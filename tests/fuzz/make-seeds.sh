#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets, one folder per target, from
# the test PKI (certificates, keys, PKCS#12 files, CRLs, OCSP replies, XML
# CRL answers), the time-stamp tokens of make-tokens.sh, the real-world
# samples (read in place, copied) and a few texts written here. Targets
# whose first byte chooses a mode get each file once per mode. Keys and
# containers are re-encrypted with the targets' password "fuzz" and one
# iteration, so that a mutated file is not mostly key derivation. Nothing
# here is committed.
#
#   make-seeds.sh --pki PKI_DIR --tokens DIR [--interop DIR] --out DIR
set -euo pipefail
export LC_ALL=C

pki="" tokens="" interop="" out=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --pki) pki=$2; shift ;;
        --tokens) tokens=$2; shift ;;
        --interop) interop=$2; shift ;;
        --out) out=$2; shift ;;
        *) echo "make-seeds.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
[[ -n "$pki" && -n "$tokens" && -n "$out" ]] ||
    { echo "usage: make-seeds.sh --pki DIR --tokens DIR [--interop DIR] --out DIR" >&2; exit 2; }

# find does not enter a start folder given as a link (the PKI's "current").
pki=$(cd "$pki" && pwd -P)
tokens=$(cd "$tokens" && pwd -P)
# Made beside the target folder and moved into place once complete, so an
# interrupted run never leaves a partial corpus that looks up to date.
final=$out
out="$final.tmp.$$"
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work" "$out"' EXIT

# Larger files only slow the fuzzer down; its -max_len cuts them anyway.
max_seed=65536

# seed TARGET FILE [MODE_BYTE]: copies FILE (with a leading mode byte).
n=0
seed() {
    local target=$1 file=$2 mode=${3-}
    [[ -f "$file" ]] || return 0
    [[ $(stat -c %s "$file") -le $max_seed ]] || return 0
    mkdir -p "$out/$target"
    n=$((n + 1))
    if [[ -n "$mode" ]]; then
        { printf "\\x$(printf %02x "$mode")"; cat "$file"; } > "$out/$target/s$n"
    else
        cp "$file" "$out/$target/s$n"
    fi
}
# text TARGET TEXT: a seed from a printf format.
text() {
    mkdir -p "$out/$1"
    n=$((n + 1))
    printf "$2" > "$out/$1/s$n"
}
is_pem() { grep -q -- "-----BEGIN" "$1" 2>/dev/null; }
files() { find "$@" -type f 2>/dev/null | sort; }

# --- HTTP ---------------------------------------------------------------------
responses=(
    'HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: 5\r\n\r\nhello'
    'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n'
    'HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok'
    'HTTP/1.0 204 No Content\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n'
    'HTTP/1.0 200 OK\r\nLast-Modified: Sunday, 06-Nov-94 08:49:37 GMT\r\n\r\nclose-delimited body'
    'HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n'
    'HTTP/1.1 304 Not Modified\r\nExpires: Sun Nov  6 08:49:37 1994\r\n\r\n'
    'HTTP/1.1 200 Connection established\r\nProxy-Agent: x\r\n\r\n'
    'HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n'
    'HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd'
    'HTTP/1.1 503 Service Unavailable\r\nContent-Type: "text/plain"\r\nContent-Length: 4\r\n\r\nbusy'
)
for r in "${responses[@]}"; do
    text http_split "$r"
    for mode in '\x00\x07' '\x01\x30' '\x06\x00' '\x02\xff'; do
        text http_response "$mode$r"
    done
done

# The body of a refused reply, as it reaches a log line (first byte: the
# bound).
text log_escape '\x28<html><body>Service Unavailable</body></html>\r\n'
text log_escape '\xffline one\nline two\r\n\x1b[31mred\x1b[0m\x7f\xc2\x85'
text log_escape '\x10\xe2\x82\xac\xf0\x9f\x98\x80 \xed\xa0\x80 \xc3\x28 \xf4\x90\x80\x80'

# --- texts ----------------------------------------------------------------------
# The bridge's texts: UTF-8 with a surrogate, an overlong form and a value
# past U+10FFFF among good sequences; UTF-16 (little-endian pairs) with a
# pair, a lone high and a lone low surrogate.
text fenrow_text 'Gr\xc3\xbc\xc3\x9fe \xe2\x82\xac \xf0\x9f\x98\x80 \xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80 \xe2\x82'
text fenrow_text 'S\x00i\x00g\x00n\x00 \x00=\xd8\x00\xde \x00\x00\xd8 \x00\x00\xdc\xac\x20'
for t in 20261217011500Z 20261217011500.5Z 261217011500Z 491231235959Z 500101000000Z \
         19700101000000Z 20000229120000Z 21000228235959.999Z 20190101000000 2019010100000Z; do
    text asn1_time "$t"
done
text base64 'TWFu\r\nTWE=\r\nTQ=='
text base64 'YWJj ZA=='
text base64 '30:82:01:0a:02:82:01:01'
text base64 '\x40AAECAwQFBgcICQ=='

# --- certificates, names, keys, containers -----------------------------------------
certs=()
while IFS= read -r f; do certs+=("$f"); done < <(
    files "$pki" -name '*.cert.der'
    [[ -n "$interop" ]] && files "$interop" \( -name '*.cer' -o -name '*.crt' -o -name 'ca.pem' \
                                               -o -name 'cert.pem' -o -name 'root_CRL_issuer.pem' \))
for f in "${certs[@]}"; do
    if is_pem "$f"; then
        pem=$f
        der="$work/$n.der"
        openssl x509 -in "$f" -outform DER -out "$der" 2>/dev/null || continue
    else
        der=$f
        pem="$work/$n.pem"
        openssl x509 -inform DER -in "$f" -out "$pem" 2>/dev/null || continue
    fi
    seed certificate "$der" 0
    seed certificate "$pem" 1
    seed pem_der "$pem" 0
    seed pem_der "$pem" 1
    seed pem_der "$der" 2
    seed base64 "$pem"
    # The issuer and subject names as DER.
    python3 - "$der" "$work/name" <<'PY' || true
import sys
d = open(sys.argv[1], "rb").read()
def tlv(b, i):
    tag = b[i]; ln = b[i + 1]; j = i + 2
    if ln & 0x80:
        k = ln & 0x7F; ln = int.from_bytes(b[j:j + k], "big"); j += k
    return tag, j, j + ln
_, s, _ = tlv(d, 0)          # Certificate
_, t, _ = tlv(d, s)          # tbsCertificate
items = []
i = t
while len(items) < 6:
    tag, c, e = tlv(d, i)
    items.append((tag, i, e)); i = e
if items[0][0] != 0xA0:      # no [0] version: v1
    items.insert(0, None)
for k, idx in (("issuer", 3), ("subject", 5)):
    _, a, e = items[idx]
    open(sys.argv[2] + "." + k, "wb").write(d[a:e])
PY
    seed x509_name "$work/name.issuer"
    seed x509_name "$work/name.subject"
done
for f in $(files "$pki" -name 'bundle.*.pem' -o -name '*.chain.pem'); do
    seed pem_der "$f" 1
done

# Keys: clear PKCS#8 and traditional PEM, DER, and encrypted with "fuzz".
for f in $(files "$pki" -name '*.key.pem' -o -name '*.key.trad.pem' | head -n 12); do
    seed key "$f" 0
    seed key "$f" 8
    seed pem_der "$f" 4
    enc="$work/$n.enc.pem"
    if openssl pkcs8 -topk8 -in "$f" -out "$enc" -passout pass:fuzz -v2 aes-256-cbc -iter 1 \
        2>/dev/null; then
        seed key "$enc" 1
        seed key "$enc" 9
        seed pem_der "$enc" 5
    fi
    trad="$work/$n.trad.pem"
    if openssl pkey -in "$f" -out "$trad" -traditional -des3 -passout pass:fuzz 2>/dev/null; then
        seed key "$trad" 1
        seed key "$trad" 9
    fi
done
for f in $(files "$pki" -name '*.key.der'); do
    seed pem_der "$f" 6
done
# PKCS#12: certificate, key and chain, with "fuzz" and one iteration, and
# without any protection.
for name in leafA leafEC client; do
    c=$(files "$pki" -name "$name.cert.pem" | head -n 1)
    k=$(files "$pki" -name "$name.key.pem" | head -n 1)
    chain=$(files "$pki" -name 'int.chain.pem' | head -n 1)
    [[ -n "$c" && -n "$k" ]] || continue
    p12="$work/$name.p12"
    if openssl pkcs12 -export -in "$c" -inkey "$k" -certfile "$chain" -out "$p12" \
        -passout pass:fuzz -iter 1 -macalg sha256 2>/dev/null; then
        for mode in 3 7 11; do seed key "$p12" $mode; done
        seed pem_der "$p12" 7
    fi
    plain="$work/$name.plain.p12"
    if openssl pkcs12 -export -in "$c" -inkey "$k" -out "$plain" -passout pass: \
        -keypbe NONE -certpbe NONE -nomac 2>/dev/null; then
        for mode in 2 6 10; do seed key "$plain" $mode; done
        seed pem_der "$plain" 3
    fi
done

# --- time stamps -------------------------------------------------------------------
for f in $(files "$pki" "$tokens" -name '*.tsr'); do seed ts_response "$f"; done
for f in $(files "$pki" "$tokens" -name '*.token' -o -name '*.token.der' -o -name 'crafted-*.der' \
               -o -name 'signed-*.der' -o -name 'contentinfo-data.der'); do
    seed ts_token "$f"
done
if [[ -n "$interop" ]]; then
    for f in $(files "$interop" -name '*.tsr'); do seed ts_response "$f"; done
    for f in $(files "$interop" -name '*.tst'); do seed ts_token "$f"; done
fi

# --- OCSP replies, CRLs and the XML CRL service's answers ------------------------------
for f in $(files "$pki" -name 'ocsp-*.der'); do seed ocsp_response "$f"; done
for f in $(files "$pki/crl" -name '*.crl.der' -not -name 'day-*'); do seed crl "$f" 0; done
for f in $(files "$pki/crl" -name '*.crl.pem' -not -name 'day-*'); do seed crl "$f" 1; done
if [[ -n "$interop" ]]; then
    for f in $(files "$interop/crl" -name '*.crl' -o -name '*.der' -o -name '*.pem'); do
        openssl crl -in "$f" -noout 2>/dev/null && seed crl "$f" 1
        openssl crl -inform DER -in "$f" -noout 2>/dev/null && seed crl "$f" 0
    done
fi
for f in $(files "$pki" -name 'xmlcrl-*.xml'); do seed crl_service "$f"; done

# --- CMS certificate sets: tokens (with attribute certificates too) and
# signatures; the walker wants DER, so BER samples are re-encoded.
for f in $(files "$tokens" -name '*.token.der' -o -name 'signed-*.der'); do
    seed der_view "$f"
done
if [[ -n "$interop" ]]; then
    for f in $(files "$interop/cades" "$interop/cms" -name '*.p7m' -o -name '*.p7s' -o -name '*.tst'); do
        der="$work/$n.cms.der"
        openssl cms -cmsout -inform DER -in "$f" -outform DER -out "$der" 2>/dev/null &&
            seed der_view "$der"
    done
fi

# --- the signature library ----------------------------------------------------------
# Certificates (first byte: 0 DER, 1 PEM, 2 PKCS#12 with "fuzz"; the bits
# above choose the name-printing flags), the PKI's own with QC statements,
# kindel IDs and our extensions among them.
for f in "${certs[@]}"; do
    if is_pem "$f"; then
        der="$work/$n.vder"
        openssl x509 -in "$f" -outform DER -out "$der" 2>/dev/null || continue
        seed velcor_certificate "$f" 1
        seed velcor_certificate "$der" 4
    else
        seed velcor_certificate "$f" 0
        seed velcor_certificate "$f" 8
    fi
done
for p12 in "$work"/*.p12; do
    [[ "$p12" == *.plain.p12 ]] && continue
    seed velcor_certificate "$p12" 2
    seed memory_store "$p12" 1
done
# Extension values as their certificates carry them (first byte: the
# extension, as the target lists them), and a few written here: kindel IDs
# with and without a zero byte, a time, a certificate hash.
python3 - "$out/x509_extensions" "${certs[@]}" <<'PY' || true
import os, subprocess, sys
outdir, files = sys.argv[1], sys.argv[2:]
oids = ["1.3.6.1.5.5.7.1.3", "1.3.36.8.3.13", "2.5.29.60", "1.3.6.1.4.1.61094.4.7",
        "1.3.6.1.4.1.61094.5", "1.3.6.1.4.1.61094.4.5", "1.3.6.1.4.1.61094.4.3"]
def enc_oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    body = bytes([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]; arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F)); arc >>= 7
        body += bytes(reversed(chunk))
    return body
def tlv(b, i):
    tag = b[i]; ln = b[i + 1]; j = i + 2
    if ln & 0x80:
        k = ln & 0x7F; ln = int.from_bytes(b[j:j + k], "big"); j += k
    return tag, j, j + ln
wanted = {enc_oid(o): k for k, o in enumerate(oids)}
os.makedirs(outdir, exist_ok=True)
count = 0
def put(kind, value):
    global count
    count += 1
    open(os.path.join(outdir, "e%d" % count), "wb").write(bytes([kind]) + value)
for f in files:
    d = open(f, "rb").read()
    if b"-----BEGIN" in d:
        r = subprocess.run(["openssl", "x509", "-outform", "DER"], input=d, capture_output=True)
        if r.returncode:
            continue
        d = r.stdout
    # every extension: SEQUENCE { OID, [BOOLEAN,] OCTET STRING }
    i = 0
    while True:
        i = d.find(b"\x30", i)
        if i < 0 or i + 2 > len(d):
            break
        try:
            _, s, e = tlv(d, i)
            t, a, b = tlv(d, s)
            if t == 6 and d[a:b] in wanted:
                c = b
                if d[c] == 1:
                    c = tlv(d, c)[2]
                t2, v, w = tlv(d, c)
                if t2 == 4 and w <= e:
                    put(wanted[d[a:b]], d[v:w])
        except IndexError:
            pass
        i += 1
for kind, value in [(6, b"\x0c\x03ABC"), (6, b"\x0c\x04A\x00BC"), (6, b"\x13\x0512345"),
                    (2, b"\x18\x0f20261217000000Z"),
                    (1, b"\x30\x27\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x04\x1a" + bytes(26)),
                    (0, b"\x30\x0a\x30\x08\x06\x06\x04\x00\x8e\x46\x01\x01")]:
    put(kind, value)
PY
# Bundles, containers and CRLs for the store (first byte: 0 PEM, 1 PKCS#12,
# 2 a DER CRL).
for f in $(files "$pki" -name 'bundle.*.pem' -o -name '*.chain.pem' -o -name '*.bundle.pem') \
         $(files "$pki/bundles" -name '*.pem'); do
    seed memory_store "$f" 0
done
for f in $(files "$pki/crl" -name '*.crl.der' -not -name 'day-*'); do seed memory_store "$f" 2; done
# Signatures: the real-world CAdES and CMS samples as they stand (BER
# included), the tokens and the PKI's signatures.
sigs=()
while IFS= read -r f; do sigs+=("$f"); done < <(
    files "$tokens" -name '*.token.der' -o -name 'signed-*.der' -o -name '*.tst'
    [[ -n "$interop" ]] && files "$interop/cades" "$interop/cms" "$interop/spi" "$interop/validation" \
        -name '*.p7m' -o -name '*.p7s' -o -name '*.tst' -o -name '*.der' -o -name '*.bin.sig' \
        -o -name '*.sig')
for f in "${sigs[@]}"; do
    seed cms_signed_data "$f"
    seed der_view "$f"
done
# Policy documents: the real-world one and the variants the policy tests use.
if [[ -n "$interop" ]]; then
    for f in $(files "$interop/spi" -name '*.der'); do seed signature_policy "$f"; done
fi
root_der=$(files "$pki" -name 'root.cert.der' | head -n 1)
if [[ -n "$root_der" ]] &&
    python3 "$(dirname "$0")/../pki/policy_variants.py" "$work/policies" "$root_der" >/dev/null 2>&1; then
    for f in $(files "$work/policies" -name '*.der'); do seed signature_policy "$f"; done
fi

# Archive time stamps: the signatures of make-ats.sh (an index of each
# version) and make-cades2.sh (T and LTA), for the signature readers and
# the archive-time-stamp checks.
ats_sigs=()
if bash "$(dirname "$0")/../pki/make-ats.sh" --pki "$pki" --out "$work/ats" >/dev/null 2>&1; then
    while IFS= read -r f; do ats_sigs+=("$f"); done < <(files "$work/ats" -name '*.p7m')
fi
if bash "$(dirname "$0")/../pki/make-cades2.sh" --pki "$pki" --out "$work/cades2" >/dev/null 2>&1; then
    while IFS= read -r f; do ats_sigs+=("$f"); done < <(files "$work/cades2" -name '*.p7m')
fi
for f in "${ats_sigs[@]}"; do
    seed cms_signed_data "$f"
    seed der_view "$f"
done
for f in "${ats_sigs[@]}" "${sigs[@]}"; do
    seed ats_index "$f"
    seed validate_basic "$f"
done
# Attributes cut from all those signatures for the attribute classes, by
# the first byte: 0 signing certificate (v1 and v2), 1 MIME type, 2
# signature policy, 3 time stamp (an archive time stamp too), 4, 5, 6 the
# index of version 1, 2, 3; each also under another class's byte.
python3 - "$out/cms_attributes" "${ats_sigs[@]}" "${sigs[@]}" <<'PY' || true
import os, sys
outdir, files = sys.argv[1], sys.argv[2:]
kinds = {
    bytes.fromhex("2a864886f70d010910020c"): (0, 1), bytes.fromhex("2a864886f70d010910022f"): (0, 1),
    bytes.fromhex("04008d450201"): (1, 2),
    bytes.fromhex("2a864886f70d010910020f"): (2, 3), bytes.fromhex("2a864886f70d010910020e"): (3, 0),
    bytes.fromhex("04008d450204"): (3, 6), bytes.fromhex("04008d450205"): (4, 5),
    bytes.fromhex("04008195320104"): (5, 6),
    bytes.fromhex("04008195320105"): (6, 4),
}
def tlv(b, i):
    tag = b[i]; ln = b[i + 1]; j = i + 2
    if ln == 0x80:
        raise ValueError("indefinite")
    if ln & 0x80:
        k = ln & 0x7F; ln = int.from_bytes(b[j:j + k], "big"); j += k
    if j + ln > len(b):
        raise ValueError("short")
    return tag, j, j + ln
os.makedirs(outdir, exist_ok=True)
count = 0
for f in files:
    d = open(f, "rb").read()
    i = 0
    while True:
        i = d.find(b"\x30", i)
        if i < 0 or i + 2 > len(d):
            break
        try:
            _, s, e = tlv(d, i)
            t, a, b = tlv(d, s)
            if t == 6 and d[a:b] in kinds and b < e and d[b] == 0x31:
                for mode in kinds[d[a:b]]:
                    count += 1
                    open(os.path.join(outdir, "x%d" % count), "wb").write(bytes([mode]) + d[i:e])
        except (IndexError, ValueError):
            pass
        i += 1
PY

# --- the signatures whose covered bytes covered_bytes maps -----------------------
# B, T and LTA signatures by leafA (RSA) and leafEC (ECDSA), embedded and
# detached, all over one content: each T and LTA with exactly one signature
# time stamp, each LTA with SignedData's chain, a CRL and an OCSP response
# and one archive-time-stamp-v3 (index version 3, SHA-256) over them. The
# times are fixed (signing 2025-02-01, signature time stamp 2025-03-01,
# archive time stamp 2025-09-01, all 10:00 UTC). The target reads them at
# start-up from covered_bytes.bases/ (named <level>-<key>-<form>.p7m, the
# content as content.txt); its corpus files are edits of them (the
# target's comment gives the layout): for each base a few offsets spread
# over it, the low bit flipped.
bases="$out/covered_bytes.bases"
cb="$work/covered"
here=$(cd "$(dirname "$0")" && pwd)
make_bases() {
    local faked="$here/../peers/faked" fx=(python3 "$here/../pki/atsfixture.py")
    mkdir -p "$cb" "$bases"
    sed "s|^serial .*|serial = $cb/serial|" "$pki/tsa/tsa.cnf" >"$cb/tsa.cnf"
    echo 01 >"$cb/serial"
    stamp_at() { # digest-hex time out
        openssl ts -query -digest "$1" -sha256 -cert -out "$cb/q.tsq" 2>/dev/null &&
            "$faked" "$2" openssl ts -reply -config "$cb/tsa.cnf" -section tsa_default \
                -queryfile "$cb/q.tsq" -out "$cb/q.tsr" 2>/dev/null &&
            openssl ts -reply -in "$cb/q.tsr" -token_out -out "$3" 2>/dev/null && [[ -s "$3" ]]
    }
    printf 'Tarn covered-bytes content: every byte of it is signed.\n' >"$bases/content.txt"
    local key role form b t lt
    for key in rsa:leafA ecdsa:leafEC; do
        role=${key#*:} key=${key%%:*}
        for form in embedded detached; do
            b="$cb/b-$key-$form.der" t="$cb/t-$key-$form.der" lt="$cb/lt-$key-$form.der"
            "$faked" "2025-02-01 10:00:00" openssl cms -sign -cades -binary \
                $([[ $form == embedded ]] && echo -nodetach) -md sha256 \
                -signer "$pki/certs/$role.cert.pem" -inkey "$pki/keys/$role.key.pem" \
                -certfile "$pki/certs/int.cert.pem" -in "$bases/content.txt" -outform DER \
                -out "$b" 2>/dev/null || return 1
            stamp_at "$("${fx[@]}" signature-hash sha256 "$b")" "2025-03-01 10:00:00" \
                "$cb/sts.der" || return 1
            "${fx[@]}" add-unsigned "$b" 1.2.840.113549.1.9.16.2.14 "$cb/sts.der" "$t" ||
                return 1
            "${fx[@]}" add-crl "$t" "$pki/crl/int-b.crl.der" "$cb/crl.der" || return 1
            "${fx[@]}" add-ocsp "$cb/crl.der" "$pki/canned/ocsp-leafA-good.der" 16.2 "$lt" ||
                return 1
            "${fx[@]}" index 3 sha256 "$lt" "$cb/idx.der" || return 1
            stamp_at "$("${fx[@]}" imprint sha256 "$lt" "$cb/idx.der" \
                $([[ $form == detached ]] && echo "$bases/content.txt"))" \
                "2025-09-01 10:00:00" "$cb/plain-ats.der" || return 1
            "${fx[@]}" add-unsigned "$cb/plain-ats.der" 0.4.0.19122.1.5 "$cb/idx.der" \
                "$cb/ats.der" || return 1
            "${fx[@]}" add-unsigned "$lt" 0.4.0.1733.2.4 "$cb/ats.der" \
                "$bases/lta-$key-$form.p7m" || return 1
            cp "$b" "$bases/b-$key-$form.p7m" || return 1
            cp "$t" "$bases/t-$key-$form.p7m" || return 1
        done
    done
}
if ! make_bases; then
    echo "make-seeds.sh: the covered_bytes signatures could not be made" >&2
    exit 1
fi
# The target takes the bases in file-name order (bytes compared).
python3 - "$out/covered_bytes" $(files "$bases" -name '*.p7m') <<'PY'
import os, sys
outdir, files = sys.argv[1], sys.argv[2:]
os.makedirs(outdir, exist_ok=True)
for i, f in enumerate(files):
    size = os.path.getsize(f)
    for k in range(16):
        at = (size * k // 16 + 7 * k) % size
        edit = bytes([i]) + at.to_bytes(4, "big") + bytes([1, k & 1])
        open(os.path.join(outdir, "c%d-%d" % (i, k)), "wb").write(edit)
PY

rm -rf "$final"
mv "$out" "$final"
echo "seeds: $n files in $(ls "$final" | wc -l) folders under $final"
