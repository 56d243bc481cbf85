// CryptKey, CryptKeyRSA, CryptKeyEC: keys over the client libraries' key
// readers (clientkit/key_import.h), with velcor's own slots, narrow and wide
// passwords, the certificate import and the per-key private-encrypt
// callback.
#include <velcor/CryptKey.h>

#include <cstring>
#include <memory>
#include <new>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <velcor/CryptException.h>
#include <velcor/X509Certificate.h>

#include "clientkit/key_import.h"
#include "clientkit/kit_throw.h"
#include "crypt_codes.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"
#include "support/tarn_param.h"
#include "velcor_traits.h"

// The RSA structure and its method are deprecated in OpenSSL 3.0 but are
// the only way to route a private operation to a host's callback.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace VelcorLib {

namespace {

struct RsaFree
{
    void operator()(RSA* rsa) const noexcept { RSA_free(rsa); }
};
using RsaPtr = std::unique_ptr<RSA, RsaFree>;

[[noreturn]] void Fail(int code, const char16_t* detail = nullptr)
{
    if (detail)
        clientkit::ThrowWithPrefix<CryptTraits>(code, u"CryptKey - ", detail);
    clientkit::ThrowClean<CryptTraits>(code);
}

void ThrowKeyRead(clientkit::KeyRead read)
{
    switch (read) {
    case clientkit::KeyRead::Ok:
        return;
    case clientkit::KeyRead::WrongPassword:
        Fail(kErrIncorrectPassword);
    case clientkit::KeyRead::Unreadable:
        Fail(kErrKeyUnreadable);
    }
}

// The first private key of PEM bytes (102, 104, 107, 132).
EvpPkeyPtr ReadPemKey(const unsigned char* data, int size, const char* password)
{
    if (!data)
        Fail(CryptException::kErrBadParameter, u"pData=NULL");
    if (size <= 0)
        Fail(CryptException::kErrBadParameter, u"nSize<=0");
    BioPtr bio(NewReadOnlyMemBio(data, static_cast<size_t>(size)));
    if (!bio)
        Fail(CryptException::kErrOutOfMemory, u"pBioKey=NULL");
    clientkit::Password text;
    text.SetNarrow(password);
    EvpPkeyPtr key;
    ThrowKeyRead(clientkit::ReadPemPrivateKey(bio.get(), text, key));
    return key;
}

// The private key of a PKCS#12 file; its certificates are dropped (102,
// 107, 112, 132, 133).
EvpPkeyPtr ReadPkcs12Key(const unsigned char* data, long size, const char* password)
{
    if (!data)
        Fail(CryptException::kErrBadParameter, u"pData=NULL");
    if (size <= 0)
        Fail(CryptException::kErrBadParameter, u"nSize<=0");
    clientkit::Password text;
    text.SetNarrow(password);
    X509Ptr certificate;
    EvpPkeyPtr key;
    if (const int code = Pkcs12ReadCode(clientkit::ReadPkcs12(data, size, text, certificate, key)))
        Fail(code);
    if (!key)
        Fail(kErrKeyUnreadable);
    return key;
}

// A wide password as ASCII in a cleansed buffer; a null one stays null
// (131 for a unit outside ASCII).
clientkit::Password AsciiPassword(const char16_t* password)
{
    clientkit::Password text;
    if (!text.Set(password))
        Fail(kErrPasswordCharacters);
    return text;
}

// An RSA key of the certificate's modulus and public exponent, without
// private part; null when the certificate's key is not RSA. The default
// method is set explicitly: once a host has registered engines for RSA,
// RSA_new could pick one up.
EvpPkeyPtr PublicRsaOf(X509* certificate)
{
    const EVP_PKEY* pub = X509_get0_pubkey(certificate);
    if (!clientkit::KeyIs(pub, EVP_PKEY_RSA))
        return nullptr;
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    ERR_set_mark();
    const bool read =
        EVP_PKEY_get_bn_param(pub, "n", &n) == 1 && EVP_PKEY_get_bn_param(pub, "e", &e) == 1;
    ERR_pop_to_mark();
    BignumPtr modulus(n);
    BignumPtr exponent(e);
    if (!read)
        return nullptr;
    RsaPtr rsa(RSA_new());
    if (!rsa || RSA_set_method(rsa.get(), RSA_PKCS1_OpenSSL()) != 1 ||
        RSA_set0_key(rsa.get(), modulus.get(), exponent.get(), nullptr) != 1)
        Fail(CryptException::kErrInternal);
    modulus.release();
    exponent.release();
    EvpPkeyPtr key(EVP_PKEY_new());
    if (!key || EVP_PKEY_assign_RSA(key.get(), rsa.get()) != 1)
        Fail(CryptException::kErrInternal);
    rsa.release();
    return key;
}

// The key ImportX509 takes of `cert` for `type` (102, 107).
EvpPkeyPtr KeyOfCertificate(const X509Certificate& cert, CryptKey::cptKeyType type)
{
    X509* certificate = cert.GetX509();
    if (!certificate)
        Fail(CryptException::kErrBadParameter, u"cert.GetX509()=NULL");
    EvpPkeyPtr key;
    ERR_clear_error();
    switch (type) {
    case CryptKey::cptKeyRSAPublic:
    case CryptKey::cptKeyECPublic:
        key.reset(X509_get_pubkey(certificate));
        break;
    case CryptKey::cptKeyRSAPrivate:
    case CryptKey::cptKeyECPrivate: {
        CryptKey* attached = cert.GetPrivateKey();
        EVP_PKEY* held = attached ? attached->GetKeyEVP() : nullptr;
        if (held && EVP_PKEY_up_ref(held) == 1)
            key.reset(held);
        else if (type == CryptKey::cptKeyRSAPrivate)
            key = PublicRsaOf(certificate);
        break;
    }
    default:
        Fail(CryptException::kErrBadParameter, u"eKeyType");
    }
    if (!key)
        Fail(kErrKeyUnreadable);
    ERR_clear_error();
    return key;
}

// The concrete classes hold keys of their own algorithm only (107).
EvpPkeyPtr OfType(EvpPkeyPtr key, int id)
{
    if (id != EVP_PKEY_NONE && !clientkit::KeyIs(key.get(), id))
        Fail(kErrKeyUnreadable);
    return key;
}

}  // namespace

