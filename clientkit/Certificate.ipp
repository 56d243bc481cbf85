// Body of the reduced certificate class that dostel and pellam carry
// (dostel's OcspCertificate, pellam's X509CrlCertificate): no logger, no
// name objects, the extended key usages in the extension's order, Verify
// against the certificate's own key. mirvan's TspCertificate differs in
// fields and checks and uses x509_fields.h and key_import.h directly.
//
// Include inside the library's namespace, after the class's header, with
//   KIT_CERTIFICATE         the class name
//   KIT_CERT_VERIFY_OPTION  Verify's enumeration (ocspVerifyOption,
//                           crlVerifyOption); bit 0 asks for the signature
//   KIT_TRAITS              the library's traits: String, StringW, Bytes,
//                           StringVector (a vector of String), Key (the key
//                           family's abstract class with its static
//                           CreateKey(EVP_PKEY*)), Throw, the numbers
//                           kBadParameter, kOutOfMemory, kAlgorithm,
//                           kEncode, kDecode, kKeyUnreadable, kBase64Encode,
//                           kBase64Decode, kPkcs12Decode,
//                           kPasswordCharacters, kWrongPassword,
//                           kPkcs12Parse, kNotTimeValid, kBadSignature, and
//                           kWrapKeyBeforeParse (whether a PKCS#12 key of an
//                           unsupported type is reported before the
//                           certificate is parsed: dostel yes, pellam no)
// The class declares, in this order after its vtable pointer: m_pX509
// (X509*, owned), m_pPrivateKey (Key*, owned), m_nVersion (uint32_t),
// m_nNotBefore, m_nNotAfter (int64_t), m_pSerialNumber (BIGNUM*, owned),
// m_nSignatureAlgorithm (int), m_aSubject, m_aIssuer, m_aSubjectKeyId,
// m_aAuthorityKeyId (Bytes), m_vExtendedKeyUsages (StringVector); the
// private ParseX509(X509*, EVP_PKEY* = nullptr); and the members defined
// below (dostel/OcspCertificate.h is the model).
//
// Every load reads and parses into locals first and commits at the end, so
// a load that fails leaves the object as it was. No member logs; every
// failure clears the OpenSSL error queue before it throws.
#if !defined(KIT_CERTIFICATE) || !defined(KIT_CERT_VERIFY_OPTION) || !defined(KIT_TRAITS)
#error "define KIT_CERTIFICATE, KIT_CERT_VERIFY_OPTION and KIT_TRAITS first"
#endif

KIT_CERTIFICATE::KIT_CERTIFICATE()
    : m_pX509(nullptr), m_pPrivateKey(nullptr), m_nVersion(0), m_nNotBefore(0), m_nNotAfter(0),
      m_pSerialNumber(nullptr), m_nSignatureAlgorithm(0)
{}

// The delegated constructor has completed: should a copy below throw, the
// destructor releases what was taken so far.
KIT_CERTIFICATE::KIT_CERTIFICATE(const KIT_CERTIFICATE& other) : KIT_CERTIFICATE()
{
    if (!other.m_pX509)
        return;
    m_pX509 = clientkit::ShareX509(other.m_pX509);
    if (!m_pX509)
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kOutOfMemory);
    if (other.m_pSerialNumber) {
        m_pSerialNumber = BN_dup(other.m_pSerialNumber);
        if (!m_pSerialNumber)
            clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kOutOfMemory);
    }
    // A new key object sharing the other's EVP_PKEY by reference count.
    if (other.m_pPrivateKey)
        m_pPrivateKey = KIT_TRAITS::Key::CreateKey(other.m_pPrivateKey->GetKeyEVP());
    m_nVersion = other.m_nVersion;
    m_nNotBefore = other.m_nNotBefore;
    m_nNotAfter = other.m_nNotAfter;
    m_nSignatureAlgorithm = other.m_nSignatureAlgorithm;
    m_aSubject = other.m_aSubject;
    m_aIssuer = other.m_aIssuer;
    m_aSubjectKeyId = other.m_aSubjectKeyId;
    m_aAuthorityKeyId = other.m_aAuthorityKeyId;
    m_vExtendedKeyUsages = other.m_vExtendedKeyUsages;
}

