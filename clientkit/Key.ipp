// Body of the client libraries' key family (mirvan's TspKey, TspKeyRSA,
// TspKeyEC; dostel's OcspKey family; pellam's CrlKey family): the same
// members and slot order everywhere, other names and numbers. Include
// inside the library's namespace, after the classes' header, with
//   KIT_KEY       the abstract class
//   KIT_KEY_RSA   the RSA class
//   KIT_KEY_EC    the EC class
//   KIT_KEY_TYPE  the key-type enumeration (tspKeyType, ocspKeyType, ...)
//   KIT_TRAITS    the library's traits (Throw, kKeyPrefix, kBadParameter,
//                 kOutOfMemory, kKeyUnreadable, kPkcs12Decode,
//                 kPasswordCharacters, kWrongPassword, kPkcs12Parse)
// The abstract class declares m_pKey (one owned EVP_PKEY reference).
//
// OpenSSL 3.0: references are taken with EVP_PKEY_up_ref; the RSA and EC
// structures handed out are the const legacy copies OpenSSL caches.
#if !defined(KIT_KEY) || !defined(KIT_KEY_RSA) || !defined(KIT_KEY_EC) ||                          \
    !defined(KIT_KEY_TYPE) || !defined(KIT_TRAITS)
#error "define KIT_KEY, KIT_KEY_RSA, KIT_KEY_EC, KIT_KEY_TYPE and KIT_TRAITS first"
#endif

KIT_KEY::KIT_KEY() : m_pKey(nullptr) {}

KIT_KEY::KIT_KEY(EVP_PKEY* key) : m_pKey(nullptr)
{
    m_pKey = CloneKey(key);
}

KIT_KEY::KIT_KEY(const KIT_KEY& other) : m_pKey(nullptr)
{
    m_pKey = CloneKey(other.m_pKey);
}

KIT_KEY& KIT_KEY::operator=(const KIT_KEY& other)
{
    EVP_PKEY* reference = CloneKey(other.m_pKey);
    FreeKey();
    m_pKey = reference;
    return *this;
}

KIT_KEY::~KIT_KEY() {}

EVP_PKEY* KIT_KEY::GetKeyEVP()
{
    return m_pKey;
}

const EVP_PKEY* KIT_KEY::GetKeyEVP() const
{
    return m_pKey;
}

KIT_KEY* KIT_KEY::CreateKey(EVP_PKEY* key)
{
    if (!key)
        return nullptr;
    KIT_KEY* created = nullptr;
    switch (EVP_PKEY_get_id(key)) {
    case EVP_PKEY_RSA:
        created = new (std::nothrow) KIT_KEY_RSA(key);
        break;
    case EVP_PKEY_EC:
        created = new (std::nothrow) KIT_KEY_EC(key);
        break;
    default:
        return nullptr;
    }
    if (!created)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfMemory);
    return created;
}

// The imports read the new key completely before anything of the object
// changes; the classes then check its type and commit. A failed import
// leaves the key held before.

// The private key of PEM text (102, 104, 131, 132, 115).
static EvpPkeyPtr KitReadPemKey(const char* pem, const char16_t* password)
{
    if (!pem)
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kBadParameter, KIT_TRAITS::kKeyPrefix,
                                               u"pszKey=NULL");
    const size_t length = std::strlen(pem);
    if (length == 0)
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kBadParameter, KIT_TRAITS::kKeyPrefix,
                                               u"nKeyLength=0");
    BioPtr bio(NewReadOnlyMemBio(pem, length));
    if (!bio)
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kOutOfMemory, KIT_TRAITS::kKeyPrefix,
                                               u"pBioKey=NULL");
    clientkit::Password text;
    if (!text.Set(password))
        KIT_TRAITS::Throw(KIT_TRAITS::kPasswordCharacters);
    EvpPkeyPtr key;
    switch (clientkit::ReadPemPrivateKey(bio.get(), text, key)) {
    case clientkit::KeyRead::Ok:
        break;
    case clientkit::KeyRead::WrongPassword:
        KIT_TRAITS::Throw(KIT_TRAITS::kWrongPassword);
    case clientkit::KeyRead::Unreadable:
        KIT_TRAITS::Throw(KIT_TRAITS::kKeyUnreadable);
    }
    return key;
}