// --- CryptKey ---------------------------------------------------------------

CryptKey::CryptKey() : m_pKey(nullptr) {}

CryptKey::CryptKey(EVP_PKEY* key) : m_pKey(nullptr)
{
    m_pKey = CloneKey(key);
}

CryptKey::CryptKey(const CryptKey& other) : m_pKey(nullptr)
{
    m_pKey = CloneKey(other.m_pKey);
}

CryptKey& CryptKey::operator=(const CryptKey& other)
{
    if (this != &other)
        AdoptKey(CloneKey(other.m_pKey));
    return *this;
}

CryptKey::~CryptKey() {}

void CryptKey::ImportPEM(const unsigned char* data, int size, const char* password)
{
    AdoptKey(ReadPemKey(data, size, password).release());
}

void CryptKey::ImportPEM(const unsigned char* data, int size, const char16_t* password)
{
    const clientkit::Password text = AsciiPassword(password);
    ImportPEM(data, size, text.Text());
}

void CryptKey::ImportPEM(const char* pem, const char* password)
{
    if (!pem)
        Fail(CryptException::kErrBadParameter, u"pszKey=NULL");
    const size_t length = std::strlen(pem);
    if (length == 0)
        Fail(CryptException::kErrBadParameter, u"nKeyLength=0");
    if (!FitsInt(length))
        Fail(CryptException::kErrBadParameter, u"nKeyLength");
    ImportPEM(reinterpret_cast<const unsigned char*>(pem), ToInt(length), password);
}

void CryptKey::ImportPEM(const char* pem, const char16_t* password)
{
    const clientkit::Password text = AsciiPassword(password);
    ImportPEM(pem, text.Text());
}

void CryptKey::ImportPKCS12(const unsigned char* data, long size, const char* password)
{
    AdoptKey(ReadPkcs12Key(data, size, password).release());
}

void CryptKey::ImportPKCS12(const unsigned char* data, long size, const char16_t* password)
{
    if (!data)
        Fail(CryptException::kErrBadParameter, u"pData=NULL");
    if (size <= 0)
        Fail(CryptException::kErrBadParameter, u"nSize<=0");
    const clientkit::Password text = AsciiPassword(password);
    ImportPKCS12(data, size, text.Text());
}

void CryptKey::ImportX509(const X509Certificate& cert, cptKeyType type)
{
    AdoptKey(KeyOfCertificate(cert, type).release());
}

EVP_PKEY* CryptKey::GetKeyEVP()
{
    return m_pKey;
}

const EVP_PKEY* CryptKey::GetKeyEVP() const
{
    return m_pKey;
}