KIT_CERTIFICATE::KIT_CERTIFICATE(const X509* cert) : KIT_CERTIFICATE()
{
    ImportX509(cert);
}

KIT_CERTIFICATE::KIT_CERTIFICATE(const char* pem) : KIT_CERTIFICATE()
{
    ImportPEM(pem);
}

KIT_CERTIFICATE::KIT_CERTIFICATE(const unsigned char* der, long size) : KIT_CERTIFICATE()
{
    Import(der, size);
}

KIT_CERTIFICATE::~KIT_CERTIFICATE()
{
    Reset();
}

KIT_CERTIFICATE& KIT_CERTIFICATE::operator=(const KIT_CERTIFICATE& other)
{
    if (this == &other)
        return *this;
    KIT_CERTIFICATE copy(other);  // may throw; *this is still untouched
    // The containers allocate as they are assigned; should one run out of
    // memory, the object is left empty, never half replaced.
    try {
        m_aSubject = copy.m_aSubject;
        m_aIssuer = copy.m_aIssuer;
        m_aSubjectKeyId = copy.m_aSubjectKeyId;
        m_aAuthorityKeyId = copy.m_aAuthorityKeyId;
        m_vExtendedKeyUsages = copy.m_vExtendedKeyUsages;
    } catch (...) {
        Reset();
        throw;
    }
    std::swap(m_pX509, copy.m_pX509);
    std::swap(m_pPrivateKey, copy.m_pPrivateKey);
    std::swap(m_pSerialNumber, copy.m_pSerialNumber);
    m_nVersion = copy.m_nVersion;
    m_nNotBefore = copy.m_nNotBefore;
    m_nNotAfter = copy.m_nNotAfter;
    m_nSignatureAlgorithm = copy.m_nSignatureAlgorithm;
    return *this;  // the copy releases what this object held
}

void KIT_CERTIFICATE::Reset()
{
    X509_free(m_pX509);
    m_pX509 = nullptr;
    delete m_pPrivateKey;
    m_pPrivateKey = nullptr;
    BN_free(m_pSerialNumber);
    m_pSerialNumber = nullptr;
    m_nVersion = 0;
    m_nNotBefore = 0;
    m_nNotAfter = 0;
    m_nSignatureAlgorithm = 0;
    m_aSubject.RemoveAll();
    m_aIssuer.RemoveAll();
    m_aSubjectKeyId.RemoveAll();
    m_aAuthorityKeyId.RemoveAll();
    m_vExtendedKeyUsages.RemoveAll();
}

