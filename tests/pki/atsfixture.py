#!/usr/bin/env python3
"""Archive-time-stamp-v3 fixtures: the ats-hash-index and the message
imprint of ETSI EN 319 122-1 (§5.5.3, Annex A.2.5; TS 101 733 §6.4.3 for the
version-1 index), computed from a signature's bytes as carried, and the DER
surgery that puts a new archive time stamp into a signature.

This is the test side's own reading of the standard, written apart from the
library; it is trusted only because `check-samples` reproduces the imprint
and the index entries of every archive time stamp among the samples.

  atsfixture.py check-samples INTEROP_DIR
      Recomputes the 13 sample tokens: imprint equal to the token's own,
      index version and entries found as the table below says.
  atsfixture.py index VERSION ALG SIG OUT
      The index value (a SEQUENCE) of VERSION (1, 2, 3) over signer 0 of
      SIG, hashed with ALG (sha256, sha512, ...); version 1 leaves the
      algorithm out when it is sha256.
  atsfixture.py imprint ALG SIG INDEX [CONTENT]
      Prints the hex hash of the imprint input of signer 0 of SIG with the
      index value INDEX; CONTENT for a detached signature.
  atsfixture.py add-unsigned DER OID VALUE OUT
      DER (a signature or a token) with the attribute OID = { VALUE } added
      to the unsigned attributes of its signer 0.
  atsfixture.py add-crl SIG CRL OUT
      SIG with CRL added to SignedData.crls.
  atsfixture.py add-ocsp SIG RESP FORMAT OUT
      SIG with the OCSPResponse RESP added to SignedData.crls as an
      OtherRevocationInfoFormat: FORMAT 16.2 holds the OCSPResponse,
      48.1.1 its BasicOCSPResponse.
  atsfixture.py signature-hash ALG SIG
      Prints the hex hash of signer 0's signature octets (the input of a
      signature time stamp).
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tsfixture import header  # noqa: E402

OID_ATS_V3 = "0.4.0.1733.2.4"
OID_INDEX = {1: "0.4.0.1733.2.5", 2: "0.4.0.19122.1.4", 3: "0.4.0.19122.1.5"}
HASH_OIDS = {
    "1.3.14.3.2.26": "sha1",
    "2.16.840.1.101.3.4.2.4": "sha224",
    "2.16.840.1.101.3.4.2.1": "sha256",
    "2.16.840.1.101.3.4.2.2": "sha384",
    "2.16.840.1.101.3.4.2.3": "sha512",
}
HASH_NAMES = {v: k for k, v in HASH_OIDS.items()}


# ---- a BER reader: (tag, start, content start, content end, end) ----------

def elem(der, pos):
    tag = der[pos]
    p = pos + 1
    if tag & 0x1F == 0x1F:
        while der[p] & 0x80:
            p += 1
        p += 1
    first = der[p]
    p += 1
    if first == 0x80:  # indefinite: children up to the end-of-contents
        q = p
        while der[q] != 0 or der[q + 1] != 0:
            q = elem(der, q)[4]
        return tag, pos, p, q, q + 2
    if first < 0x80:
        n = first
    else:
        k = first & 0x7F
        n = int.from_bytes(der[p:p + k], "big")
        p += k
    return tag, pos, p, p + n, p + n


def kids(der, e):
    out = []
    pos = e[2]
    while pos < e[3]:
        c = elem(der, pos)
        out.append(c)
        pos = c[4]
    return out


def tlv(der, e):
    return der[e[1]:e[4]]


def octets(der, e):
    if e[0] & 0x20:  # constructed OCTET STRING: its segments joined
        return b"".join(octets(der, c) for c in kids(der, e))
    return der[e[2]:e[3]]


def oid_der(text):
    arcs = [int(a) for a in text.split(".")]
    body = bytearray([arcs[0] * 40 + arcs[1]])
    for a in arcs[2:]:
        chunk = [a & 0x7F]
        a >>= 7
        while a:
            chunk.append(0x80 | (a & 0x7F))
            a >>= 7
        body += bytes(reversed(chunk))
    return header(0x06, len(body)) + bytes(body)


def oid_text(der, e):
    body = der[e[2]:e[3]]
    arcs, v = [], 0
    for b in body:
        v = (v << 7) | (b & 0x7F)
        if not b & 0x80:
            arcs.append(v)
            v = 0
    first = min(arcs[0] // 40, 2)
    return ".".join(str(a) for a in [first, arcs[0] - 40 * first] + arcs[1:])


# ---- the SignedData view -------------------------------------------------

class SignedData:
    def __init__(self, der):
        self.der = der
        ci = elem(der, 0)
        explicit = kids(der, ci)[1]
        self.sd = kids(der, explicit)[0]
        f = kids(der, self.sd)
        self.encap = f[2]
        enc = kids(der, self.encap)
        self.content_type = enc[0]
        self.content = None
        if len(enc) > 1:
            self.content = octets(der, kids(der, enc[1])[0])
        self.certificates, self.crls = [], []
        i = 3
        if f[i][0] == 0xA0:
            self.certificates = kids(der, f[i])
            i += 1
        if f[i][0] == 0xA1:
            self.crls = kids(der, f[i])
            i += 1
        self.signers = [Signer(der, s) for s in kids(der, f[i])]


class Signer:
    def __init__(self, der, e):
        self.der = der
        f = kids(der, e)
        self.version, self.sid, self.digest_alg = f[0], f[1], f[2]
        i = 3
        self.signed_attrs = None
        if f[i][0] == 0xA0:
            self.signed_attrs = f[i]
            i += 1
        self.signature_alg, self.signature = f[i], f[i + 1]
        self.unsigned = []  # (attribute, type, [values])
        if len(f) > i + 2:
            for a in kids(der, f[i + 2]):
                t, values = kids(der, a)
                self.unsigned.append((a, t, kids(der, values)))

    def attributes(self, oid):
        return [u for u in self.unsigned if oid_text(self.der, u[1]) == oid]


def h(alg, data):
    return hashlib.new(alg, data).digest()


def index_items(sd, signer, version, alg):
    """The hashes of every item an index of `version` can list."""
    der = sd.der
    certs = [h(alg, tlv(der, c)) for c in sd.certificates]
    crls = [h(alg, tlv(der, c)) for c in sd.crls]
    if version == 3:
        attrs = [h(alg, tlv(der, t) + tlv(der, v)) for _, t, vs in signer.unsigned for v in vs]
    else:
        attrs = [h(alg, tlv(der, a)) for a, _, _ in signer.unsigned]
    return certs, crls, attrs


def make_index(sd, signer, version, alg):
    lists = b""
    for items in index_items(sd, signer, version, alg):
        body = b"".join(header(0x04, len(x)) + x for x in items)
        lists += header(0x30, len(body)) + body
    algorithm = b""
    if version != 1 or alg != "sha256":
        oid = oid_der(HASH_NAMES[alg])
        algorithm = header(0x30, len(oid)) + oid
    body = algorithm + lists
    return header(0x30, len(body)) + body


def read_index(der, value):
    """(algorithm, [certs], [crls], [attrs]) of an index value element."""
    f = kids(der, value)
    alg = "sha256"
    if len(f) == 4:
        alg = HASH_OIDS[oid_text(der, kids(der, f[0])[0])]
        f = f[1:]
    return (alg,) + tuple([octets(der, x) for x in kids(der, lst)] for lst in f)


def imprint_input(sd, signer, alg, index_tlv, content=None):
    der = sd.der
    data = content if sd.content is None else sd.content
    if data is None:
        raise SystemExit("imprint: a detached signature needs its content")
    out = tlv(der, sd.content_type) + h(alg, data)
    for e in (signer.version, signer.sid, signer.digest_alg, signer.signed_attrs,
              signer.signature_alg, signer.signature):
        if e is not None:
            out += tlv(der, e)
    return out + index_tlv


def token_imprint(token):
    """(algorithm, hashedMessage) of a token's TSTInfo."""
    sd = SignedData(token)
    tst = sd.content
    f = kids(tst, elem(tst, 0))
    imprint = kids(tst, f[2])
    alg = HASH_OIDS[oid_text(tst, kids(tst, imprint[0])[0])]
    return alg, octets(tst, imprint[1])


