#!/usr/bin/env python3
"""Signature-policy documents for the signature-policy verifier's tests.

  spv_policies.py OUTDIR ROOT_DER OTHER_DER
      Writes OUTDIR/<name>.der and OUTDIR/<name>.txt (`openssl asn1parse -i`)
      for every document below. ROOT_DER is the trust point the documents
      name; OTHER_DER a second certificate for documents with two trust
      points. "good" passes every format check; each other document changes
      one part of it.

The writer is policy_variants'.
"""
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from policy_variants import (SHA256, alg_list, boolean, delta, enumerated, exp,  # noqa: E402
                             gentime, imp, integer, name_cn, octets, oid, seq, tlv, utf8)

CERT_POLICY = "1.3.6.1.4.1.61094.99.10"   # make-pki.sh's SPV_CERT_POLICY
POLICY_OID = "1.3.6.1.4.1.61094.99.2"
CONTENT_TYPE = "1.2.840.113549.1.9.3"
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
SIGNING_CERT_V2 = "1.2.840.113549.1.9.16.2.47"
SIG_TIME_STAMP = "1.2.840.113549.1.9.16.2.14"
SIG_POLICY_ID = "1.2.840.113549.1.9.16.2.15"
SHA1 = "1.3.14.3.2.26"
RSA = "1.2.840.113549.1.1.1"
SHA256_RSA = "1.2.840.113549.1.1.11"
SHA1_RSA = "1.2.840.113549.1.1.5"
EC = "1.2.840.10045.2.1"
ECDSA_SHA256 = "1.2.840.10045.4.3.2"

# Every list allows SHA-256 and RSA/EC with SHA-256; RSA keys need 2048 bits.
GOOD_ALGS = [(SHA256, None), (RSA, 2048), (SHA256_RSA, 2048), (EC, 256), (ECDSA_SHA256, 256)]


def trust_point(cert, path_len=None, policies=(CERT_POLICY,), names=None, require=0, inhibit=None):
    parts = [cert]
    if path_len is not None:
        parts.append(imp(0, integer(path_len)))
    if policies is not None:
        parts.append(exp(1, seq(*[oid(p) for p in policies])))
    if names is not None:
        parts.append(exp(2, names))
    pc = []
    if require is not None:
        pc.append(imp(0, integer(require)))
    if inhibit is not None:
        pc.append(imp(1, integer(inhibit)))
    if pc:
        parts.append(exp(3, seq(*pc)))
    return seq(*parts)


def rev_req(end, ca):
    return seq(seq(enumerated(end)), exp(0, seq(enumerated(ca))))


def signer_rules(esd=None, signed=(CONTENT_TYPE, MESSAGE_DIGEST), unsigned=(), cert_ref=None,
                 cert_info=None):
    parts = []
    if esd is not None:
        parts.append(boolean(esd))
    parts.append(seq(*[oid(o) for o in signed]))
    parts.append(seq(*[oid(o) for o in unsigned]))
    if cert_ref is not None:
        parts.append(exp(0, enumerated(cert_ref)))
    if cert_info is not None:
        parts.append(exp(1, enumerated(cert_info)))
    return seq(*parts)


def algorithms(signer=GOOD_ALGS, ee=GOOD_ALGS, ca=GOOD_ALGS, tsa=GOOD_ALGS):
    return seq(exp(0, alg_list(*signer)), exp(1, alg_list(*ee)), exp(2, alg_list(*ca)),
               exp(4, alg_list(*tsa)))


NAME_CONSTRAINTS = seq(exp(0, seq(seq(tlv(0x82, b"example.test")))))


