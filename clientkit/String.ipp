// Body of the client libraries' owning strings (StlString and StlStringW of
// mirvan and dostel). Compiled once per class and library: include it
// inside the library's namespace, after the class's own header, with
//
//   KIT_STRING  the class name            (StlString)
//   KIT_UNIT    its unit, char or char16_t (char)
//   KIT_TEXT    its text pointer member   (m_szText)
//
// The three macros are undefined at the end.
//
// Rules: a text may be absent (null); constructors from text, clear,
// assign and the unit assignment always store an allocated text. Every
// change builds the new text before it releases the old one, so sources may
// point into the string's own text, and a std::bad_alloc leaves the old
// text in place.
#if !defined(KIT_STRING) || !defined(KIT_UNIT) || !defined(KIT_TEXT)
#error "define KIT_STRING, KIT_UNIT and KIT_TEXT before including clientkit/String.ipp"
#endif

KIT_STRING::KIT_STRING(const KIT_UNIT* text) : KIT_TEXT(clientkit::NewTextOrEmpty(text)) {}

KIT_STRING::KIT_STRING(const KIT_STRING& other) : KIT_TEXT(clientkit::NewTextOrNull(other.KIT_TEXT))
{}

KIT_STRING::~KIT_STRING()
{
    FreeString(KIT_TEXT);
    KIT_TEXT = nullptr;
}

KIT_STRING& KIT_STRING::operator=(const KIT_STRING& other)
{
    KIT_UNIT* fresh = CopyString(other.KIT_TEXT);
    FreeString(KIT_TEXT);
    KIT_TEXT = fresh;
    return *this;
}

KIT_STRING& KIT_STRING::operator=(const KIT_UNIT* text)
{
    KIT_UNIT* fresh = CopyString(text);
    FreeString(KIT_TEXT);
    KIT_TEXT = fresh;
    return *this;
}

KIT_STRING& KIT_STRING::operator=(KIT_UNIT ch)
{
    KIT_UNIT* fresh = tarnstd::text::NewText(&ch, ch == KIT_UNIT() ? 0 : 1);
    FreeString(KIT_TEXT);
    KIT_TEXT = fresh;
    return *this;
}

// `text` must hold `n` units (not checked); the text ends at the first zero
// unit among them.
KIT_STRING& KIT_STRING::assign(const KIT_UNIT* text, size_t n)
{
    KIT_UNIT* fresh = text ? tarnstd::text::NewText(text, tarnstd::text::BoundedLength(text, n))
                           : tarnstd::text::NewText<KIT_UNIT>(nullptr, 0);
    FreeString(KIT_TEXT);
    KIT_TEXT = fresh;
    return *this;
}

void KIT_STRING::clear()
{
    KIT_UNIT* fresh = tarnstd::text::NewText<KIT_UNIT>(nullptr, 0);
    FreeString(KIT_TEXT);
    KIT_TEXT = fresh;
}

const KIT_UNIT* KIT_STRING::c_str() const
{
    return KIT_TEXT;
}

KIT_STRING::operator KIT_UNIT*()
{
    return KIT_TEXT;
}

KIT_STRING::operator KIT_UNIT**()
{
    return &KIT_TEXT;
}

KIT_STRING::operator int()
{
    return KIT_TEXT ? 1 : 0;
}

size_t KIT_STRING::length() const
{
    return tarnstd::text::Length(KIT_TEXT);
}

size_t KIT_STRING::size() const
{
    return length();
}

bool KIT_STRING::empty() const
{
    return !KIT_TEXT || KIT_TEXT[0] == KIT_UNIT();
}

int KIT_STRING::compare(const KIT_UNIT* text) const
{
    return tarnstd::text::Compare(KIT_TEXT, text);
}

int KIT_STRING::compare(const KIT_STRING& other) const
{
    return tarnstd::text::Compare(KIT_TEXT, other.KIT_TEXT);
}

int KIT_STRING::icompare(const KIT_UNIT* text) const
{
    return tarnstd::text::ICompare(KIT_TEXT, text,
                                   [](KIT_UNIT u) { return clientkit::FoldUnit(u); });
}

int KIT_STRING::icompare(const KIT_STRING& other) const
{
    return icompare(other.KIT_TEXT);
}

bool KIT_STRING::equals(const KIT_UNIT* text) const
{
    return compare(text) == 0;
}

bool KIT_STRING::equals(const KIT_STRING& other) const
{
    return compare(other) == 0;
}

bool KIT_STRING::iequals(const KIT_UNIT* text) const
{
    return icompare(text) == 0;
}

bool KIT_STRING::iequals(const KIT_STRING& other) const
{
    return icompare(other) == 0;
}

bool KIT_STRING::operator==(const KIT_STRING& other)
{
    return compare(other) == 0;
}

bool KIT_STRING::operator!=(const KIT_STRING& other)
{
    return compare(other) != 0;
}

KIT_STRING& KIT_STRING::append(const KIT_UNIT* text)
{
    if (!text)
        return *this;
    KIT_UNIT* fresh = tarnstd::text::NewAppended(KIT_TEXT, text, tarnstd::text::Length(text));
    FreeString(KIT_TEXT);
    KIT_TEXT = fresh;
    return *this;
}

KIT_STRING& KIT_STRING::append(const KIT_STRING& other)
{
    return append(other.KIT_TEXT);
}

KIT_STRING& KIT_STRING::operator+=(const KIT_UNIT* text)
{
    return append(text);
}

KIT_STRING& KIT_STRING::operator+=(const KIT_STRING& other)
{
    return append(other.KIT_TEXT);
}

KIT_STRING& KIT_STRING::operator+=(KIT_UNIT ch)
{
    if (ch == KIT_UNIT())
        return *this;
    KIT_UNIT* fresh = tarnstd::text::NewAppended(KIT_TEXT, &ch, 1);
    FreeString(KIT_TEXT);
    KIT_TEXT = fresh;
    return *this;
}

KIT_UNIT* KIT_STRING::CopyString(const KIT_UNIT* text)
{
    return clientkit::NewTextOrNull(text);
}

void KIT_STRING::FreeString(const KIT_UNIT* text)
{
    delete[] text;
}

#undef KIT_STRING
#undef KIT_UNIT
#undef KIT_TEXT