def token_index(token):
    """(version, value element) of the TSA signer's index."""
    tsa = SignedData(token).signers[0]
    for version in (1, 2, 3):
        found = tsa.attributes(OID_INDEX[version])
        if len(found) > 1:
            raise SystemExit("two indexes of version %d" % version)
        if found:
            return version, found[0][2][0]
    return None, None


# ---- check-samples: trust comes from here --------------------------------

# sample, content, per token: version, algorithm, (entries, found) x 3
SAMPLES = [
    ("Signature-C-B-LTA-10.p7m", None, [(1, "sha256", (4, 4), (0, 0), (6, 6))]),
    ("Signature-C-A-XL-1.p7m", None, [(1, "sha256", (4, 4), (0, 0), (6, 6))]),
    ("cades-extended-a.pkcs7", None, [(3, "sha256", (5, 5), (2, 2), (1, 1))]),
    ("counterSignedLTA.p7s", None, [(3, "sha256", (7, 7), (3, 3), (2, 2))]),
    ("cades-lta-duplicated-atst.p7m", None, [(3, "sha256", (5, 5), (2, 2), (1, 1))] * 2),
    ("evidence-record/Signature-C-LTA-d233a2d9-a257-40dc-bcdb-bf4516b6d1da.p7m", None,
     [(3, "sha256", (7, 7), (2, 2), (1, 1))]),
    ("dss-2011/cades-lta-detached.pkcs7", b"Hello World", [(3, "sha256", (5, 5), (2, 2), (1, 1))]),
    ("cades-ats-v3-rev-val-crl.p7s", "dss-1469/screenshot2.png",
     [(3, "sha512", (4, 4), (1, 0), (6, 6))]),
    ("cades-ats-v3-wrong-crl.p7s", "dss-1469/screenshot2.png",
     [(3, "sha512", (4, 4), (1, 0), (6, 6))]),
    ("cades-ats-v3-rev-val-ocsp.p7s", None, [(3, "sha512", (3, 3), (1, 0), (6, 6))]),
    ("cades-ats-v3-wrong-ocsp.p7s", None, [(3, "sha512", (3, 3), (1, 0), (6, 6))]),
    ("dss-1220/CAdES-BpLTA_removed_ocsp.p7m", None, [(1, "sha256", (4, 3), (2, 2), (1, 1))]),
]


