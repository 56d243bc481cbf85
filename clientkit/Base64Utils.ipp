// Body of the client libraries' Base64 class (mirvan's TspUtils, dostel's
// OcspUtils; both keep the enumeration name tspLineBreakType). pellam's
// CrlBase64Encode shares clientkit::EncodeBase64 only; its decoder reads
// PEM framing and is its own. Include inside the library's namespace, after
// the class's header, with
//   KIT_UTILS   the class name
//   KIT_TRAITS  the library's traits (Throw, String, Bytes, kBadParameter,
//               kBase64Encode, kBase64Decode)
#if !defined(KIT_UTILS) || !defined(KIT_TRAITS)
#error "define KIT_UTILS and KIT_TRAITS before including clientkit/Base64Utils.ipp"
#endif

KIT_UTILS::KIT_UTILS() {}

KIT_UTILS::KIT_UTILS(const KIT_UTILS&) {}

KIT_UTILS& KIT_UTILS::operator=(const KIT_UTILS&)
{
    return *this;
}

KIT_UTILS::~KIT_UTILS() {}

size_t KIT_UTILS::Base64Encode(const unsigned char* data, size_t length, KIT_TRAITS::String& text,
                               tspLineBreakType lineBreak)
{
    if (!data)
        KIT_TRAITS::Throw(KIT_TRAITS::kBadParameter, u"in = NULL");
    if (length == 0)
        KIT_TRAITS::Throw(KIT_TRAITS::kBadParameter, u"len = 0");
    std::string encoded;
    if (!clientkit::EncodeBase64(data, length, lineBreak, encoded))
        KIT_TRAITS::Throw(KIT_TRAITS::kBase64Encode);
    text.append(encoded.c_str());
    return encoded.size();
}

size_t KIT_UTILS::Base64Encode(const KIT_TRAITS::Bytes& data, KIT_TRAITS::String& text,
                               tspLineBreakType lineBreak)
{
    return Base64Encode(data.GetData(), data.GetSize(), text, lineBreak);
}

size_t KIT_UTILS::Base64Decode(const char* text, KIT_TRAITS::Bytes& data)
{
    if (!text)
        KIT_TRAITS::Throw(KIT_TRAITS::kBadParameter, u"in = NULL");
    if (!*text)
        return 0;
    std::string bytes;
    if (!clientkit::DecodeBase64(text, bytes))
        KIT_TRAITS::Throw(KIT_TRAITS::kBase64Decode);
    if (!bytes.empty())
        data.Append(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return bytes.size();
}

size_t KIT_UTILS::Base64Decode(const KIT_TRAITS::String& text, KIT_TRAITS::Bytes& data)
{
    return Base64Decode(text.c_str(), data);
}

#undef KIT_UTILS
#undef KIT_TRAITS
