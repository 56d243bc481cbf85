#pragma once
// The one check of a SignerInfo's signature over its signed attributes,
// shared by every verification of CMS and CAdES signatures and tokens.
//
// The attributes are hashed in their canonical DER form (the SET OF
// sorted), whatever order the signature carries them in; the hash is the
// one the signature algorithm names (for RSASSA-PSS its parameters), and
// the digest algorithm only when the signature algorithm names none. An
// RSA PKCS#1 v1.5 signature whose DigestInfo leaves out the NULL
// parameters is accepted when the digest matches. Content type and
// message digest must each be signed exactly once, with one value, and
// must not appear among the unsigned attributes; a signed signing time
// must have one value (RFC 5652 §11.3).
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>

namespace VelcorLib {
namespace cms {

enum class SignedAttrsCheck
{
    Intact,         // the signature holds over the canonical attributes
    Broken,         // it does not
    BadAttributes,  // no signed attributes, or content type, message digest or signing time wrong
    NoHash,         // no digest known for the algorithms named
};

// `key` is the signer's public key. Leaves nothing on OpenSSL's error
// queue beyond what a failed verification puts there.
SignedAttrsCheck VerifySignedAttributes(CMS_SignerInfo* si, EVP_PKEY* key);

// What an RSASSA-PSS AlgorithmIdentifier asks for; an absent field has
// its default (SHA-1, MGF1 with SHA-1, a salt of 20 bytes).
struct PssSettings
{
    const EVP_MD* md = nullptr;
    const EVP_MD* mgf1 = nullptr;
    int saltLength = 20;
};

// False for parameters that do not decode, an unknown hash, a mask
// function other than MGF1 or a trailer field other than 1.
bool ReadPssSettings(const X509_ALGOR* sigAlg, PssSettings& out);

// RSA PKCS#1 v1.5: true when `sig` under `key` recovers to a DigestInfo
// that names `md` without parameters and carries `digest`. OpenSSL insists
// on the NULL parameters; signers that leave them out exist, and the
// encoding without them is accepted. False for any other key or block.
bool DigestInfoWithoutNullMatches(EVP_PKEY* key, const unsigned char* sig, size_t sigLen,
                                  const EVP_MD* md, const unsigned char* digest,
                                  unsigned int digestLen);

}  // namespace cms
}  // namespace VelcorLib