def check_samples(root):
    base = os.path.join(root, "cades", "validation")
    failures, tokens = 0, 0
    for path, content, rows in SAMPLES:
        der = open(os.path.join(base, path), "rb").read()
        if isinstance(content, str):
            content = open(os.path.join(base, content), "rb").read()
        sd = SignedData(der)
        found = [(s, v) for s in sd.signers for _, _, vs in s.attributes(OID_ATS_V3) for v in vs]
        if len(found) != len(rows):
            print("FAIL %s: %d tokens, expected %d" % (path, len(found), len(rows)))
            failures += 1
            continue
        for (signer, value), row in zip(found, rows):
            tokens += 1
            token = tlv(der, value)
            version, index = token_index(token)
            alg, lists = read_index(token, index)[0], read_index(token, index)[1:]
            ts_alg, hashed = token_imprint(token)
            items = index_items(sd, signer, version, alg)
            counts = tuple((len(lst), sum(1 for x in lst if x in have))
                           for lst, have in zip(lists, items))
            got = h(ts_alg, imprint_input(sd, signer, ts_alg, tlv(token, index), content))
            ok = (version, alg) == row[:2] and counts == row[2:] and got == hashed
            print("%s %s: v%d %s %s imprint %s" % ("ok  " if ok else "FAIL", path, version, alg,
                                                   counts, "match" if got == hashed else "differs"))
            failures += 0 if ok else 1
    if tokens != 13:
        print("FAIL: %d tokens, expected 13" % tokens)
        failures += 1
    return 1 if failures else 0


