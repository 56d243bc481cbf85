#!/usr/bin/env python3
"""Adds certificates to SignedData.certificates of a signature, for the
bench fixtures; the DER surgery is tests/pki/atsfixture.py's.

  addcerts.py SIG OUT CERT.der [CERT.der ...]
      SIG with each CERT added to the certificates of its SignedData, the
      SET kept in DER order (the encodings sorted).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "pki"))
from atsfixture import edit, elem, kids  # noqa: E402
from tsfixture import header  # noqa: E402


def add_certs(der, certs):
    def to_signed_data(d, s):
        f = kids(d, s)
        # version, digestAlgorithms, encapContentInfo, then [0] certificates
        # when present.
        if f[3][0] == 0xA0:
            old = [d[c[1]:c[4]] for c in kids(d, f[3])]
            start, end = f[3][1], f[3][4]
        else:
            old = []
            start = end = f[3][1]
        body = b"".join(sorted(old + certs))
        return d[s[2]:start] + header(0xA0, len(body)) + body + d[end:s[3]]

    return edit(der, elem(der, 0), [1, 0], to_signed_data)


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    der = open(argv[1], "rb").read()
    certs = [open(path, "rb").read() for path in argv[3:]]
    open(argv[2], "wb").write(add_certs(der, certs))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
