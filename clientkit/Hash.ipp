// Body of the client libraries' hash class (mirvan's TspHash, dostel's
// OcspHash). Include inside the library's namespace, after the class's
// header, with
//   KIT_HASH       the class name
//   KIT_HASH_ENUM  its algorithm enumeration (tspHashAlgorithm, ...)
//   KIT_TRAITS     the library's traits (Throw, Bytes, String, kHash,
//                  kAlgorithm, kBadParameter, kHashPrefix)
// The class declares m_pContext (EVP_MD_CTX*, owned), m_pDigest and
// m_eHashAlgorithm. GetHashAlgorithmOid exists in mirvan only and is
// defined there.
//
// OpenSSL 3.0 notes: EVP_get_digestbyname is never null for the five names,
// even when no loaded provider implements the digest; the failure comes from
// EVP_DigestInit_ex, which is therefore always checked. EVP_DigestFinal
// resets the context; an Update after it is refused before OpenSSL sees it.
#if !defined(KIT_HASH) || !defined(KIT_HASH_ENUM) || !defined(KIT_TRAITS)
#error "define KIT_HASH, KIT_HASH_ENUM and KIT_TRAITS before including clientkit/Hash.ipp"
#endif

KIT_HASH::KIT_HASH(KIT_HASH_ENUM algorithm)
    : m_pContext(nullptr), m_pDigest(nullptr), m_eHashAlgorithm(algorithm)
{
    const EVP_MD* digest = GetHashEVP(algorithm);
    if (!digest)
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kHash, KIT_TRAITS::kHashPrefix,
                                               u"Error loading Message Digest");
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    ERR_clear_error();
    if (!context || EVP_DigestInit_ex(context.get(), digest, nullptr) != 1) {
        ERR_clear_error();
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kHash, KIT_TRAITS::kHashPrefix,
                                               u"Error loading Message Digest");
    }
    m_pContext = context.release();
    m_pDigest = digest;
}

KIT_HASH::KIT_HASH(const KIT_HASH& other)
    : m_pContext(clientkit::CopyDigestContext<KIT_TRAITS>(other.m_pContext)),
      m_pDigest(other.m_pDigest), m_eHashAlgorithm(other.m_eHashAlgorithm)
{}

KIT_HASH& KIT_HASH::operator=(const KIT_HASH& other)
{
    if (this == &other)
        return *this;
    EVP_MD_CTX* context = clientkit::CopyDigestContext<KIT_TRAITS>(other.m_pContext);
    EVP_MD_CTX_free(m_pContext);
    m_pContext = context;
    m_pDigest = other.m_pDigest;
    m_eHashAlgorithm = other.m_eHashAlgorithm;
    return *this;
}

KIT_HASH::~KIT_HASH()
{
    EVP_MD_CTX_free(m_pContext);
    m_pContext = nullptr;
}

void KIT_HASH::Reset()
{
    ERR_clear_error();
    if (EVP_DigestInit_ex(m_pContext, m_pDigest, nullptr) != 1) {
        ERR_clear_error();
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kHash, KIT_TRAITS::kHashPrefix,
                                               u"Error loading Message Digest");
    }
}

void KIT_HASH::Update(const unsigned char* data, size_t length)
{
    if (!data && length != 0)
        KIT_TRAITS::Throw(KIT_TRAITS::kBadParameter);
    ERR_clear_error();
    // A finished context has no digest any more: refuse rather than let
    // OpenSSL's legacy path run on it.
    if (!EVP_MD_CTX_get0_md(m_pContext) || EVP_DigestUpdate(m_pContext, data, length) != 1) {
        ERR_clear_error();
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kHash, KIT_TRAITS::kHashPrefix,
                                               u"Error updating Message Digest");
    }
}

void KIT_HASH::Update(const KIT_TRAITS::Bytes& data)
{
    Update(data.GetData(), data.GetSize());
}

unsigned int KIT_HASH::Finish(KIT_TRAITS::Bytes& digest)
{
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ERR_clear_error();
    if (!EVP_MD_CTX_get0_md(m_pContext) || EVP_DigestFinal(m_pContext, bytes, &length) != 1 ||
        length == 0) {
        ERR_clear_error();
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kHash, KIT_TRAITS::kHashPrefix,
                                               u"Error finalizing Message Digest");
    }
    digest.RemoveAll();
    return static_cast<unsigned int>(digest.Append(bytes, length));
}

auto KIT_HASH::GetHashAlgorithm() -> KIT_HASH_ENUM
{
    return m_eHashAlgorithm;
}

EVP_MD_CTX* KIT_HASH::GetHashContext()
{
    return m_pContext;
}

const EVP_MD* KIT_HASH::GetHashEVP(KIT_HASH_ENUM algorithm)
{
    const clientkit::HashRow* row = clientkit::HashRowOf(algorithm);
    if (!row)
        return nullptr;
    const EVP_MD* digest = EVP_get_digestbyname(row->name);
    if (!digest && row->number != 1) {
        std::u16string detail = u"SHA224 not supported by this version of OpenSSL";
        detail.replace(0, 6, std::u16string(row->name, row->name + std::strlen(row->name)));
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kAlgorithm, KIT_TRAITS::kHashPrefix,
                                               detail.c_str());
    }
    return digest;
}

const EVP_MD* KIT_HASH::GetHashEVPByName(const char* name)
{
    return GetHashEVP(GetHashAlgorithmByName(name));
}

KIT_TRAITS::String KIT_HASH::GetHashAlgorithmName(KIT_HASH_ENUM algorithm)
{
    const clientkit::HashRow* row = clientkit::HashRowOf(algorithm);
    return KIT_TRAITS::String(row ? row->name : "");
}

auto KIT_HASH::GetHashAlgorithmByName(const char* name) -> KIT_HASH_ENUM
{
    if (!name)
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kBadParameter, KIT_TRAITS::kHashPrefix,
                                               u"pszName == NULL");
    const int number = clientkit::HashNumberOfName(ToUpperCopy(name));
    if (number == 0)
        KIT_TRAITS::Throw(KIT_TRAITS::kAlgorithm);
    return static_cast<KIT_HASH_ENUM>(number);
}

auto KIT_HASH::GetHashAlgorithmByOID(const char* oid) -> KIT_HASH_ENUM
{
    if (!oid)
        clientkit::ThrowWithPrefix<KIT_TRAITS>(KIT_TRAITS::kBadParameter, KIT_TRAITS::kHashPrefix,
                                               u"pszOID == NULL");
    const int number = clientkit::HashNumberOfOid(oid);
    if (number == 0)
        KIT_TRAITS::Throw(KIT_TRAITS::kAlgorithm);
    return static_cast<KIT_HASH_ENUM>(number);
}

#undef KIT_HASH
#undef KIT_HASH_ENUM
#undef KIT_TRAITS
