#!/usr/bin/env bash
# The archive-time-stamp-v3 imprint of one embedded-content signature,
# recomputed by OpenSSL's tools alone: `openssl asn1parse -i` gives the
# offsets, head -c/tail -c cut the elements, `openssl dgst` hashes, and the
# result must equal the imprint `openssl ts -reply -token_in -text` prints.
# Prints that imprint in lower-case hex; fails otherwise.
#   ats_imprint_oracle.sh <signature.der> <work folder>
set -eu  # no pipefail: head -c closes the pipe tail is still writing
sig=$1
work=$2
mkdir -p "$work"

# Lines of `asn1parse -i` as "index offset depth header length text".
tree() {
    openssl asn1parse -inform DER -i -in "$1" |
        sed -E 's/^ *([0-9]+):d=([0-9]+) +hl=([0-9]+) +l= *([0-9]+) +(prim|cons): *(.*)$/\1 \2 \3 \4 \6/' |
        awk '{ printf "%d %s\n", NR, $0 }'
}
# The children (index numbers) of element $2 in tree file $1.
kids() {
    awk -v p="$2" 'NR == p { d = $3; next } NR > p && $3 <= d { exit } NR > p && $3 == d + 1 { print $1 }' "$1"
}
field() { awk -v i="$2" -v f="$3" 'NR == i { print $f }' "$1"; }
nth() { kids "$1" "$2" | sed -n "$3p"; }
# The whole element $2 of file $3 (tree $1) to stdout.
cut_tlv() {
    local off hl len
    off=$(field "$1" "$2" 2); hl=$(field "$1" "$2" 4); len=$(field "$1" "$2" 5)
    tail -c +"$((off + 1))" "$3" | head -c "$((hl + len))"
}
cut_content() {
    local off hl len
    off=$(field "$1" "$2" 2); hl=$(field "$1" "$2" 4); len=$(field "$1" "$2" 5)
    tail -c +"$((off + hl + 1))" "$3" | head -c "$len"
}

tree "$sig" >"$work/sig.tree"
T=$work/sig.tree
signed=$(nth "$T" "$(nth "$T" 1 2)" 1)                 # ContentInfo.[0].SignedData
sd=($(kids "$T" "$signed"))
encap=${sd[2]}
ctype=$(nth "$T" "$encap" 1)
econtent=$(nth "$T" "$(nth "$T" "$encap" 2)" 1)        # [0] OCTET STRING
signer=$(nth "$T" "${sd[${#sd[@]} - 1]}" 1)            # first SignerInfo
fields=($(kids "$T" "$signer"))
unsigned=${fields[${#fields[@]} - 1]}
token=
for attr in $(kids "$T" "$unsigned"); do
    if grep -q ":0.4.0.1733.2.4 *$" <(awk -v i="$(nth "$T" "$attr" 1)" 'NR == i' "$T"); then
        token=$(nth "$T" "$(nth "$T" "$attr" 2)" 1)
        break
    fi
done
[[ -n $token ]] || { echo "no archive-time-stamp-v3" >&2; exit 1; }
cut_tlv "$T" "$token" "$sig" >"$work/ats.der"

tree "$work/ats.der" >"$work/ats.tree"
A=$work/ats.tree
tsd=($(kids "$A" "$(nth "$A" "$(nth "$A" 1 2)" 1)"))
tsigner=$(nth "$A" "${tsd[${#tsd[@]} - 1]}" 1)
tfields=($(kids "$A" "$tsigner"))
index=
for attr in $(kids "$A" "${tfields[${#tfields[@]} - 1]}"); do
    if grep -qE ":0\.4\.0\.(1733\.2\.5|19122\.1\.[45]) *$" <(awk -v i="$(nth "$A" "$attr" 1)" 'NR == i' "$A"); then
        index=$(nth "$A" "$(nth "$A" "$attr" 2)" 1)
        break
    fi
done
[[ -n $index ]] || { echo "no ats-hash-index" >&2; exit 1; }

{
    cut_tlv "$T" "$ctype" "$sig"
    cut_content "$T" "$econtent" "$sig" | openssl dgst -sha256 -binary
    # version, sid, digestAlgorithm, [0] signedAttrs, signatureAlgorithm, signature
    for f in "${fields[@]:0:6}"; do cut_tlv "$T" "$f" "$sig"; done
    cut_tlv "$A" "$index" "$work/ats.der"
} | openssl dgst -sha256 -binary | od -An -tx1 | tr -d ' \n' >"$work/oracle.hex"

openssl ts -reply -token_in -in "$work/ats.der" -text 2>/dev/null |
    awk '/Message data:/ { on = 1; next } on && /^ *[0-9a-f][0-9a-f][0-9a-f][0-9a-f] - / { sub(/^ *[0-9a-f][0-9a-f][0-9a-f][0-9a-f] - /, ""); sub(/   .*$/, ""); gsub(/[- ]/, ""); printf "%s", $0; next } on { exit }' >"$work/token.hex"
if [[ "$(cat "$work/oracle.hex")" != "$(tr 'A-F' 'a-f' <"$work/token.hex")" ]]; then
    echo "oracle $(cat "$work/oracle.hex") != token $(cat "$work/token.hex")" >&2
    exit 1
fi
cat "$work/oracle.hex"