def common_rules(cert, savr=True, signer=None, verifier_unsigned=(), trees=None, revocation=(4, 4),
                 tstc=True, tts_names=False, attribute_tc=False, acs=True, algs=None):
    parts = []
    if savr:
        parts.append(exp(0, seq(signer if signer is not None else signer_rules(),
                                seq(seq(*[oid(o) for o in verifier_unsigned])))))
    if trees is not False:
        points = trees if trees is not None else [trust_point(cert)]
        parts.append(exp(1, seq(seq(*points), rev_req(*revocation))))
    if tstc:
        tparts = []
        if tts_names:
            tparts.append(exp(2, NAME_CONSTRAINTS))
        tparts.append(exp(3, delta(30, 2, 1, 0)))
        parts.append(exp(2, seq(*tparts)))
    if attribute_tc:
        parts.append(exp(3, seq(boolean(False), enumerated(0))))
    if acs:
        parts.append(exp(4, algs if algs is not None else algorithms()))
    return seq(*parts)


def document(cert, date="20150530000000Z", issuer=None, field="Tarn verifier test policy",
             not_before="20150530000000Z", not_after="20400101000000Z", rules=None,
             commitments=None, with_hash=True, bad_hash=False):
    alg = seq(oid(SHA256))
    names = issuer if issuer is not None else [
        tlv(0xA4, name_cn("Tarn Policy Issuer")), tlv(0x86, b"http://127.0.0.1:9/spv.der")]
    period = [gentime(not_before)] + ([gentime(not_after)] if not_after else [])
    svp = seq(seq(*period), rules if rules is not None else common_rules(cert),
              seq(*(commitments if commitments is not None else [])))
    info = seq(oid(POLICY_OID), gentime(date), seq(*names), utf8(field), svp)
    body = alg + info
    if with_hash:
        digest = bytearray(hashlib.sha256(alg + info).digest())
        if bad_hash:
            digest[0] ^= 1
        body += octets(bytes(digest))
    return tlv(0x30, body)


def name_c_only():
    return seq(tlv(0x31, seq(oid("2.5.4.6"), tlv(0x13, b"XX"))))


EMPTY_CHOICE = tlv(0x05, b"")
RECOGNIZED = seq(oid("1.2.840.113549.1.9.16.6.1"))