CryptKey* CryptKey::CreateKey(EVP_PKEY* key)
{
    if (!key)
        return nullptr;
    CryptKey* created = nullptr;
    switch (EVP_PKEY_get_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
        created = new (std::nothrow) CryptKeyRSA(key);
        break;
    case EVP_PKEY_EC:
        created = new (std::nothrow) CryptKeyEC(key);
        break;
    default:
        return nullptr;
    }
    if (!created)
        Fail(CryptException::kErrOutOfMemory);
    return created;
}

void CryptKey::FreeKey()
{
    EVP_PKEY_free(m_pKey);
    m_pKey = nullptr;
}

EVP_PKEY* CryptKey::CloneKey(EVP_PKEY* key)
{
    if (!key || EVP_PKEY_up_ref(key) != 1)
        return nullptr;
    return key;
}

void CryptKey::AdoptKey(EVP_PKEY* key)
{
    FreeKey();
    m_pKey = key;
}

// --- CryptKeyRSA ------------------------------------------------------------

namespace {

// Each key with a callback has its own RSA_METHOD. It is kept in the RSA's
// ex_data and freed with the RSA: RSA_free runs the method's finish first
// and frees the ex_data after it, so the method outlives every use.
void FreeOwnMethod(void* /*parent*/, void* method, CRYPTO_EX_DATA* /*data*/, int /*index*/,
                   long /*argl*/, void* /*argp*/)
{
    RSA_meth_free(static_cast<RSA_METHOD*>(method));
}

int OwnMethodIndex()
{
    // Registered once per process (an index is never released).
    static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeOwnMethod);
    return index;
}

BIGNUM* Dup(const BIGNUM* value)
{
    if (!value)
        return nullptr;
    BIGNUM* copy = BN_dup(value);
    if (!copy)
        Fail(CryptException::kErrOutOfMemory);
    return copy;
}

// A new RSA holding copies of the parts `source` has (the modulus and
// exponent always, the private parts when present), on OpenSSL's default
// method and without engine.
RsaPtr DuplicateRsa(const RSA* source)
{
    const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
    const BIGNUM *p = nullptr, *q = nullptr;
    const BIGNUM *dmp1 = nullptr, *dmq1 = nullptr, *iqmp = nullptr;
    RSA_get0_key(source, &n, &e, &d);
    RSA_get0_factors(source, &p, &q);
    RSA_get0_crt_params(source, &dmp1, &dmq1, &iqmp);
    if (!n || !e)
        Fail(kErrKeyUnreadable);
    RsaPtr rsa(RSA_new());
    if (!rsa || RSA_set_method(rsa.get(), RSA_PKCS1_OpenSSL()) != 1)
        Fail(CryptException::kErrInternal);
    BignumPtr bn(Dup(n)), be(Dup(e)), bd(Dup(d));
    if (RSA_set0_key(rsa.get(), bn.get(), be.get(), bd.get()) != 1)
        Fail(CryptException::kErrInternal);
    bn.release();
    be.release();
    bd.release();
    if (p && q) {
        BignumPtr bp(Dup(p)), bq(Dup(q));
        if (RSA_set0_factors(rsa.get(), bp.get(), bq.get()) != 1)
            Fail(CryptException::kErrInternal);
        bp.release();
        bq.release();
    }
    if (dmp1 && dmq1 && iqmp) {
        BignumPtr b1(Dup(dmp1)), b2(Dup(dmq1)), b3(Dup(iqmp));
        if (RSA_set0_crt_params(rsa.get(), b1.get(), b2.get(), b3.get()) != 1)
            Fail(CryptException::kErrInternal);
        b1.release();
        b2.release();
        b3.release();
    }
    return rsa;
}

// An RSA key, or one restricted to RSASSA-PSS signatures (RFC 4055
// id-RSASSA-PSS keys): both are RSA keys to the key classes.
bool IsRsaKey(const EVP_PKEY* key)
{
    return clientkit::KeyIs(key, EVP_PKEY_RSA) || clientkit::KeyIs(key, EVP_PKEY_RSA_PSS);
}

// The imports take what CreateKey takes: a certificate or a file may hold
// an RSASSA-PSS key as well as a plain RSA one (107 for any other).
EvpPkeyPtr OfRsaFamily(EvpPkeyPtr key)
{
    if (!IsRsaKey(key.get()))
        Fail(kErrKeyUnreadable);
    return key;
}

