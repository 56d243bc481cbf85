#!/usr/bin/env python3
"""Signature-policy documents (RFC 3125) for the policy decoder's tests.

  policy_variants.py OUTDIR CERT_DER
      Writes OUTDIR/<name>.der for every variant below, each with a correct
      signPolicyHash (SHA-256 over signPolicyHashAlg and signPolicyInfo as
      encoded) unless the variant says otherwise, OUTDIR/<name>.txt with the
      `openssl asn1parse -i` dump of it, and OUTDIR/variants.tsv listing the
      names. CERT_DER is the trust point every document names.

The DER reader is tsfixture's; the writer below builds definite-length DER.
"""
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tsfixture import header, read  # noqa: E402


# ---- writer ----------------------------------------------------------------

def tlv(tag, content):
    return header(tag, len(content)) + content


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    body = bytes([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(reversed(chunk))
    return tlv(0x06, body)


def int_body(value):
    n = max(1, (value.bit_length() + 8) // 8)
    return value.to_bytes(n, "big", signed=True)


def integer(value):
    return tlv(0x02, int_body(value))


def enumerated(value):
    return tlv(0x0A, int_body(value))


def boolean(value):
    return tlv(0x01, b"\xff" if value else b"\x00")


def octets(data):
    return tlv(0x04, data)


def gentime(text):
    return tlv(0x18, text.encode())


def utf8(text):
    return tlv(0x0C, text.encode("utf-8"))


def exp(n, content):
    """[n] EXPLICIT around an encoded element."""
    return tlv(0xA0 | n, content)


def imp(n, element):
    """[n] IMPLICIT: the element's own tag replaced, primitive or constructed kept."""
    tag = element[0]
    _, hl, _ = read(element, 0)
    return bytes([0x80 | (tag & 0x20) | n]) + element[1:]


def name_cn(cn):
    return seq(tlv(0x31, seq(oid("2.5.4.3"), utf8(cn))))


# ---- the base document and its parts ----------------------------------------

SHA256 = "2.16.840.1.101.3.4.2.1"


def trust_point(cert, path_len=None, policies=None, name_constraints=None, policy_constraints=None):
    parts = [cert]
    if path_len is not None:
        parts.append(imp(0, integer(path_len)))
    if policies is not None:
        parts.append(exp(1, seq(*[oid(p) for p in policies])))
    if name_constraints is not None:
        parts.append(exp(2, name_constraints))
    if policy_constraints is not None:
        parts.append(exp(3, policy_constraints))
    return seq(*parts)


def cert_rev_req(end=3, ca=3):
    return seq(seq(enumerated(end)), exp(0, seq(enumerated(ca))))


def delta(s, m, h, d):
    return seq(integer(s), integer(m), integer(h), integer(d))


def signer_rules(esd=None, cert_ref=None, cert_info=2):
    parts = []
    if esd is not None:
        parts.append(boolean(esd))
    parts.append(seq(oid("1.2.840.113549.1.9.3"), oid("1.2.840.113549.1.9.4")))
    parts.append(seq())
    if cert_ref is not None:
        parts.append(exp(0, enumerated(cert_ref)))
    if cert_info is not None:
        parts.append(exp(1, enumerated(cert_info)))
    return seq(*parts)


def alg_list(*entries):
    return seq(*[seq(oid(a), *([integer(n)] if n is not None else [])) for a, n in entries])


def common_rules(cert, savr=True, esd=None, cert_ref=None, trust=None, tstc=None, acs=None):
    parts = []
    if savr:
        parts.append(exp(0, seq(signer_rules(esd, cert_ref), seq(seq()))))
    parts.append(exp(1, seq(seq(trust if trust is not None else trust_point(cert)),
                            cert_rev_req())))
    parts.append(exp(2, tstc if tstc is not None else seq(exp(3, delta(0, 0, 0, 1)))))
    parts.append(exp(4, acs if acs is not None else
                     seq(exp(0, alg_list((SHA256, None), ("1.2.840.113549.1.1.1", 2048))))))
    return seq(*parts)


EMPTY_COMMITMENT = seq(seq(tlv(0x05, b"")))


def policy(cert, hash_alg=SHA256, with_hash=True, issuer=None, date="20150530000000Z",
           not_after="20160701000000Z", rules=None, commitments=None, trailing=b"",
           field="Tarn test signature policy", hash_length=None):
    alg = seq(oid(hash_alg))
    names = issuer if issuer is not None else [
        tlv(0xA4, name_cn("Tarn Policy Issuer")),
        tlv(0x86, b"http://127.0.0.1:9/policy.der")]
    period = [gentime("20150530000000Z")] + ([gentime(not_after)] if not_after else [])
    svp = seq(seq(*period), rules if rules is not None else common_rules(cert),
              seq(*(commitments if commitments is not None else [EMPTY_COMMITMENT])))
    info = seq(oid("1.3.6.1.4.1.61094.99.1"), gentime(date), seq(*names),
               utf8(field), svp)
    body = alg + info
    if with_hash:
        body += octets(hashlib.sha256(alg + info).digest()[:hash_length])
    return tlv(0x30, body) + trailing


def variants(cert):
    tp = lambda **kw: common_rules(cert, trust=trust_point(cert, **kw))  # noqa: E731
    pc = lambda *parts: seq(*parts)  # noqa: E731
    bad_nc = seq(exp(0, seq(seq(tlv(0x05, b"")))))  # a subtree whose base is no GeneralName
    yield "base", policy(cert)
    # the document and its identification
    yield "no-hash", policy(cert, with_hash=False)
    yield "unknown-hash-oid", policy(cert, hash_alg="1.3.6.1.4.1.61094.99.77")
    yield "two-dirnames", policy(cert, issuer=[tlv(0xA4, name_cn("First")),
                                               tlv(0xA4, name_cn("Second"))])
    yield "email-only", policy(cert, issuer=[tlv(0x81, b"policy@example.test")])
    yield "no-notafter", policy(cert, not_after=None)
    yield "time-fraction", policy(cert, date="20150530000000.5Z")
    yield "time-offset", policy(cert, date="20150530000000+0100")
    yield "time-no-seconds", policy(cert, date="201505300000Z")
    yield "time-local", policy(cert, date="20150530000000")
    yield "trailing-bytes", policy(cert, trailing=b"\x00\x00")
    # trust points and constraints
    yield "pathlen-0", policy(cert, rules=tp(path_len=0))
    yield "pathlen-2^31", policy(cert, rules=tp(path_len=2**31))
    yield "pathlen-2^32+7", policy(cert, rules=tp(path_len=2**32 + 7))
    yield "pathlen-minus-1", policy(cert, rules=tp(path_len=-1))
    yield "pathlen-2^70", policy(cert, rules=tp(path_len=2**70))
    yield "inhibit-only", policy(cert, rules=tp(policy_constraints=pc(imp(1, integer(3))),
                                               policies=["1.2.3.4", "2.5.29.32.0"]))
    yield "skip-count-negative", policy(cert, rules=tp(policy_constraints=pc(imp(0, integer(-2)))))
    yield "require-explicit-tagged", policy(cert, rules=tp(
        policy_constraints=pc(exp(0, integer(0)))))
    yield "name-constraint-ok", policy(cert, rules=tp(
        name_constraints=seq(exp(0, seq(seq(tlv(0x82, b"example.test")))))))
    yield "name-constraint-malformed", policy(cert, rules=tp(name_constraints=bad_nc))
    yield "tsa-only-constraints", policy(cert, rules=common_rules(
        cert, acs=seq(exp(4, alg_list(("1.2.840.10045.2.1", 256))))))
    yield "min-key-length-2^31", policy(cert, rules=common_rules(
        cert, acs=seq(exp(0, alg_list(("1.2.840.113549.1.1.1", 2**31))))))
    yield "empty-tstc", policy(cert, rules=common_rules(cert, tstc=seq()))
    yield "delta-negative", policy(cert, rules=common_rules(
        cert, tstc=seq(exp(3, delta(-1, 0, 0, 0)))))
    yield "delta-2^31", policy(cert, rules=common_rules(
        cert, tstc=seq(exp(4, delta(0, 0, 2**31, 0)))))
    yield "revreq-out-of-table", policy(cert, rules=common_rules(
        cert, tstc=seq(exp(1, cert_rev_req(end=7, ca=0)))))
    # signer, verifier and commitment rules
    yield "esd-false", policy(cert, rules=common_rules(cert, esd=False))
    yield "esd-true", policy(cert, rules=common_rules(cert, esd=True))
    yield "certref-out-of-table", policy(cert, rules=common_rules(cert, cert_ref=7))
    yield "no-signer-verifier-rules", policy(cert, rules=common_rules(cert, savr=False))
    yield "semantics-utf8", policy(cert, commitments=[seq(seq(seq(
        oid("1.2.840.113549.1.9.16.6.1"), exp(0, utf8("Zmluva")),
        exp(1, utf8("Podpis – čšžÄ €")))))])
    # for the signature-policy identifier built from a document
    yield "short-hash", policy(cert, hash_length=11)
    yield "no-qualifiers", policy(cert, issuer=[tlv(0xA4, name_cn("Tarn Policy Issuer"))], field="")
    yield "semantics-implicit", policy(cert, commitments=[seq(seq(seq(
        oid("1.2.840.113549.1.9.16.6.1"), imp(1, utf8("implicit")))))])


def main(out_dir, cert_path):
    cert = open(cert_path, "rb").read()
    os.makedirs(out_dir, exist_ok=True)
    names = []
    for name, der in variants(cert):
        path = os.path.join(out_dir, name + ".der")
        open(path, "wb").write(der)
        dump = subprocess.run(["openssl", "asn1parse", "-inform", "DER", "-i", "-in", path],
                              capture_output=True, text=True)
        open(os.path.join(out_dir, name + ".txt"), "w").write(dump.stdout + dump.stderr)
        names.append(name)
    open(os.path.join(out_dir, "variants.tsv"), "w").write("\n".join(names) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
