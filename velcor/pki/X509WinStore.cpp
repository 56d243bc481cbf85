#include <velcor/X509WinStore.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include <velcor/CryptException.h>

#include "crypt_codes.h"
#include "platform/certstore/certquery.h"
#include "platform/certstore/certstore.h"
#include "platform/kernel/kernel.h"
#include "store_keys.h"

namespace VelcorLib {

namespace {

using tarnwin::CRYPT_KEY_PROV_INFO;
using tarnwin::DWORD;
using tarnwin::HCERTSTORE;
using tarnwin::PCCERT_CONTEXT;

constexpr DWORD kEncoding = tarnwin::X509_ASN_ENCODING | tarnwin::PKCS_7_ASN_ENCODING;

struct ContextFree
{
    void operator()(const tarnwin::CERT_CONTEXT* c) const noexcept
    {
        tarnwin::CertFreeCertificateContext(c);
    }
};
using ContextPtr = std::unique_ptr<const tarnwin::CERT_CONTEXT, ContextFree>;

struct LocalBlockFree
{
    void operator()(CRYPT_KEY_PROV_INFO* p) const noexcept { tarnwin::LocalFree(p); }
};
using KeyInfoPtr = std::unique_ptr<CRYPT_KEY_PROV_INFO, LocalBlockFree>;

X509Certificate Imported(PCCERT_CONTEXT context)
{
    X509Certificate cert;
    cert.Import(context->pbCertEncoded, static_cast<long>(context->cbCertEncoded));
    return cert;
}

void ImportInto(X509Certificate& out, PCCERT_CONTEXT context)
{
    out.Import(context->pbCertEncoded, static_cast<long>(context->cbCertEncoded));
}

bool SameBytes(PCCERT_CONTEXT context, const tarnstd::TarnArray<unsigned char>& der)
{
    return context->cbCertEncoded == der.GetSize() &&
           std::memcmp(context->pbCertEncoded, der.GetData(), der.GetSize()) == 0;
}

}  // namespace

tarnwin::CRYPT_KEY_PROV_INFO* X509WinStore::CreateKeyInfo(const tarnwin::CERT_CONTEXT* context)
{
    DWORD size = 0;
    if (!tarnwin::CertGetCertificateContextProperty(context, tarnwin::CERT_KEY_PROV_INFO_PROP_ID,
                                                    nullptr, &size) ||
        size < sizeof(CRYPT_KEY_PROV_INFO))
        return nullptr;
    KeyInfoPtr info(
        static_cast<CRYPT_KEY_PROV_INFO*>(tarnwin::LocalAlloc(tarnwin::LMEM_ZEROINIT, size)));
    if (!info)
        CryptException::Throw(104, tarnstd::TarnStringW());
    if (!tarnwin::CertGetCertificateContextProperty(context, tarnwin::CERT_KEY_PROV_INFO_PROP_ID,
                                                    info.get(), &size))
        CryptException::Throw(kErrKeyUnreadable, tarnstd::TarnStringW());
    return info.release();
}

int X509WinStore::FindPrivateKey(const tarnwin::CERT_CONTEXT* context, EVP_PKEY** key)
{
    if (!context)
        CryptException::Throw(102, tarnstd::TarnStringW(u"pCert=NULL"));
    if (!key)
        CryptException::Throw(102, tarnstd::TarnStringW(u"ppKey=NULL"));
    const KeyInfoPtr info(CreateKeyInfo(context));
    if (!info)
        return 0;
    *key =
        LoadCapiKey(info->pwszProvName, info->dwProvType, info->dwKeySpec, info->pwszContainerName);
    return 1;
}

X509WinStore::X509WinStore() : m_hStore(nullptr) {}

X509WinStore::X509WinStore(void* store) : m_hStore(store) {}

X509WinStore::X509WinStore(const X509WinStore& other)
    : X509Store(other),
      m_hStore(other.m_hStore ? tarnwin::CertDuplicateStore(other.m_hStore) : nullptr)
{}

X509WinStore& X509WinStore::operator=(const X509WinStore& other)
{
    if (this != &other) {
        HCERTSTORE taken = other.m_hStore ? tarnwin::CertDuplicateStore(other.m_hStore) : nullptr;
        Close();
        m_hStore = taken;
    }
    return *this;
}

X509WinStore::~X509WinStore()
{
    FreeCachedStore();
    Close();
}

int X509WinStore::Open(const char16_t* storeName, unsigned long flags)
{
    Close();
    m_hStore = tarnwin::CertOpenStore(tarnwin::CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                      static_cast<DWORD>(flags), storeName);
    return m_hStore ? 1 : 0;
}

void X509WinStore::Close()
{
    if (m_hStore)
        tarnwin::CertCloseStore(m_hStore, 0);
    m_hStore = nullptr;
}

void X509WinStore::FreeStore()
{
    FreeCachedStore();
    Close();
}

tarnstd::TarnVector<X509Certificate> X509WinStore::GetCertificates() const
{
    tarnstd::TarnVector<X509Certificate> out;
    if (!m_hStore)
        return out;
    ContextPtr context;
    while (PCCERT_CONTEXT next = tarnwin::CertEnumCertificatesInStore(m_hStore, context.get())) {
        context.release();  // the enumeration freed it
        context.reset(next);
        out.push_back(Imported(next));
    }
    context.release();  // freed by the enumeration's last call
    return out;
}

int X509WinStore::FindCertificate(const X509Name& subject, X509Certificate& out) const
{
    if (!m_hStore)
        return 0;
    tarnstd::TarnArray<unsigned char> der = subject.Export();
    if (der.GetSize() == 0)
        return 0;
    tarnwin::CERT_NAME_BLOB blob{static_cast<DWORD>(der.GetSize()), der.GetData()};
    ContextPtr hit(tarnwin::CertFindCertificateInStore(
        m_hStore, kEncoding, 0, tarnwin::CERT_FIND_SUBJECT_NAME, &blob, nullptr));
    if (!hit)
        return 0;
    ImportInto(out, hit.get());
    return 1;
}

int X509WinStore::FindIssuer(const X509Certificate& cert, X509Certificate& issuer) const
{
    if (!m_hStore)
        return 0;
    const tarnstd::TarnArray<unsigned char> der = cert.Export();
    if (der.GetSize() == 0)
        return 0;
    ContextPtr subject(tarnwin::CertCreateCertificateContext(kEncoding, der.GetData(),
                                                             static_cast<DWORD>(der.GetSize())));
    if (!subject)
        return 0;
    DWORD flags = 0;  // no checks
    ContextPtr found(
        tarnwin::CertGetIssuerCertificateFromStore(m_hStore, subject.get(), nullptr, &flags));
    if (!found)
        return 0;
    ImportInto(issuer, found.get());
    return 1;
}

int X509WinStore::FindCertificate(X509Certificate& cert, int withKey)
{
    if (!m_hStore)
        return 0;
    const tarnstd::TarnArray<unsigned char> der = cert.Export();
    int found = 0;
    ContextPtr context;
    while (PCCERT_CONTEXT next = tarnwin::CertEnumCertificatesInStore(m_hStore, context.get())) {
        context.release();  // the enumeration freed it
        context.reset(next);
        if (der.GetSize() == 0 || !SameBytes(next, der))
            continue;
        found = 1;
        if (!withKey)
            continue;  // the walk runs to its end, as the enumeration would
        EVP_PKEY* key = nullptr;
        if (FindPrivateKey(next, &key))
            AttachEngineKey(cert, key);
        return 1;
    }
    context.release();  // freed by the enumeration's last call
    return found;
}

}  // namespace VelcorLib
