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
//   KIT_NAME_SHARED     copies share one immutable X509_NAME (velcor):
//                       the class declares `struct Held; Held* m_pHeld;`
//                       in place of m_pName
// The class declares m_pName (or m_pHeld) and the eight texts m_wszCountry
// ... m_wszEmailAddress (the library's wide string type) and the private
// ParseX509Name.
#if !defined(KIT_NAME) || !defined(KIT_TRAITS)
#error "define KIT_NAME and KIT_TRAITS before including clientkit/Name.ipp"
#endif

#ifdef KIT_NAME_SHARED
// A copy of a name shares the parsed X509_NAME with the name it was copied
// from (a duplicate is a full encode and decode of the name, and signing
// or validating one signature copies certificates, and so their names,
// dozens of times). Nothing here changes a shared name: it is only read
// (its DER and canonical encodings are cached at decode time, so reading
// it writes nothing). The one way out to a writable pointer is
// GetX509Name, which hands each object a private duplicate of its own,
// made on first use and kept: what a caller does to it is seen by this
// object alone, and a copy of this object duplicates that one as before.
struct KIT_NAME::Held
{
    struct Shared
    {
        std::atomic<long> refs;
        X509_NAME* name;  // owned; never changed while shared
    };

    Shared* shared;
    std::atomic<X509_NAME*> own;  // the private duplicate, or null

    // Takes `name`; null when memory runs out (`name` stays the caller's).
    static Held* Take(X509_NAME* name)
    {
        Shared* shared = new (std::nothrow) Shared{{1}, name};
        Held* held = shared ? new (std::nothrow) Held{shared, {nullptr}} : nullptr;
        if (!held)
            delete shared;
        return held;
    }
    // Shares other's name; null when memory runs out.
    static Held* Share(const Held& other)
    {
        Held* held = new (std::nothrow) Held{other.shared, {nullptr}};
        if (held)
            other.shared->refs.fetch_add(1, std::memory_order_relaxed);
        return held;
    }
    static void Release(Held* held)
    {
        if (!held)
            return;
        X509_NAME_free(held->own.load(std::memory_order_acquire));
        if (held->shared->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            X509_NAME_free(held->shared->name);
            delete held->shared;
        }
        delete held;
    }
    // What this object reads: its own duplicate once there is one.
    const X509_NAME* Read() const
    {
        const X509_NAME* mine = own.load(std::memory_order_acquire);
        return mine ? mine : shared->name;
    }
};
#define KIT_NAME_READ(object) ((object).m_pHeld ? (object).m_pHeld->Read() : nullptr)
#else
#define KIT_NAME_READ(object) (static_cast<const X509_NAME*>((object).m_pName))
#endif

#ifdef KIT_NAME_SHARED
KIT_NAME::KIT_NAME() : m_pHeld(nullptr) {}
#else
KIT_NAME::KIT_NAME() : m_pName(nullptr) {}
#endif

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
#ifdef KIT_NAME_SHARED
    m_pHeld = Held::Take(copy.get());
    if (!m_pHeld)
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode);
    copy.release();
#else
    m_pName = copy.release();
#endif
}

KIT_NAME::KIT_NAME(const KIT_NAME& other) : KIT_NAME()
{
    *this = other;
}

KIT_NAME::~KIT_NAME()
{
#ifdef KIT_NAME_SHARED
    Held::Release(m_pHeld);
    m_pHeld = nullptr;
#else
    X509_NAME_free(m_pName);
    m_pName = nullptr;
#endif
}

KIT_NAME& KIT_NAME::operator=(const KIT_NAME& other)
{
    if (this == &other)
        return *this;
    // Duplicate (or share) first: a failure leaves this name as it was.
#ifdef KIT_NAME_SHARED
    Held* held = nullptr;
    if (other.m_pHeld) {
        X509_NAME* mine = other.m_pHeld->own.load(std::memory_order_acquire);
        if (mine) {
            // The other's private duplicate may have been changed through
            // GetX509Name: it is copied, not shared.
            X509NamePtr dup(X509_NAME_dup(mine));
            held = dup ? Held::Take(dup.get()) : nullptr;
            if (held)
                dup.release();
        } else {
            held = Held::Share(*other.m_pHeld);
        }
        if (!held)
            clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode);
    }
    std::unique_ptr<Held, void (*)(Held*)> copy(held, &Held::Release);