// RFC 5280 section 4.1
//   TBSCertificate ::= SEQUENCE {
//      version         [0]  EXPLICIT Version DEFAULT v1,
//      serialNumber         CertificateSerialNumber,
//      signature            AlgorithmIdentifier,
//      issuer               Name,
//      validity             Validity,
//      subject              Name,
//      subjectPublicKeyInfo SubjectPublicKeyInfo,
//      ...
//      extensions      [3]  EXPLICIT Extensions OPTIONAL }
// Of the extensions only subjectKeyIdentifier, authorityKeyIdentifier
// (its keyIdentifier) and extKeyUsage are read; criticality is not looked
// at. One that does not decode is left empty, as one that is absent.
void KIT_CERTIFICATE::ParseX509(X509* cert, EVP_PKEY* key)
{
    using Traits = KIT_TRAITS;
    if (!cert)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"pCert=NULL");
    std::unique_ptr<Traits::Key> keyObject;
    auto wrapKey = [&] {
        if (!key)
            return;
        keyObject.reset(Traits::Key::CreateKey(key));
        if (!keyObject)
            clientkit::ThrowClean<Traits>(Traits::kKeyUnreadable);
    };
    if constexpr (Traits::kWrapKeyBeforeParse)
        wrapKey();

    clientkit::CommonFields common;
    switch (clientkit::ReadCommonFields(cert, common)) {
    case clientkit::FieldStep::Ok:
        break;
    case clientkit::FieldStep::SignatureAlgorithm:
        clientkit::ThrowClean<Traits>(Traits::kAlgorithm);
    default:
        clientkit::ThrowClean<Traits>(Traits::kDecode);
    }
    std::vector<unsigned char> subjectKeyId;
    clientkit::SubjectKeyIdOf(clientkit::SoleExtension(cert, NID_subject_key_identifier),
                              subjectKeyId);
    std::vector<unsigned char> authorityKeyId;
    clientkit::AuthorityKeyIdOf(clientkit::SoleExtension(cert, NID_authority_key_identifier),
                                authorityKeyId);
    std::vector<std::string> purposes;
    if (clientkit::ExtendedKeyUsagesOf(clientkit::SoleExtension(cert, NID_ext_key_usage),
                                       purposes) == clientkit::ExtRead::BadText)
        clientkit::ThrowClean<Traits>(Traits::kDecode);

    if constexpr (!Traits::kWrapKeyBeforeParse)
        wrapKey();
    Traits::Bytes subject(common.subjectDer.data(), common.subjectDer.size());
    Traits::Bytes issuer(common.issuerDer.data(), common.issuerDer.size());
    Traits::Bytes subjectKeyIdBytes(subjectKeyId.data(), subjectKeyId.size());
    Traits::Bytes authorityKeyIdBytes(authorityKeyId.data(), authorityKeyId.size());
    Traits::StringVector usages;
    for (const std::string& oid : purposes)
        usages.Add(Traits::String(oid.c_str()));

    // Commit (see operator= for the containers).
    try {
        m_aSubject = subject;
        m_aIssuer = issuer;
        m_aSubjectKeyId = subjectKeyIdBytes;
        m_aAuthorityKeyId = authorityKeyIdBytes;
        m_vExtendedKeyUsages = usages;
    } catch (...) {
        Reset();
        throw;
    }
    X509_free(m_pX509);
    m_pX509 = cert;
    delete m_pPrivateKey;
    m_pPrivateKey = keyObject.release();
    BN_free(m_pSerialNumber);
    m_pSerialNumber = common.serialNumber.release();
    m_nVersion = common.version;
    m_nNotBefore = common.notBefore;
    m_nNotAfter = common.notAfter;
    m_nSignatureAlgorithm = common.signatureNid;
}

void KIT_CERTIFICATE::Import(const unsigned char* der, long size)
{
    using Traits = KIT_TRAITS;
    if (!der)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"pCert=NULL");
    if (size <= 0)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"nSize<=0");
    ERR_clear_error();
    const unsigned char* p = der;
    X509Ptr decoded(d2i_X509(nullptr, &p, size));
    if (!decoded)
        clientkit::ThrowClean<Traits>(Traits::kDecode);
    ParseX509(decoded.get());
    decoded.release();  // the object holds it now
}

void KIT_CERTIFICATE::ImportX509(const X509* cert)
{
    using Traits = KIT_TRAITS;
    if (!cert)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"pCert=NULL");
    ERR_clear_error();
    X509Ptr copy(X509_dup(cert));
    if (!copy)
        clientkit::ThrowClean<Traits>(Traits::kDecode);
    ParseX509(copy.get());
    copy.release();
}

void KIT_CERTIFICATE::ImportPEM(const char* pem)
{
    using Traits = KIT_TRAITS;
    if (!pem)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"pszCertPem=NULL");
    if (!*pem)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"nCertPemSize=0");
    void* der = nullptr;
    size_t length = 0;
    ERR_clear_error();
    const int converted = TARN_X509Cer_PEM2DER(pem, &der, &length, nullptr);
    std::unique_ptr<void, decltype(&std::free)> owned(der, &std::free);
    if (converted != 0 || !der || ToLong(length) <= 0)
        clientkit::ThrowClean<Traits>(Traits::kBase64Decode);
    Import(static_cast<const unsigned char*>(der), ToLong(length));
}

