// Body of the distinguished-name class (mirvan's TspName, pellam's
// X509CrlName, velcor's X509Name; dostel has none). Include inside the
// library's namespace, after the class's header, with
//   KIT_NAME    the class name
//   KIT_TRAITS  the library's traits (Throw, String, StringW, Bytes,
//               kBadParameter, kDecode, kNamePrintFlags: the flags
//               GetStringX500 prints with)
// and optionally
//   KIT_NAME_PSEUDONYM  the class also keeps pseudonym (2.5.4.65) in
//                       m_wszPseudonym, with GetPseudonym (velcor)
//   KIT_NAME_COMPARE_EXPORT  the class has Equals and Export (DER as a
//                       tarnstd array; the traits give kEncode) (pellam,
//                       velcor)
// The class declares m_pName and the eight texts m_wszCountry ...
// m_wszEmailAddress (the library's wide string type) and the private
// ParseX509Name.
#if !defined(KIT_NAME) || !defined(KIT_TRAITS)
#error "define KIT_NAME and KIT_TRAITS before including clientkit/Name.ipp"
#endif

KIT_NAME::KIT_NAME() : m_pName(nullptr) {}

// The delegated constructor has completed, so when parsing throws the
// destructor runs; the duplicate is owned by its handle until then.
KIT_NAME::KIT_NAME(const X509_NAME* name) : KIT_NAME()
{
    if (!name)
        KIT_TRAITS::Throw(KIT_TRAITS::kBadParameter, u"pName=NULL");
    X509NamePtr copy(X509_NAME_dup(name));
    if (!copy)
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode);
    ParseX509Name(copy.get());
    m_pName = copy.release();
}

KIT_NAME::KIT_NAME(const KIT_NAME& other) : KIT_NAME()
{
    *this = other;
}

KIT_NAME::~KIT_NAME()
{
    X509_NAME_free(m_pName);
    m_pName = nullptr;
}

KIT_NAME& KIT_NAME::operator=(const KIT_NAME& other)
{
    if (this == &other)
        return *this;
    // Duplicate first: a failed duplicate leaves this name as it was.
    X509NamePtr copy;
    if (other.m_pName) {
        copy.reset(X509_NAME_dup(other.m_pName));
        if (!copy)
            clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode);
    }
    m_wszCountry = other.m_wszCountry;
    m_wszStateOrProvince = other.m_wszStateOrProvince;
    m_wszLocality = other.m_wszLocality;
    m_wszOrganization = other.m_wszOrganization;
    m_wszOrganizationUnit = other.m_wszOrganizationUnit;
    m_wszCommonName = other.m_wszCommonName;
    m_wszTarnSerialNumber = other.m_wszTarnSerialNumber;
    m_wszEmailAddress = other.m_wszEmailAddress;
#ifdef KIT_NAME_PSEUDONYM
    m_wszPseudonym = other.m_wszPseudonym;
#endif
    X509_NAME_free(m_pName);
    m_pName = copy.release();
    return *this;
}

void KIT_NAME::Reset()
{
    X509_NAME_free(m_pName);
    m_pName = nullptr;
    m_wszCountry.clear();
    m_wszStateOrProvince.clear();
    m_wszLocality.clear();
    m_wszOrganization.clear();
    m_wszOrganizationUnit.clear();
    m_wszCommonName.clear();
    m_wszTarnSerialNumber.clear();
    m_wszEmailAddress.clear();
#ifdef KIT_NAME_PSEUDONYM
    m_wszPseudonym.clear();
#endif
}

const KIT_TRAITS::StringW& KIT_NAME::GetCountry() const
{
    return m_wszCountry;
}

const KIT_TRAITS::StringW& KIT_NAME::GetStateOrProvince() const
{
    return m_wszStateOrProvince;
}

const KIT_TRAITS::StringW& KIT_NAME::GetLocality() const
{
    return m_wszLocality;
}

const KIT_TRAITS::StringW& KIT_NAME::GetOrganization() const
{
    return m_wszOrganization;
}

const KIT_TRAITS::StringW& KIT_NAME::GetOrganizationUnit() const
{
    return m_wszOrganizationUnit;
}

const KIT_TRAITS::StringW& KIT_NAME::GetCommonName() const
{
    return m_wszCommonName;
}

const KIT_TRAITS::StringW& KIT_NAME::GetTarnSerialNumber() const
{
    return m_wszTarnSerialNumber;
}

const KIT_TRAITS::StringW& KIT_NAME::GetEmailAddress() const
{
    return m_wszEmailAddress;
}

#ifdef KIT_NAME_PSEUDONYM
const KIT_TRAITS::StringW& KIT_NAME::GetPseudonym() const
{
    return m_wszPseudonym;
}
#endif