def documents(cert, other):
    cr = lambda **kw: common_rules(cert, **kw)  # noqa: E731
    doc = lambda **kw: document(cert, **kw)  # noqa: E731
    yield "good", doc()
    # the format checks, in their order
    yield "f03-date-zero", doc(date="19700101000000Z")
    yield "f03-date-unreadable", doc(date="20150530000000")
    yield "f04-no-cn-or-o", doc(issuer=[tlv(0xA4, name_c_only()), tlv(0x86, b"http://x/p.der")])
    yield "f05-no-uri", doc(issuer=[tlv(0xA4, name_cn("Tarn Policy Issuer"))])
    yield "f06-no-field", doc(field="")
    yield "f07-notbefore-zero", doc(not_before="19700101000000Z")
    yield "f08-no-notafter", doc(not_after=None)
    yield "f09-no-signer-rules", doc(rules=cr(savr=False))
    yield "f11-no-trust-trees", doc(rules=cr(trees=[]))
    yield "f12-no-policies", doc(rules=cr(trees=[trust_point(cert, policies=None)]))
    yield "f13-no-explicit", doc(rules=cr(trees=[trust_point(cert, require=None)]))
    yield "f15-no-tstc", doc(rules=cr(tstc=False))
    yield "f16-no-acs", doc(rules=cr(acs=False))
    yield "f17-no-hash", doc(with_hash=False)
    yield "f18-hash-mismatch", doc(bad_hash=True)
    yield "f19-name-constraints", doc(rules=cr(trees=[trust_point(cert, names=NAME_CONSTRAINTS)]))
    yield "f19-tsa-name-constraints", doc(rules=cr(tts_names=True))
    yield "f20-attribute-trust", doc(rules=cr(attribute_tc=True))
    yield "f21-two-constrained", doc(rules=cr(trees=[trust_point(cert),
                                                     trust_point(other, path_len=1)]))
    # absent parts that pass: no signing-certificate condition at all, and a
    # second trust point without constraints
    yield "no-signing-cert-condition", doc(rules=cr(trees=False))
    yield "second-point-plain", doc(rules=cr(trees=[trust_point(cert),
                                                    trust_point(other, policies=None,
                                                                require=None)]))
    # chain conditions
    yield "chain-other-first", doc(rules=cr(trees=[trust_point(other)]))
    yield "chain-constraints", doc(rules=cr(trees=[trust_point(cert, path_len=1, inhibit=0)]))
    # revocation pairs (end, ca)
    for end in range(6):
        for ca in (end, 4):
            yield "rev-%d-%d" % (end, ca), doc(rules=cr(revocation=(end, ca)))
    yield "rev-1-3", doc(rules=cr(revocation=(1, 3)))
    yield "rev-7-7", doc(rules=cr(revocation=(7, 7)))
    # signing periods
    yield "period-open-end", doc(not_before="20200101000000Z", not_after=None)
    yield "period-2020", doc(not_before="20200101000000Z", not_after="20201231235959Z")
    # signer and verifier rules
    sr = lambda **kw: doc(rules=cr(signer=signer_rules(**kw)))  # noqa: E731
    yield "sr-plain", sr()
    yield "sr-external", sr(esd=True)
    yield "sr-internal", sr(esd=False)
    yield "sr-signing-cert", sr(signed=(SIGNING_CERT_V2,))
    yield "sr-sig-policy-id", sr(signed=(CONTENT_TYPE, SIG_POLICY_ID))
    yield "sr-unsigned-tst", sr(unsigned=(SIG_TIME_STAMP,))
    yield "sr-ref-full", sr(cert_ref=2)
    yield "sr-ref-7", sr(cert_ref=7)
    yield "sr-ref-0", sr(cert_ref=0)
    yield "sr-info-none", sr(cert_info=0)
    yield "sr-info-signer", sr(cert_info=1)
    yield "sr-info-full", sr(cert_info=2)
    yield "sr-info-7", sr(cert_info=7)
    yield "vr-tst", doc(rules=cr(verifier_unsigned=(SIG_TIME_STAMP,)))
    # algorithms
    al = lambda **kw: doc(rules=cr(algs=algorithms(**kw)))  # noqa: E731
    yield "alg-good", al()
    yield "alg-signer-sha1", al(signer=GOOD_ALGS + [(SHA1, None)])
    yield "alg-signer-sigoid-only", al(signer=[(SHA256_RSA, 2048)])
    yield "alg-ca-sha256-only", al(ca=[(SHA256_RSA, None)])
    yield "alg-ca-sha1", al(ca=GOOD_ALGS + [(SHA1_RSA, None)])
    yield "alg-ca-digest-only", al(ca=[(SHA256, None)])
    yield "alg-ee-ec-only", al(ee=[(ECDSA_SHA256, None)])
    yield "alg-signer-1024", al(signer=[(SHA256, None), (RSA, 1024)])
    yield "alg-ca-4096", al(ca=[(SHA256_RSA, 4096)])
    yield "alg-tsa-sha512", al(tsa=[("2.16.840.1.101.3.4.2.3", None)])
    yield "alg-empty-signer", al(signer=[])
    yield "alg-none", doc(rules=cr(acs=False))
    # commitment rules
    yield "cr-one-empty", doc(commitments=[seq(seq(EMPTY_CHOICE))])
    yield "cr-one-no-types", doc(commitments=[seq(seq())])
    yield "cr-two", doc(commitments=[seq(seq(EMPTY_CHOICE)), seq(seq(EMPTY_CHOICE))])
    yield "cr-recognized", doc(commitments=[seq(seq(RECOGNIZED))])
    yield "cr-empty-and-recognized", doc(commitments=[seq(seq(EMPTY_CHOICE, RECOGNIZED))])


def main(out_dir, root_path, other_path):
    cert = open(root_path, "rb").read()
    other = open(other_path, "rb").read()
    os.makedirs(out_dir, exist_ok=True)
    for name, der in documents(cert, other):
        path = os.path.join(out_dir, name + ".der")
        open(path, "wb").write(der)
        dump = subprocess.run(["openssl", "asn1parse", "-inform", "DER", "-i", "-in", path],
                              capture_output=True, text=True)
        open(os.path.join(out_dir, name + ".txt"), "w").write(dump.stdout + dump.stderr)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
