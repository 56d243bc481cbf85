// The members of a concrete key class (RSA or EC) that differ only in the
// key type they hold. Included twice by Key.ipp, with
//   KIT_TYPED_KEY     the concrete class (KIT_KEY_RSA, KIT_KEY_EC)
//   KIT_TYPED_KEY_ID  its OpenSSL key type (EVP_PKEY_RSA, EVP_PKEY_EC)
// besides Key.ipp's KIT_KEY and KIT_TRAITS.
//
// A concrete class holds keys of its own type only: a key of another type
// is refused on construction and copy (no key, no error) and by the imports
// (115, the key held before kept).
#if !defined(KIT_TYPED_KEY) || !defined(KIT_TYPED_KEY_ID) || !defined(KIT_KEY) ||                  \
    !defined(KIT_TRAITS)
#error "define KIT_TYPED_KEY and KIT_TYPED_KEY_ID, and include through clientkit/Key.ipp"
#endif

KIT_TYPED_KEY::KIT_TYPED_KEY() {}

KIT_TYPED_KEY::KIT_TYPED_KEY(EVP_PKEY* key)
{
    if (clientkit::KeyIs(key, KIT_TYPED_KEY_ID))
        m_pKey = CloneKey(key);
}

KIT_TYPED_KEY::KIT_TYPED_KEY(const KIT_TYPED_KEY& other) : KIT_KEY()
{
    if (clientkit::KeyIs(other.m_pKey, KIT_TYPED_KEY_ID))
        m_pKey = CloneKey(other.m_pKey);
}

KIT_TYPED_KEY& KIT_TYPED_KEY::operator=(const KIT_TYPED_KEY& other)
{
    EVP_PKEY* reference =
        clientkit::KeyIs(other.m_pKey, KIT_TYPED_KEY_ID) ? CloneKey(other.m_pKey) : nullptr;
    FreeKey();
    m_pKey = reference;
    return *this;
}

KIT_TYPED_KEY::~KIT_TYPED_KEY()
{
    FreeKey();
}

void KIT_TYPED_KEY::ImportPEM(const char* pem, const char16_t* password)
{
    EvpPkeyPtr key = KitReadPemKey(pem, password);
    if (!clientkit::KeyIs(key.get(), KIT_TYPED_KEY_ID))
        KIT_TRAITS::Throw(KIT_TRAITS::kKeyUnreadable);
    FreeKey();
    m_pKey = key.release();
}

void KIT_TYPED_KEY::ImportPKCS12(const unsigned char* data, long len, const char16_t* password)
{
    EvpPkeyPtr key = KitReadPkcs12Key(data, len, password);
    if (!clientkit::KeyIs(key.get(), KIT_TYPED_KEY_ID))
        KIT_TRAITS::Throw(KIT_TRAITS::kKeyUnreadable);
    FreeKey();
    m_pKey = key.release();
}

#undef KIT_TYPED_KEY
#undef KIT_TYPED_KEY_ID
