// Body of the string-and-array overloads that every transport of a
// library's HTTP family carries (pure in the abstract class, one identical
// implementation per transport, logged through the transport's own logger).
// Include inside the library's namespace once per transport class, with
//   KIT_HTTP_TRANSPORT      the transport class (CurlHttpClient, ...)
//   KIT_TRAITS              the library's HTTP traits (StringW, Bytes,
//                           Throw, kBadParameter)
//   KIT_HTTP_GET_BY_STRING  defined when the family has Get(const StringW&)
//                           (mirvan only)
// The class declares m_pLogger (Logger*) and the pointer overloads
// Post(const char16_t*, const unsigned char*, unsigned int) and, with
// KIT_HTTP_GET_BY_STRING, Get(const char16_t*).
#if !defined(KIT_HTTP_TRANSPORT) || !defined(KIT_TRAITS)
#error "clientkit/HttpTransport.ipp needs KIT_HTTP_TRANSPORT and KIT_TRAITS"
#endif

// The url is tested before the data, so an empty url with empty data is
// reported as the missing address. The pointer overload takes a 32-bit
// count: an array of 4 GiB or more is refused rather than sent cut short.
auto KIT_HTTP_TRANSPORT::Post(const KIT_TRAITS::StringW& url, const KIT_TRAITS::Bytes& data)
    -> KIT_TRAITS::Bytes
{
    if (url.empty())
        clientkit::FailHttp<KIT_TRAITS>(m_pLogger, u"Server address not set",
                                        KIT_TRAITS::kBadParameter);
    if (data.GetSize() == 0)
        clientkit::FailHttp<KIT_TRAITS>(m_pLogger, u"HTTP Content not set",
                                        KIT_TRAITS::kBadParameter);
    if (data.GetSize() > clientkit::kMaxPostBytes)
        clientkit::FailHttp<KIT_TRAITS>(m_pLogger, u"HTTP Content too large",
                                        KIT_TRAITS::kBadParameter);
    return Post(url.c_str(), data.GetData(), static_cast<unsigned int>(data.GetSize()));
}

#ifdef KIT_HTTP_GET_BY_STRING
auto KIT_HTTP_TRANSPORT::Get(const KIT_TRAITS::StringW& url) -> KIT_TRAITS::Bytes
{
    if (url.empty())
        clientkit::FailHttp<KIT_TRAITS>(m_pLogger, u"Server address not set",
                                        KIT_TRAITS::kBadParameter);
    return Get(url.c_str());
}
#endif

#undef KIT_HTTP_TRANSPORT
#undef KIT_TRAITS
#undef KIT_HTTP_GET_BY_STRING