X509_NAME* KIT_NAME::GetX509Name() const
{
    return m_pName;
}

KIT_TRAITS::Bytes KIT_NAME::GetSHA1Hash() const
{
    if (!m_pName)
        return KIT_TRAITS::Bytes();
    unsigned char hash[20];
    if (TARN_X509Name_SHA1(m_pName, hash, sizeof hash) < 0)
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode, u"TARN_X509Name_SHA1() failed");
    return KIT_TRAITS::Bytes(hash, sizeof hash);
}

KIT_TRAITS::String KIT_NAME::GetSHA1HashHex() const
{
    if (!m_pName)
        return KIT_TRAITS::String("");
    const KIT_TRAITS::Bytes hash = GetSHA1Hash();
    return KIT_TRAITS::String(BytesToHex(hash.GetData(), hash.GetSize(), 1, nullptr).c_str());
}

KIT_TRAITS::StringW KIT_NAME::GetStringX500() const
{
    // A name without attributes is the empty text (OpenSSL cannot print
    // it), like a name that is not there.
    std::u16string text;
    if (m_pName && !clientkit::NameText(m_pName, KIT_TRAITS::kNamePrintFlags, text))
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode, u"TARN_X509Name_Print() failed");
    return KIT_TRAITS::StringW(text.c_str());
}

// Fills the texts of a freshly emptied name: each recognised attribute
// replaces its field, so the last of a kind wins.
void KIT_NAME::ParseX509Name(X509_NAME* name)
{
    if (!name)
        KIT_TRAITS::Throw(KIT_TRAITS::kBadParameter, u"pName=NULL");
    clientkit::NameItems items(TARN_X509Name_GetItems(name, "UTF-8", ' '));
    if (!items)
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode, u"pNameValues=NULL");
    static const char kTarnPrefix[] = "Tarn - ";
    for (TARN_X509Name_Item** item = items.get(); *item; ++item) {
        const char* oid = (*item)->oid;
        const char* value = (*item)->value;
        KIT_TRAITS::StringW* field = nullptr;
        if (std::strcmp(oid, "2.5.4.6") == 0)
            field = &m_wszCountry;
        else if (std::strcmp(oid, "2.5.4.8") == 0)
            field = &m_wszStateOrProvince;
        else if (std::strcmp(oid, "2.5.4.7") == 0)
            field = &m_wszLocality;
        else if (std::strcmp(oid, "2.5.4.10") == 0)
            field = &m_wszOrganization;
        else if (std::strcmp(oid, "2.5.4.11") == 0)
            field = &m_wszOrganizationUnit;
        else if (std::strcmp(oid, "2.5.4.3") == 0)
            field = &m_wszCommonName;
        else if (std::strcmp(oid, "1.2.840.113549.1.9.1") == 0)
            field = &m_wszEmailAddress;
#ifdef KIT_NAME_PSEUDONYM
        else if (std::strcmp(oid, "2.5.4.65") == 0)
            field = &m_wszPseudonym;
#endif
        else if (std::strcmp(oid, "2.5.4.5") == 0 &&
                 std::strncmp(value, kTarnPrefix, sizeof kTarnPrefix - 1) == 0) {
            field = &m_wszTarnSerialNumber;
            value += sizeof kTarnPrefix - 1;
        }
        if (field)
            *field = NarrowToWide(value, "UTF-8").c_str();
    }
}

#ifdef KIT_NAME_COMPARE_EXPORT
// X509_NAME_cmp gives -2 when a name cannot be encoded: not equal.
int KIT_NAME::Equals(const KIT_NAME& other) const
{
    if (!m_pName || !other.m_pName)
        return 0;
    ERR_set_mark();
    const int order = X509_NAME_cmp(m_pName, other.m_pName);
    ERR_pop_to_mark();
    return order == 0 ? 1 : 0;
}

tarnstd::TarnArray<unsigned char> KIT_NAME::Export() const
{
    if (!m_pName)
        return tarnstd::TarnArray<unsigned char>();
    ERR_clear_error();
    const int length = i2d_X509_NAME(m_pName, nullptr);
    std::vector<unsigned char> der(length > 0 ? static_cast<size_t>(length) : 0);
    unsigned char* p = der.data();
    if (length <= 0 || i2d_X509_NAME(m_pName, &p) != length)
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kEncode, u"i2d_X509_NAME() failed");
    return tarnstd::TarnArray<unsigned char>(der.data(), der.size());
}
#endif

#undef KIT_NAME
#undef KIT_TRAITS
#undef KIT_NAME_PSEUDONYM
#undef KIT_NAME_COMPARE_EXPORT
