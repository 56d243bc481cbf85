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
// must not appear among the unsigned attributes.
#include <openssl/cms.h>
#include <openssl/evp.h>

namespace VelcorLib {
namespace cms {

enum class SignedAttrsCheck
{
    Intact,         // the signature holds over the canonical attributes
    Broken,         // it does not
    BadAttributes,  // no signed attributes, or content type or message digest wrong
    NoHash,         // no digest known for the algorithms named
};

// `key` is the signer's public key. Leaves nothing on OpenSSL's error
// queue beyond what a failed verification puts there.
SignedAttrsCheck VerifySignedAttributes(CMS_SignerInfo* si, EVP_PKEY* key);

}  // namespace cms
}  // namespace VelcorLib
