#pragma once
// Names of signature and hash algorithms and key-identifier texts, shared by
// the certificate and CRL classes of velcor and pellam.
//
// Contract: never throw but std::bad_alloc; leave the error queue as they
// found it.
#include <string>

#include <openssl/asn1.h>
#include <openssl/x509.h>

// OpenSSL's long name of `nid` ("sha256WithRSAEncryption"); NID 0 gives
// "undefined"; a NID without a name the empty text.
std::string SignatureAlgorithmName(int nid);

// The hash part of a signature algorithm: the long name of its digest
// (OBJ_find_sigid_algs), so "sha256" for sha256WithRSAEncryption,
// ecdsa-with-SHA256 and dsa_with_SHA256 alike. A signature algorithm with
// no digest of its own (ED25519, rsassaPss without parameters) gives its
// whole name; a NID without a name the empty text.
std::string HashAlgorithmName(int signatureNid);

// As above, from the AlgorithmIdentifier itself, which also names the hash
// of RSASSA-PSS (RFC 4055 §3.1: hashAlgorithm, default sha1).
std::string HashAlgorithmName(const X509_ALGOR* signatureAlgorithm);

// Lower-case hex of a key identifier, two digits per byte, no separator;
// empty for a null or empty identifier.
std::string KeyIdHex(const ASN1_OCTET_STRING* keyId);
