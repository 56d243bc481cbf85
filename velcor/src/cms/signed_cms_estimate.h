#pragma once
// An upper estimate of the DER size of a SignedData with one signer, added
// up from the sizes of its parts the way the signing engine lays them out.
// Nothing is signed and the key is only asked for its largest signature.
#include <velcor/SignerCms.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

// The PKCS#7 flag bits the estimate reads.
enum : int
{
    kSignSizeNoCerts = 0x2,         // the signer certificate stays out
    kSignSizeDetached = 0x40,       // the content stays out
    kSignSizeBinary = 0x80,         // the content is copied as it is
    kSignSizeNoAttributes = 0x100,  // no standard signed attributes
    kSignSizeNoCapabilities = 0x200,
};

// The flags for the signature of `signer` as Sign makes it; `detached`
// (non-zero) leaves the content out.
inline int SignSizeFlags(const VelcorLib::SignerCms& signer, int detached)
{
    int flags = kSignSizeBinary | kSignSizeNoCapabilities;
    if (signer.GetAttributeOption() == VelcorLib::SignerCms::cptAttributesNone)
        flags |= kSignSizeNoAttributes;
    if (signer.GetIncludeOption() == VelcorLib::SignerCms::cptIncludeNone)
        flags |= kSignSizeNoCerts;
    if (detached)
        flags |= kSignSizeDetached;
    return flags;
}

// `signerCert`, `key`, `content` and `md` must not be null; `certs` (the
// further certificates the signature carries, in every flag combination),
// `authAttrs` (signed attributes besides the standard ones) and
// `unauthAttrs` may be. The content is read unless 0x40 is set, through
// SMIME_crlf_copy with `flags`. -1 on any failure, with the cause on
// OpenSSL's error queue.
long TARN_PKCS7_GetSignSize(X509* signerCert, EVP_PKEY* key, STACK_OF(X509) * certs, BIO* content,
                            int flags, const EVP_MD* md, STACK_OF(X509_ATTRIBUTE) * authAttrs,
                            STACK_OF(X509_ATTRIBUTE) * unauthAttrs);
