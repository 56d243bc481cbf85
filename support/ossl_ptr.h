#pragma once
// Owning handles for OpenSSL objects: every object a function creates is
// held by one of these from the line it is made, so no path leaks it.
//
//   X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
//   if (!cert) ...;
//   sk_X509_push(stack, cert.get()) ? (void)cert.release() : ...;
//
// Results of get0 calls are borrowed and never wrapped; get1 and dup
// results are wrapped at once; after add0/set0/push, release() only when the
// call succeeded. Stacks of certificates free their members too.
#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

template <class T, void (*Free)(T*)>
struct OsslFree
{
    void operator()(T* p) const noexcept { Free(p); }
};
template <class T, void (*Free)(T*)>
using OsslPtr = std::unique_ptr<T, OsslFree<T, Free>>;

inline void BioFreeAll(BIO* bio)
{
    BIO_free_all(bio);
}

using BioPtr = OsslPtr<BIO, BioFreeAll>;
using X509Ptr = OsslPtr<X509, X509_free>;
using X509CrlPtr = OsslPtr<X509_CRL, X509_CRL_free>;
using X509NamePtr = OsslPtr<X509_NAME, X509_NAME_free>;
using X509AlgorPtr = OsslPtr<X509_ALGOR, X509_ALGOR_free>;
using EvpPkeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpMdPtr = OsslPtr<EVP_MD, EVP_MD_free>;
using EvpMdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using Pkcs12Ptr = OsslPtr<PKCS12, PKCS12_free>;
using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1TimePtr = OsslPtr<ASN1_TIME, ASN1_TIME_free>;
using Asn1OctetStringPtr = OsslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using BignumPtr = OsslPtr<BIGNUM, BN_free>;

// Memory that OpenSSL allocated (i2d_* with a null output,
// ASN1_STRING_to_UTF8, BUF_MEM data taken over).
struct OpenSslMemFree
{
    void operator()(void* p) const noexcept { OPENSSL_free(p); }
};
template <class T>
using OpenSslMemPtr = std::unique_ptr<T, OpenSslMemFree>;

struct X509StackFree
{
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;
