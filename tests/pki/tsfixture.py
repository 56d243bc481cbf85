#!/usr/bin/env python3
"""DER surgery the openssl tool cannot do, for the time-stamp fixtures.

  tsfixture.py wrap STATUS TOKEN OUT
      A TimeStampResp { PKIStatusInfo { status }, token } around a token.
  tsfixture.py splice-attrcerts TOKEN CERT OUT
      The token with two attribute-certificate elements ([1] and [2], each
      holding the content of CERT's SEQUENCE) put into the [0] certificate
      set after its first certificate. OpenSSL reads those choices as opaque
      SEQUENCEs and cannot issue attribute certificates itself. The lengths
      of the set, the SignedData, the [0] and the ContentInfo are rewritten;
      the signature stays valid, since certificates are not signed.
"""
import sys


def header(tag, length):
    if length < 0x80:
        return bytes([tag, length])
    body = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(body)]) + body


def read(der, pos):
    """(tag, header length, content length) of the element at pos."""
    tag = der[pos]
    first = der[pos + 1]
    if first < 0x80:
        return tag, 2, first
    n = first & 0x7F
    return tag, 2 + n, int.from_bytes(der[pos + 2:pos + 2 + n], "big")


def children(der, start, end):
    out = []
    while start < end:
        tag, hl, cl = read(der, start)
        out.append((tag, start, hl, cl))
        start += hl + cl
    return out


def wrap(status, token_path, out_path):
    token = open(token_path, "rb").read()
    value = int(status)
    integer = header(0x02, 1) + value.to_bytes(1, "big", signed=True)
    info = header(0x30, len(integer)) + integer
    body = info + token
    open(out_path, "wb").write(header(0x30, len(body)) + body)


def splice(token_path, cert_path, out_path):
    der = open(token_path, "rb").read()
    cert = open(cert_path, "rb").read()
    _, chl, ccl = read(cert, 0)
    content = cert[chl:chl + ccl]
    attrs = header(0xA1, len(content)) + content + header(0xA2, len(content)) + content

    _, cihl, cicl = read(der, 0)
    oid, explicit = children(der, cihl, cihl + cicl)
    _, epos, ehl, ecl = explicit
    _, sdpos, sdhl, sdcl = children(der, epos + ehl, epos + ehl + ecl)[0]
    parts = children(der, sdpos + sdhl, sdpos + sdhl + sdcl)
    tag, spos, shl, scl = parts[3]
    if tag != 0xA0:
        sys.exit("splice-attrcerts: the token has no certificate set")
    items = children(der, spos + shl, spos + shl + scl)
    first_end = items[0][1] + items[0][2] + items[0][3]
    set_content = der[spos + shl:first_end] + attrs + der[first_end:spos + shl + scl]
    new_set = header(0xA0, len(set_content)) + set_content
    sd_content = der[sdpos + sdhl:spos] + new_set + der[spos + shl + scl:sdpos + sdhl + sdcl]
    sd = header(0x30, len(sd_content)) + sd_content
    ci_content = der[oid[1]:oid[1] + oid[2] + oid[3]] + header(0xA0, len(sd)) + sd
    open(out_path, "wb").write(header(0x30, len(ci_content)) + ci_content)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "wrap":
        wrap(*sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "splice-attrcerts":
        splice(*sys.argv[2:])
    else:
        sys.exit(__doc__)
