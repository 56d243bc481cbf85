// Body of the client libraries' abstract HTTP client (mirvan's, dostel's
// and pellam's HttpClient): construction, copy, Reset and the accessors.
// Include inside the library's namespace, after the class's header, with
//   KIT_HTTP_CLIENT  the class name
//   KIT_TRAITS       the library's HTTP traits (StringW, Certificate)
// The class declares, in its own order, m_nStatusCode, m_wszContentTypeQuery,
// m_wszContentTypeReply, m_pAuthCert, m_wszAuthUserName, m_wszAuthPassword,
// m_wszProxyAddress, m_wszProxyUserName, m_wszProxyPassword, m_nUseProxy.
// Whether Reset is virtual is the header's business (it is in dostel and
// pellam, not in mirvan); the constructor calls this class's own.
#if !defined(KIT_HTTP_CLIENT) || !defined(KIT_TRAITS)
#error "clientkit/HttpClient.ipp needs KIT_HTTP_CLIENT and KIT_TRAITS"
#endif

KIT_HTTP_CLIENT::KIT_HTTP_CLIENT() : m_nStatusCode(0), m_pAuthCert(nullptr), m_nUseProxy(0)
{
    KIT_HTTP_CLIENT::Reset();
}

KIT_HTTP_CLIENT::KIT_HTTP_CLIENT(const KIT_HTTP_CLIENT& other)
    : m_nStatusCode(other.m_nStatusCode), m_wszContentTypeQuery(other.m_wszContentTypeQuery),
      m_wszContentTypeReply(other.m_wszContentTypeReply), m_pAuthCert(other.m_pAuthCert),
      m_wszAuthUserName(other.m_wszAuthUserName), m_wszAuthPassword(other.m_wszAuthPassword),
      m_wszProxyAddress(other.m_wszProxyAddress), m_wszProxyUserName(other.m_wszProxyUserName),
      m_wszProxyPassword(other.m_wszProxyPassword), m_nUseProxy(other.m_nUseProxy)
{}

KIT_HTTP_CLIENT& KIT_HTTP_CLIENT::operator=(const KIT_HTTP_CLIENT& other)
{
    if (this == &other)
        return *this;  // the passwords would be cleansed before they are read
    m_nStatusCode = other.m_nStatusCode;
    m_wszContentTypeQuery = other.m_wszContentTypeQuery;
    m_wszContentTypeReply = other.m_wszContentTypeReply;
    m_pAuthCert = other.m_pAuthCert;
    m_wszAuthUserName = other.m_wszAuthUserName;
    SetAuthPassword(other.m_wszAuthPassword);
    m_wszProxyAddress = other.m_wszProxyAddress;
    m_wszProxyUserName = other.m_wszProxyUserName;
    SetProxyPassword(other.m_wszProxyPassword);
    m_nUseProxy = other.m_nUseProxy;
    return *this;
}

KIT_HTTP_CLIENT::~KIT_HTTP_CLIENT()
{
    clientkit::CleanseText(m_wszAuthPassword);
    clientkit::CleanseText(m_wszProxyPassword);
}

void KIT_HTTP_CLIENT::Reset()
{
    m_nStatusCode = 0;
    m_wszContentTypeQuery.clear();
    m_wszContentTypeReply.clear();
    m_pAuthCert = nullptr;
    m_wszAuthUserName.clear();
    clientkit::CleanseText(m_wszAuthPassword);
    m_wszAuthPassword.clear();
    m_wszProxyAddress.clear();
    m_wszProxyUserName.clear();
    clientkit::CleanseText(m_wszProxyPassword);
    m_wszProxyPassword.clear();
    m_nUseProxy = 0;
}

unsigned long KIT_HTTP_CLIENT::GetStatusCode() const
{
    return m_nStatusCode;
}

auto KIT_HTTP_CLIENT::GetContentTypeQuery() const -> const KIT_TRAITS::StringW&
{
    return m_wszContentTypeQuery;
}

void KIT_HTTP_CLIENT::SetContentTypeQuery(const KIT_TRAITS::StringW& contentType)
{
    m_wszContentTypeQuery = contentType;
}

auto KIT_HTTP_CLIENT::GetContentTypeReply() const -> const KIT_TRAITS::StringW&
{
    return m_wszContentTypeReply;
}

void KIT_HTTP_CLIENT::SetContentTypeReply(const KIT_TRAITS::StringW& contentType)
{
    m_wszContentTypeReply = contentType;
}

auto KIT_HTTP_CLIENT::GetAuthCertificate() const -> KIT_TRAITS::Certificate*
{
    return m_pAuthCert;
}

void KIT_HTTP_CLIENT::SetAuthCertificate(KIT_TRAITS::Certificate* certificate)
{
    m_pAuthCert = certificate;
}

auto KIT_HTTP_CLIENT::GetAuthUserName() const -> const KIT_TRAITS::StringW&
{
    return m_wszAuthUserName;
}

void KIT_HTTP_CLIENT::SetAuthUserName(const KIT_TRAITS::StringW& userName)
{
    m_wszAuthUserName = userName;
}

auto KIT_HTTP_CLIENT::GetAuthPassword() const -> const KIT_TRAITS::StringW&
{
    return m_wszAuthPassword;
}

void KIT_HTTP_CLIENT::SetAuthPassword(const KIT_TRAITS::StringW& password)
{
    if (&password == &m_wszAuthPassword)
        return;
    // The copy is made first, so a copy that fails leaves the old password.
    KIT_TRAITS::StringW fresh(password);
    clientkit::CleanseText(m_wszAuthPassword);
    m_wszAuthPassword = fresh;
    clientkit::CleanseText(fresh);
}

auto KIT_HTTP_CLIENT::GetProxyAddress() const -> const KIT_TRAITS::StringW&
{
    return m_wszProxyAddress;
}

void KIT_HTTP_CLIENT::SetProxyAddress(const KIT_TRAITS::StringW& address)
{
    m_wszProxyAddress = address;
}

auto KIT_HTTP_CLIENT::GetProxyUserName() const -> const KIT_TRAITS::StringW&
{
    return m_wszProxyUserName;
}

void KIT_HTTP_CLIENT::SetProxyUserName(const KIT_TRAITS::StringW& userName)
{
    m_wszProxyUserName = userName;
}

auto KIT_HTTP_CLIENT::GetProxyPassword() const -> const KIT_TRAITS::StringW&
{
    return m_wszProxyPassword;
}

void KIT_HTTP_CLIENT::SetProxyPassword(const KIT_TRAITS::StringW& password)
{
    if (&password == &m_wszProxyPassword)
        return;
    KIT_TRAITS::StringW fresh(password);
    clientkit::CleanseText(m_wszProxyPassword);
    m_wszProxyPassword = fresh;
    clientkit::CleanseText(fresh);
}

int KIT_HTTP_CLIENT::GetUseProxy() const
{
    return m_nUseProxy;
}

void KIT_HTTP_CLIENT::SetUseProxy(int useProxy)
{
    m_nUseProxy = useProxy;
}

#undef KIT_HTTP_CLIENT
#undef KIT_TRAITS