CryptPrivateEncryptCallback OwnCallbackOf(const EVP_PKEY* key)
{
    const RSA* rsa = clientkit::LegacyRsa(key);
    const RSA_METHOD* method = rsa ? RSA_get_method(rsa) : nullptr;
    if (!method || method == RSA_PKCS1_OpenSSL())
        return nullptr;
    return reinterpret_cast<CryptPrivateEncryptCallback>(RSA_meth_get_priv_enc(method));
}

}  // namespace

CryptKeyRSA::CryptKeyRSA() : m_pPrivateEncrypt(nullptr) {}

CryptKeyRSA::CryptKeyRSA(EVP_PKEY* key) : m_pPrivateEncrypt(nullptr)
{
    if (IsRsaKey(key)) {
        m_pKey = CloneKey(key);
        m_pPrivateEncrypt = OwnCallbackOf(m_pKey);
    }
}

CryptKeyRSA::CryptKeyRSA(const CryptKeyRSA& other) : CryptKey(), m_pPrivateEncrypt(nullptr)
{
    if (IsRsaKey(other.m_pKey)) {
        m_pKey = CloneKey(other.m_pKey);
        m_pPrivateEncrypt = other.m_pPrivateEncrypt;
    }
}

CryptKeyRSA& CryptKeyRSA::operator=(const CryptKeyRSA& other)
{
    if (this == &other)
        return *this;
    const bool rsa = IsRsaKey(other.m_pKey);
    AdoptKey(rsa ? CloneKey(other.m_pKey) : nullptr);
    m_pPrivateEncrypt = rsa ? other.m_pPrivateEncrypt : nullptr;
    return *this;
}

CryptKeyRSA::~CryptKeyRSA()
{
    FreeKey();
}

void CryptKeyRSA::ImportPEM(const unsigned char* data, int size, const char* password)
{
    AdoptKey(OfRsaFamily(ReadPemKey(data, size, password)).release());
    m_pPrivateEncrypt = nullptr;
}

void CryptKeyRSA::ImportPEM(const unsigned char* data, int size, const char16_t* password)
{
    CryptKey::ImportPEM(data, size, password);
}

void CryptKeyRSA::ImportPEM(const char* pem, const char* password)
{
    CryptKey::ImportPEM(pem, password);
}

void CryptKeyRSA::ImportPEM(const char* pem, const char16_t* password)
{
    CryptKey::ImportPEM(pem, password);
}

void CryptKeyRSA::ImportPKCS12(const unsigned char* data, long size, const char* password)
{
    AdoptKey(OfRsaFamily(ReadPkcs12Key(data, size, password)).release());
    m_pPrivateEncrypt = nullptr;
}

void CryptKeyRSA::ImportPKCS12(const unsigned char* data, long size, const char16_t* password)
{
    CryptKey::ImportPKCS12(data, size, password);
}

void CryptKeyRSA::ImportX509(const X509Certificate& cert, cptKeyType type)
{
    AdoptKey(OfRsaFamily(KeyOfCertificate(cert, type)).release());
    m_pPrivateEncrypt = OwnCallbackOf(m_pKey);
}

auto CryptKeyRSA::GetKeyType() const -> cptKeyType
{
    const RSA* rsa = clientkit::LegacyRsa(m_pKey);
    if (!rsa)
        return cptKeyNone;
    const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
    RSA_get0_key(rsa, &n, &e, &d);
    return n && d ? cptKeyRSAPair : d ? cptKeyRSAPrivate : n ? cptKeyRSAPublic : cptKeyNone;
}

RSA* CryptKeyRSA::GetRSA()
{
    return const_cast<RSA*>(clientkit::LegacyRsa(m_pKey));
}

const RSA* CryptKeyRSA::GetRSA() const
{
    return clientkit::LegacyRsa(m_pKey);
}

unsigned int CryptKeyRSA::GetLength() const
{
    if (!m_pKey)
        return 0;
    const int size = EVP_PKEY_get_size(m_pKey);
    return size > 0 ? static_cast<unsigned int>(size) : 0;
}