void KIT_CERTIFICATE::ImportPKCS12(const unsigned char* data, long size, const char16_t* password)
{
    using Traits = KIT_TRAITS;
    if (!data)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"pData=NULL");
    if (size < 1)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"nSize<=0");
    X509Ptr cert;
    EvpPkeyPtr key;
    switch (clientkit::ReadPkcs12(data, size, password, cert, key)) {
    case clientkit::Pkcs12Read::Ok:
        break;
    case clientkit::Pkcs12Read::Undecodable:
        clientkit::ThrowClean<Traits>(Traits::kPkcs12Decode);
    case clientkit::Pkcs12Read::PasswordCharacters:
        clientkit::ThrowClean<Traits>(Traits::kPasswordCharacters);
    case clientkit::Pkcs12Read::WrongPassword:
        clientkit::ThrowClean<Traits>(Traits::kWrongPassword);
    case clientkit::Pkcs12Read::ParseFailed:
        clientkit::ThrowClean<Traits>(Traits::kPkcs12Parse);
    }
    if (!cert)
        clientkit::ThrowClean<Traits>(Traits::kPkcs12Parse);
    // The new key object takes a reference of its own; ours goes with `key`.
    ParseX509(cert.get(), key.get());
    cert.release();
}

auto KIT_CERTIFICATE::Export() const -> KIT_TRAITS::Bytes
{
    using Traits = KIT_TRAITS;
    if (!m_pX509)
        return Traits::Bytes();
    const int length = i2d_X509(m_pX509, nullptr);
    if (length <= 0)
        clientkit::ThrowClean<Traits>(Traits::kEncode);
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    if (i2d_X509(m_pX509, &p) != length)
        clientkit::ThrowClean<Traits>(Traits::kEncode);
    return Traits::Bytes(der.data(), der.size());
}

auto KIT_CERTIFICATE::ExportPEM() const -> KIT_TRAITS::String
{
    using Traits = KIT_TRAITS;
    if (!m_pX509)
        return Traits::String("");
    char* pem = nullptr;
    ERR_clear_error();
    const int written = TARN_X509Cer_Int2PEM(m_pX509, &pem);
    std::unique_ptr<char, decltype(&std::free)> owned(pem, &std::free);
    if (written != 0 || !pem)
        clientkit::ThrowClean<Traits>(Traits::kBase64Encode);
    return Traits::String(pem);
}

int KIT_CERTIFICATE::Equals(const KIT_CERTIFICATE& other) const
{
    return m_pX509 && other.m_pX509 && X509_cmp(m_pX509, other.m_pX509) == 0 ? 1 : 0;
}

bool KIT_CERTIFICATE::operator==(const KIT_CERTIFICATE& other)
{
    return Equals(other) == 1;
}

bool KIT_CERTIFICATE::operator!=(const KIT_CERTIFICATE& other)
{
    return Equals(other) == 0;
}

void KIT_CERTIFICATE::Verify(KIT_CERT_VERIFY_OPTION option) const
{
    using Traits = KIT_TRAITS;
    if (!m_pX509)
        return;
    if (!clientkit::WithinValidityNow(m_pX509))
        clientkit::ThrowClean<Traits>(Traits::kNotTimeValid);
    if ((static_cast<int>(option) & 1) == 0)
        return;
    ERR_clear_error();
    EvpPkeyPtr key(X509_get_pubkey(m_pX509));
    if (!key)
        clientkit::ThrowClean<Traits>(Traits::kDecode);
    if (X509_verify(m_pX509, key.get()) != 1)
        clientkit::ThrowClean<Traits>(Traits::kBadSignature);
}

int KIT_CERTIFICATE::IsCA() const
{
    return m_pX509 && clientkit::IsCa(m_pX509) ? 1 : 0;
}

int KIT_CERTIFICATE::IsSelfSigned() const
{
    return m_pX509 && clientkit::Issued(m_pX509, m_pX509) ? 1 : 0;
}

int KIT_CERTIFICATE::HasPrivateKey() const
{
    if (!m_pX509 || !m_pPrivateKey || !m_pPrivateKey->GetKeyEVP())
        return 0;
    // A key that does not match leaves its reasons queued: drop them.
    ERR_set_mark();
    const int match = X509_check_private_key(m_pX509, m_pPrivateKey->GetKeyEVP());
    ERR_pop_to_mark();
    return match > 0 ? 1 : 0;
}