#else
    X509NamePtr copy;
    if (other.m_pName) {
        copy.reset(X509_NAME_dup(other.m_pName));
        if (!copy)
            clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode);
    }
#endif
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
#ifdef KIT_NAME_SHARED
    Held::Release(m_pHeld);
    m_pHeld = copy.release();
#else
    X509_NAME_free(m_pName);
    m_pName = copy.release();
#endif
    return *this;
}

void KIT_NAME::Reset()
{
#ifdef KIT_NAME_SHARED
    Held::Release(m_pHeld);
    m_pHeld = nullptr;
#else
    X509_NAME_free(m_pName);
    m_pName = nullptr;
#endif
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

#ifdef KIT_NAME_SHARED
// The first call makes this object's private duplicate (see Held); two
// threads racing here both get the one that was stored first.
X509_NAME* KIT_NAME::GetX509Name() const
{
    if (!m_pHeld)
        return nullptr;
    X509_NAME* mine = m_pHeld->own.load(std::memory_order_acquire);
    if (mine)
        return mine;
    X509NamePtr copy(X509_NAME_dup(m_pHeld->shared->name));
    if (!copy)
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode);
    if (m_pHeld->own.compare_exchange_strong(mine, copy.get(), std::memory_order_acq_rel))
        return copy.release();
    return mine;  // stored by another thread; ours is freed
}
#else
X509_NAME* KIT_NAME::GetX509Name() const
{
    return m_pName;
}
#endif

KIT_TRAITS::Bytes KIT_NAME::GetSHA1Hash() const
{
    const X509_NAME* name = KIT_NAME_READ(*this);
    if (!name)
        return KIT_TRAITS::Bytes();
    unsigned char hash[20];
    if (TARN_X509Name_SHA1(name, hash, sizeof hash) < 0)
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode, u"TARN_X509Name_SHA1() failed");
    return KIT_TRAITS::Bytes(hash, sizeof hash);
}

KIT_TRAITS::String KIT_NAME::GetSHA1HashHex() const
{
    if (!KIT_NAME_READ(*this))
        return KIT_TRAITS::String("");
    const KIT_TRAITS::Bytes hash = GetSHA1Hash();
    return KIT_TRAITS::String(BytesToHex(hash.GetData(), hash.GetSize(), 1, nullptr).c_str());
}

KIT_TRAITS::StringW KIT_NAME::GetStringX500() const
{
    // A name without attributes is the empty text (OpenSSL cannot print
    // it), like a name that is not there.
    std::u16string text;
    const X509_NAME* name = KIT_NAME_READ(*this);
    if (name && !clientkit::NameText(name, KIT_TRAITS::kNamePrintFlags, text))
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
    const X509_NAME* mine = KIT_NAME_READ(*this);
    const X509_NAME* theirs = KIT_NAME_READ(other);
    if (!mine || !theirs)
        return 0;
    ERR_set_mark();
    const int order = X509_NAME_cmp(mine, theirs);
    ERR_pop_to_mark();
    return order == 0 ? 1 : 0;
}

tarnstd::TarnArray<unsigned char> KIT_NAME::Export() const
{
    const X509_NAME* name = KIT_NAME_READ(*this);
    if (!name)
        return tarnstd::TarnArray<unsigned char>();
    ERR_clear_error();
    const int length = i2d_X509_NAME(name, nullptr);
    std::vector<unsigned char> der(length > 0 ? static_cast<size_t>(length) : 0);
    unsigned char* p = der.data();
    if (length <= 0 || i2d_X509_NAME(name, &p) != length)
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kEncode, u"i2d_X509_NAME() failed");
    return tarnstd::TarnArray<unsigned char>(der.data(), der.size());
}
#endif

#undef KIT_NAME
#undef KIT_TRAITS
#undef KIT_NAME_PSEUDONYM
#undef KIT_NAME_COMPARE_EXPORT
#undef KIT_NAME_SHARED
#undef KIT_NAME_READ
