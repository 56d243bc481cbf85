#!/usr/bin/env python3
"""DER surgery on certificates that the openssl tool cannot do.

  certfixture.py bad-time CERT_DER OUT
      The certificate with the first digit of its notAfter text turned into
      the letter "A" ("350101000000Z" -> "3A0101000000Z"). The length stays,
      so the certificate still decodes; its signature no longer verifies.

The DER reader is tsfixture's.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tsfixture import read  # noqa: E402


def not_after_offset(der):
    """Offset of the notAfter time's content in a Certificate."""
    _, h, _ = read(der, 0)           # Certificate
    pos = h
    _, h, _ = read(der, pos)         # tbsCertificate
    pos += h
    if der[pos] == 0xA0:             # [0] version
        _, h, n = read(der, pos)
        pos += h + n
    for _ in range(3):               # serialNumber, signature, issuer
        _, h, n = read(der, pos)
        pos += h + n
    _, h, _ = read(der, pos)         # validity
    pos += h
    _, h, n = read(der, pos)         # notBefore
    pos += h + n
    tag, h, _ = read(der, pos)       # notAfter
    if tag not in (0x17, 0x18):
        sys.exit("notAfter is no time")
    return pos + h


def bad_time(src, out):
    der = bytearray(open(src, "rb").read())
    at = not_after_offset(der)
    der[at + 1] = ord("A")           # the second digit of the year
    open(out, "wb").write(der)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "bad-time":
        bad_time(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