void KIT_CERTIFICATE::SetPrivateKey(KIT_TRAITS::Key* key)
{
    // The new object first: `key` may be the one this certificate holds.
    std::unique_ptr<KIT_TRAITS::Key> fresh(key ? KIT_TRAITS::Key::CreateKey(key->GetKeyEVP())
                                               : nullptr);
    delete m_pPrivateKey;
    m_pPrivateKey = fresh.release();
}

auto KIT_CERTIFICATE::GetPrivateKey() const -> KIT_TRAITS::Key*
{
    return m_pPrivateKey;
}

X509* KIT_CERTIFICATE::GetX509() const
{
    return m_pX509;
}

auto KIT_CERTIFICATE::GetSerialNumberStringDec() const -> KIT_TRAITS::String
{
    std::string text;
    if (m_pSerialNumber && !clientkit::SerialText(m_pSerialNumber, false, text))
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode);
    return KIT_TRAITS::String(text.c_str());
}

auto KIT_CERTIFICATE::GetSerialNumberStringHex() const -> KIT_TRAITS::String
{
    std::string text;
    if (m_pSerialNumber && !clientkit::SerialText(m_pSerialNumber, true, text))
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode);
    return KIT_TRAITS::String(text.c_str());
}

auto KIT_CERTIFICATE::GetSubjectStringX500() const -> KIT_TRAITS::StringW
{
    std::u16string text;
    if (m_pX509 && m_aSubject.GetSize() != 0 &&
        !clientkit::NameText(X509_get_subject_name(m_pX509), 0, text))
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode);
    return KIT_TRAITS::StringW(text.c_str());
}

auto KIT_CERTIFICATE::GetIssuerStringX500() const -> KIT_TRAITS::StringW
{
    std::u16string text;
    if (m_pX509 && m_aIssuer.GetSize() != 0 &&
        !clientkit::NameText(X509_get_issuer_name(m_pX509), 0, text))
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode);
    return KIT_TRAITS::StringW(text.c_str());
}

auto KIT_CERTIFICATE::GetSubjectKeyIdStringHex() const -> KIT_TRAITS::String
{
    return KIT_TRAITS::String(
        BytesToHex(m_aSubjectKeyId.GetData(), m_aSubjectKeyId.GetSize(), 1, nullptr).c_str());
}

auto KIT_CERTIFICATE::GetAuthorityKeyIdStringHex() const -> KIT_TRAITS::String
{
    return KIT_TRAITS::String(
        BytesToHex(m_aAuthorityKeyId.GetData(), m_aAuthorityKeyId.GetSize(), 1, nullptr).c_str());
}

auto KIT_CERTIFICATE::GetSignatureAlgorithmName() const -> KIT_TRAITS::String
{
    return KIT_TRAITS::String(clientkit::SignatureName(m_nSignatureAlgorithm).c_str());
}

auto KIT_CERTIFICATE::GetHashAlgorithmName() const -> KIT_TRAITS::String
{
    return KIT_TRAITS::String(clientkit::HashName(m_pX509, m_nSignatureAlgorithm).c_str());
}

unsigned long KIT_CERTIFICATE::GetVersion() const
{
    return m_nVersion;
}

int64_t KIT_CERTIFICATE::GetNotBefore() const
{
    return m_nNotBefore;
}

int64_t KIT_CERTIFICATE::GetNotAfter() const
{
    return m_nNotAfter;
}

auto KIT_CERTIFICATE::GetSubject() const -> const KIT_TRAITS::Bytes&
{
    return m_aSubject;
}

auto KIT_CERTIFICATE::GetIssuer() const -> const KIT_TRAITS::Bytes&
{
    return m_aIssuer;
}

auto KIT_CERTIFICATE::GetSubjectKeyId() const -> const KIT_TRAITS::Bytes&
{
    return m_aSubjectKeyId;
}

auto KIT_CERTIFICATE::GetAuthorityKeyId() const -> const KIT_TRAITS::Bytes&
{
    return m_aAuthorityKeyId;
}

auto KIT_CERTIFICATE::GetExtendedKeyUsages() const -> const KIT_TRAITS::StringVector&
{
    return m_vExtendedKeyUsages;
}

#undef KIT_CERTIFICATE
#undef KIT_CERT_VERIFY_OPTION
#undef KIT_TRAITS