// The private key of a PKCS#12 file; its certificate is dropped (102, 130,
// 131, 132, 133, 115).
static EvpPkeyPtr KitReadPkcs12Key(const unsigned char* data, long len, const char16_t* password)
{
    if (!data)
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kBadParameter, KIT_TRAITS::kKeyPrefix,
                                               u"pData=NULL");
    if (len < 1)
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kBadParameter, KIT_TRAITS::kKeyPrefix,
                                               u"nSize<=0");
    X509Ptr certificate;  // not kept: the object holds only the key
    EvpPkeyPtr key;
    switch (clientkit::ReadPkcs12(data, len, password, certificate, key)) {
    case clientkit::Pkcs12Read::Ok:
        break;
    case clientkit::Pkcs12Read::Undecodable:
        KIT_TRAITS::Throw(KIT_TRAITS::kPkcs12Decode);
    case clientkit::Pkcs12Read::PasswordCharacters:
        KIT_TRAITS::Throw(KIT_TRAITS::kPasswordCharacters);
    case clientkit::Pkcs12Read::WrongPassword:
        KIT_TRAITS::Throw(KIT_TRAITS::kWrongPassword);
    case clientkit::Pkcs12Read::ParseFailed:
        KIT_TRAITS::Throw(KIT_TRAITS::kPkcs12Parse);
    }
    if (!key)
        KIT_TRAITS::Throw(KIT_TRAITS::kKeyUnreadable);
    return key;
}

void KIT_KEY::ImportPEM(const char* pem, const char16_t* password)
{
    EvpPkeyPtr key = KitReadPemKey(pem, password);
    FreeKey();
    m_pKey = key.release();
}

void KIT_KEY::ImportPKCS12(const unsigned char* data, long len, const char16_t* password)
{
    EvpPkeyPtr key = KitReadPkcs12Key(data, len, password);
    FreeKey();
    m_pKey = key.release();
}

void KIT_KEY::FreeKey()
{
    EVP_PKEY_free(m_pKey);
    m_pKey = nullptr;
}

EVP_PKEY* KIT_KEY::CloneKey(EVP_PKEY* key)
{
    if (!key || EVP_PKEY_up_ref(key) != 1)
        return nullptr;
    return key;
}

// The RSA and EC classes differ only in the key type they hold: one body.
#define KIT_TYPED_KEY KIT_KEY_RSA
#define KIT_TYPED_KEY_ID EVP_PKEY_RSA
#include "clientkit/TypedKey.ipp"
#define KIT_TYPED_KEY KIT_KEY_EC
#define KIT_TYPED_KEY_ID EVP_PKEY_EC
#include "clientkit/TypedKey.ipp"

auto KIT_KEY_RSA::GetKeyType() const -> KIT_KEY_TYPE
{
    if (!m_pKey)
        return static_cast<KIT_KEY_TYPE>(0);
    const bool n = clientkit::HasBignumParam(m_pKey, "n");
    const bool d = clientkit::HasBignumParam(m_pKey, "d");
    return static_cast<KIT_KEY_TYPE>(n && d ? 3 : n ? 1 : d ? 2 : 0);
}

RSA* KIT_KEY_RSA::GetRSA()
{
    return const_cast<RSA*>(clientkit::LegacyRsa(m_pKey));
}

const RSA* KIT_KEY_RSA::GetRSA() const
{
    return clientkit::LegacyRsa(m_pKey);
}

unsigned int KIT_KEY_RSA::GetLength() const
{
    return m_pKey ? static_cast<unsigned int>(EVP_PKEY_get_size(m_pKey)) : 0;
}

auto KIT_KEY_EC::GetKeyType() const -> KIT_KEY_TYPE
{
    if (!m_pKey)
        return static_cast<KIT_KEY_TYPE>(0);
    const bool priv = clientkit::HasBignumParam(m_pKey, "priv");
    const bool pub = clientkit::HasOctetParam(m_pKey, "pub");
    return static_cast<KIT_KEY_TYPE>(priv && pub ? 6 : priv ? 5 : pub ? 4 : 0);
}

EC_KEY* KIT_KEY_EC::GetKeyEC()
{
    return const_cast<EC_KEY*>(clientkit::LegacyEcKey(m_pKey));
}

const EC_KEY* KIT_KEY_EC::GetKeyEC() const
{
    return clientkit::LegacyEcKey(m_pKey);
}

#undef KIT_KEY
#undef KIT_KEY_RSA
#undef KIT_KEY_EC
#undef KIT_KEY_TYPE
#undef KIT_TRAITS
