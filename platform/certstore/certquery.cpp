#include "platform/certstore/certquery.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/certstore/CertQueryControl.h"
#include "platform/certstore/CertStoreControl.h"
#include "platform/certstore/certstore_internal.h"
#include "platform/crypt/CryptControl.h"
#include "platform/crypt/crypt.h"
#include "platform/kernel/kernel.h"

namespace tarnwin {

namespace {

using certstore::X509Ptr;


template <class T>
T Fail(DWORD error, T result)
{
    SetLastError(error);
    return result;
}

X509Ptr Decoded(PCCERT_CONTEXT context)
{
    const unsigned char* p = context->pbCertEncoded;
    X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded)));
    ERR_clear_error();
    return x509;
}

// A name's DER as the certificate holds it (OpenSSL keeps the encoding it
// decoded and hands it back unchanged).
std::string NameDer(const X509_NAME* name)
{
    const unsigned char* der = nullptr;
    size_t length = 0;
    if (!name || X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &length) != 1)
        return std::string();
    return std::string(reinterpret_cast<const char*>(der), length);
}

std::string OctetsOf(const ASN1_OCTET_STRING* s)
{
    return s ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                           static_cast<size_t>(ASN1_STRING_length(s)))
             : std::string();
}

// What an issuer of a certificate must show: its issuer name, and its
// authority key identifier when it has one.
struct IssuerWanted
{
    std::string name;
    std::string keyId;  // empty: any
};

bool Issues(X509* candidate, const IssuerWanted& wanted)
{
    if (NameDer(X509_get_subject_name(candidate)) != wanted.name)
        return false;
    const std::string ski = OctetsOf(X509_get0_subject_key_id(candidate));
    ERR_clear_error();
    return wanted.keyId.empty() || ski.empty() || ski == wanted.keyId;
}

// The next context of the enumeration from `previous` on that `match`
// accepts; null with CRYPT_E_NOT_FOUND (the enumeration's) at the end.
template <class Match>
PCCERT_CONTEXT NextMatching(HCERTSTORE store, PCCERT_CONTEXT previous, Match match)
{
    PCCERT_CONTEXT context = previous;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        X509Ptr x509 = Decoded(context);
        if (x509 && match(x509.get()))
            return context;
    }
    return nullptr;
}

size_t UnitsOf(const std::u16string& s)
{
    return s.size() + 1;
}

}  // namespace

HCERTSTORE CertDuplicateStore(HCERTSTORE store)
{
    return certstore::DuplicateStoreHandle(store);
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT previous)
{
    const auto* blob = static_cast<const CERT_NAME_BLOB*>(findPara);
    if (findType != CERT_FIND_SUBJECT_NAME || findFlags != 0 || !blob ||
        (blob->cbData != 0 && !blob->pbData)) {
        CertFreeCertificateContext(previous);
        return Fail<PCCERT_CONTEXT>(ERROR_INVALID_PARAMETER, nullptr);
    }
    const std::string wanted(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
    return NextMatching(store, previous,
                        [&](X509* x509) { return NameDer(X509_get_subject_name(x509)) == wanted; });
}

PCCERT_CONTEXT CertGetIssuerCertificateFromStore(HCERTSTORE store, PCCERT_CONTEXT subject,
                                                 PCCERT_CONTEXT previous, DWORD* flags)
{
    // Verification flags are not served: the callers ask for no checks.
    if (!flags || *flags != 0 || !certstore::IsLiveContext(subject)) {
        CertFreeCertificateContext(previous);
        return Fail<PCCERT_CONTEXT>(ERROR_INVALID_PARAMETER, nullptr);
    }
    X509Ptr x509 = Decoded(subject);
    if (!x509) {
        CertFreeCertificateContext(previous);
        return Fail<PCCERT_CONTEXT>(CRYPT_E_ASN1_BADTAG, nullptr);
    }
    IssuerWanted wanted{NameDer(X509_get_issuer_name(x509.get())),
                        OctetsOf(X509_get0_authority_key_id(x509.get()))};
    ERR_clear_error();
    if (Issues(x509.get(), wanted)) {
        CertFreeCertificateContext(previous);
        return Fail<PCCERT_CONTEXT>(CRYPT_E_SELF_SIGNED, nullptr);
    }
    return NextMatching(store, previous,
                        [&](X509* candidate) { return Issues(candidate, wanted); });
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propertyId, void* data,
                                       DWORD* size)
{
    if (!size)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    control::KeyProviderInfo info;
    bool live = false;
    const bool found = certstore::ContextProviderInfo(context, live, info);
    if (!live)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    if (propertyId != CERT_KEY_PROV_INFO_PROP_ID || !found)
        return Fail<BOOL>(CRYPT_E_NOT_FOUND, 0);
    const size_t needed = sizeof(CRYPT_KEY_PROV_INFO) +
                          (UnitsOf(info.container) + UnitsOf(info.provider)) * sizeof(char16_t);
    if (!data) {
        *size = static_cast<DWORD>(needed);
        return 1;
    }
    if (*size < needed) {
        *size = static_cast<DWORD>(needed);
        return Fail<BOOL>(ERROR_MORE_DATA, 0);
    }
    auto* out = static_cast<CRYPT_KEY_PROV_INFO*>(data);
    auto* text = reinterpret_cast<char16_t*>(out + 1);
    std::memcpy(text, info.container.c_str(), UnitsOf(info.container) * sizeof(char16_t));
    out->pwszContainerName = text;
    text += UnitsOf(info.container);
    std::memcpy(text, info.provider.c_str(), UnitsOf(info.provider) * sizeof(char16_t));
    out->pwszProvName = text;
    out->dwProvType = info.providerType;
    out->dwFlags = 0;
    out->cProvParam = 0;
    out->rgProvParam = nullptr;
    out->dwKeySpec = info.keySpec;
    *size = static_cast<DWORD>(needed);
    return 1;
}

namespace control {

bool AddCertificateWithContainer(uint32_t location, const char16_t* name, const unsigned char* der,
                                 size_t length, EVP_PKEY* key, const KeyProviderInfo& provider)
{
    if (!key || !der || length == 0 || length > 0x7FFFFFFF || provider.container.empty())
        return false;
    // The certificate is checked first: a key that is not its key is
    // refused before a container is made for it.
    const unsigned char* p = der;
    X509Ptr x509(der ? d2i_X509(nullptr, &p, static_cast<long>(length)) : nullptr);
    const bool matches = x509 && X509_check_private_key(x509.get(), key) == 1;
    ERR_clear_error();
    if (!matches)
        return false;
    return AddKeyContainer(provider.provider.c_str(), provider.container.c_str(), provider.keySpec,
                           key) &&
           AddCertificateToStore(location, name, der, length, nullptr, &provider);
}

}  // namespace control

}  // namespace tarnwin