// Setting the method on the RSA OpenSSL 3.0 caches inside a provider key
// reaches nothing (the provider signs), and putting the cache back into the
// same EVP_PKEY breaks it. So the key is rebuilt: a duplicate of its RSA on
// a copy of its method, in a new EVP_PKEY. A key whose method is not
// OpenSSL's default is "foreign" to 3.0 and signs through the method.
void CryptKeyRSA::SetPrivateEncryptCallback(CryptPrivateEncryptCallback callback)
{
    const RSA* current = clientkit::LegacyRsa(m_pKey);
    if (!current)
        Fail(kErrKeyUnreadable);
    ERR_clear_error();
    const RSA_METHOD* base = RSA_get_method(current);
    if (!base)
        base = RSA_PKCS1_OpenSSL();
    RsaPtr rsa = DuplicateRsa(current);
    struct MethodFree
    {
        void operator()(RSA_METHOD* method) const noexcept { RSA_meth_free(method); }
    };
    std::unique_ptr<RSA_METHOD, MethodFree> method(RSA_meth_dup(base));
    // A null callback keeps the method's own private encryption.
    if (!method ||
        RSA_meth_set_priv_enc(method.get(), callback ? callback : RSA_meth_get_priv_enc(base)) != 1)
        Fail(CryptException::kErrInternal);
    const int index = OwnMethodIndex();
    if (index < 0 || RSA_set_ex_data(rsa.get(), index, method.get()) != 1)
        Fail(CryptException::kErrInternal);
    RSA_METHOD* owned = method.release();  // freed with the RSA from here on
    if (RSA_set_method(rsa.get(), owned) != 1)
        Fail(CryptException::kErrInternal);
    EvpPkeyPtr key(EVP_PKEY_new());
    if (!key || EVP_PKEY_assign_RSA(key.get(), rsa.get()) != 1)
        Fail(CryptException::kErrInternal);
    rsa.release();
    ERR_clear_error();
    AdoptKey(key.release());
    m_pPrivateEncrypt = callback;
}

CryptPrivateEncryptCallback CryptKeyRSA::GetPrivateEncryptCallback() const
{
    return m_pPrivateEncrypt;
}

// --- CryptKeyEC -------------------------------------------------------------

CryptKeyEC::CryptKeyEC() {}

CryptKeyEC::CryptKeyEC(EVP_PKEY* key)
{
    if (clientkit::KeyIs(key, EVP_PKEY_EC))
        m_pKey = CloneKey(key);
}

CryptKeyEC::CryptKeyEC(const CryptKeyEC& other) : CryptKey()
{
    if (clientkit::KeyIs(other.m_pKey, EVP_PKEY_EC))
        m_pKey = CloneKey(other.m_pKey);
}

CryptKeyEC& CryptKeyEC::operator=(const CryptKeyEC& other)
{
    if (this != &other)
        AdoptKey(clientkit::KeyIs(other.m_pKey, EVP_PKEY_EC) ? CloneKey(other.m_pKey) : nullptr);
    return *this;
}

CryptKeyEC::~CryptKeyEC()
{
    FreeKey();
}

void CryptKeyEC::ImportPEM(const unsigned char* data, int size, const char* password)
{
    AdoptKey(OfType(ReadPemKey(data, size, password), EVP_PKEY_EC).release());
}

void CryptKeyEC::ImportPEM(const unsigned char* data, int size, const char16_t* password)
{
    CryptKey::ImportPEM(data, size, password);
}

void CryptKeyEC::ImportPEM(const char* pem, const char* password)
{
    CryptKey::ImportPEM(pem, password);
}

void CryptKeyEC::ImportPEM(const char* pem, const char16_t* password)
{
    CryptKey::ImportPEM(pem, password);
}

void CryptKeyEC::ImportPKCS12(const unsigned char* data, long size, const char* password)
{
    AdoptKey(OfType(ReadPkcs12Key(data, size, password), EVP_PKEY_EC).release());
}

void CryptKeyEC::ImportPKCS12(const unsigned char* data, long size, const char16_t* password)
{
    CryptKey::ImportPKCS12(data, size, password);
}

void CryptKeyEC::ImportX509(const X509Certificate& cert, cptKeyType type)
{
    AdoptKey(OfType(KeyOfCertificate(cert, type), EVP_PKEY_EC).release());
}

auto CryptKeyEC::GetKeyType() const -> cptKeyType
{
    const EC_KEY* ec = clientkit::LegacyEcKey(m_pKey);
    if (!ec)
        return cptKeyNone;
    const bool priv = EC_KEY_get0_private_key(ec) != nullptr;
    const bool pub = EC_KEY_get0_public_key(ec) != nullptr;
    return priv && pub ? cptKeyECPair : priv ? cptKeyECPrivate : pub ? cptKeyECPublic : cptKeyNone;
}

EC_KEY* CryptKeyEC::GetKeyEC()
{
    return const_cast<EC_KEY*>(clientkit::LegacyEcKey(m_pKey));
}

const EC_KEY* CryptKeyEC::GetKeyEC() const
{
    return clientkit::LegacyEcKey(m_pKey);
}

}  // namespace VelcorLib