# ---- surgery on our own DER (definite lengths) ---------------------------

def edit(der, e, path, fn):
    """The element e rebuilt with fn applied to the child at path."""
    if not path:
        body = fn(der, e)
    else:
        c = kids(der, e)[path[0]]
        body = der[e[2]:c[1]] + edit(der, c, path[1:], fn) + der[c[4]:e[3]]
    return header(e[0], len(body)) + body


def signed_data_path(der):
    return [1, 0]


def add_unsigned(der, oid, value):
    attribute = oid_der(oid) + header(0x31, len(value)) + value
    attribute = header(0x30, len(attribute)) + attribute
    sd_elem = kids(der, kids(der, elem(der, 0))[1])[0]
    signer_set = len(kids(der, sd_elem)) - 1

    def to_signer(d, s):
        f = kids(d, s)
        if f[-1][0] == 0xA1:
            last = f[-1]
            body = d[last[2]:last[3]] + attribute
            return d[s[2]:last[1]] + header(0xA1, len(body)) + body
        return d[s[2]:s[3]] + header(0xA1, len(attribute)) + attribute

    return edit(der, elem(der, 0), [1, 0, signer_set, 0], to_signer)


def add_revocation(der, choice):
    def to_signed_data(d, s):
        f = kids(d, s)
        for c in f:
            if c[0] == 0xA1:
                body = d[c[2]:c[3]] + choice
                return d[s[2]:c[1]] + header(0xA1, len(body)) + body + d[c[4]:s[3]]
        last = f[-1]
        return d[s[2]:last[1]] + header(0xA1, len(choice)) + choice + d[last[1]:s[3]]

    return edit(der, elem(der, 0), [1, 0], to_signed_data)


def ocsp_choice(resp, fmt):
    if fmt == "16.2":
        oid, value = oid_der("1.3.6.1.5.5.7.16.2"), resp
    elif fmt == "48.1.1":
        # OCSPResponse ::= SEQUENCE { responseStatus, responseBytes [0] EXPLICIT
        #   SEQUENCE { responseType, response OCTET STRING } }
        f = kids(resp, elem(resp, 0))
        rb = kids(resp, kids(resp, f[1])[0])
        oid, value = oid_der("1.3.6.1.5.5.7.48.1.1"), octets(resp, rb[1])
    else:
        raise SystemExit("add-ocsp: format 16.2 or 48.1.1")
    body = oid + value
    return header(0xA1, len(body)) + body


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    rd = lambda p: open(p, "rb").read()  # noqa: E731
    if cmd == "check-samples" and len(argv) == 3:
        return check_samples(argv[2])
    if cmd == "index" and len(argv) == 6:
        sd = SignedData(rd(argv[4]))
        open(argv[5], "wb").write(make_index(sd, sd.signers[0], int(argv[2]), argv[3]))
        return 0
    if cmd == "imprint" and len(argv) in (5, 6):
        sd = SignedData(rd(argv[3]))
        content = rd(argv[5]) if len(argv) == 6 else None
        print(h(argv[2], imprint_input(sd, sd.signers[0], argv[2], rd(argv[4]), content)).hex())
        return 0
    if cmd == "add-unsigned" and len(argv) == 6:
        open(argv[5], "wb").write(add_unsigned(rd(argv[2]), argv[3], rd(argv[4])))
        return 0
    if cmd == "add-crl" and len(argv) == 5:
        open(argv[4], "wb").write(add_revocation(rd(argv[2]), rd(argv[3])))
        return 0
    if cmd == "add-ocsp" and len(argv) == 6:
        open(argv[5], "wb").write(add_revocation(rd(argv[2]), ocsp_choice(rd(argv[3]), argv[4])))
        return 0
    if cmd == "signature-hash" and len(argv) == 4:
        sd = SignedData(rd(argv[3]))
        print(h(argv[2], octets(sd.der, sd.signers[0].signature)).hex())
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
