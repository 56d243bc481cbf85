// Body of the client libraries' exception classes of one design (mirvan's
// TspException, dostel's OcspException): a number, a detail text and an
// owned copy of the table text. pellam's CrlException derives from
// tarnstd::TarnException instead and shares only the table data.
//
// Include inside the library's namespace, after the class's header, with
//   KIT_EXCEPTION  the class name
//   KIT_TRAITS     the library's traits (ErrorText, kNullDetailStaysNull)
// The class declares m_nErrorNumber, m_wszErrorMessage (the library's
// StlStringW) and m_wszErrorDescription (char16_t*, owned, new[]).
#if !defined(KIT_EXCEPTION) || !defined(KIT_TRAITS)
#error "define KIT_EXCEPTION and KIT_TRAITS before including clientkit/Exception.ipp"
#endif

KIT_EXCEPTION::KIT_EXCEPTION(int code, const char16_t* detail)
    : m_nErrorNumber(code), m_wszErrorMessage(detail),
      m_wszErrorDescription(GetInternalErrorDescription(code))
{
    if (!detail && KIT_TRAITS::kNullDetailStaysNull)
        m_wszErrorMessage = static_cast<const char16_t*>(nullptr);
}

KIT_EXCEPTION::KIT_EXCEPTION(const KIT_EXCEPTION& other)
    : m_nErrorNumber(other.m_nErrorNumber), m_wszErrorMessage(other.m_wszErrorMessage),
      m_wszErrorDescription(clientkit::NewTextOrNull(other.m_wszErrorDescription))
{}

KIT_EXCEPTION& KIT_EXCEPTION::operator=(const KIT_EXCEPTION& other)
{
    // Copy first: other may be *this, and a failed copy changes nothing.
    char16_t* description = clientkit::NewTextOrNull(other.m_wszErrorDescription);
    try {
        m_wszErrorMessage = other.m_wszErrorMessage;
    } catch (...) {
        delete[] description;
        throw;
    }
    m_nErrorNumber = other.m_nErrorNumber;
    delete[] m_wszErrorDescription;
    m_wszErrorDescription = description;
    return *this;
}

KIT_EXCEPTION::~KIT_EXCEPTION()
{
    delete[] m_wszErrorDescription;
    m_wszErrorDescription = nullptr;
}

void KIT_EXCEPTION::Throw(int code, const char16_t* detail)
{
    throw KIT_EXCEPTION(code, detail);
}

int KIT_EXCEPTION::GetErrorNumber() const
{
    return m_nErrorNumber;
}

const char16_t* KIT_EXCEPTION::GetErrorMessage() const
{
    return m_wszErrorMessage.c_str();
}

const char16_t* KIT_EXCEPTION::GetErrorDescription() const
{
    return m_wszErrorDescription;
}

char16_t* KIT_EXCEPTION::GetInternalErrorDescription(int code) const
{
    return clientkit::NewTextOrEmpty(KIT_TRAITS::ErrorText(code));
}

#undef KIT_EXCEPTION
#undef KIT_TRAITS
