// Body of the CRL value class that pellam carries (PellamLib::X509Crl) and
// velcor's VelcorLib::X509Crl shares: construction, copy, the DER import
// with its parse, export, comparison, the CRL number and issuer texts and
// the algorithm names. Both use the foundation's strings and arrays; they
// differ in their exception and numbers, their name class and the flags
// the issuer is printed with, all given by the traits. Members one library
// has alone (pellam's PEM import and export, velcor's revoked-entry
// lookups) stay in that library's source.
//
// Include inside the library's namespace, after the class's header, with
//   KIT_CRL     the class name
//   KIT_TRAITS  the library's traits: String, StringW, Bytes, Name (the
//               name class, constructible from const X509_NAME*), Throw,
//               kBadParameter, kAlgorithm, kEncode, kDecode and
//               kNamePrintFlags
// The class declares, in this order after its vtable pointer: m_pCrl
// (X509_CRL*, owned), m_nVersion (uint32_t), m_nThisUpdate, m_nNextUpdate,
// m_nExpiredCertOnCRL (int64_t), m_nSignatureAlgorithm (int), m_IssuerName
// (Name), m_aIssuer, m_aAuthorityKeyId (Bytes), m_pCrlNumber (BIGNUM*,
// owned); and the private ParseX509Crl(X509_CRL*) (pellam/X509Crl.h is the
// model).
//
// Every load parses into locals and commits at the end, so a load that
// fails leaves the object as it was. No member logs; every failure clears
// the OpenSSL error queue before it throws.
#if !defined(KIT_CRL) || !defined(KIT_TRAITS)
#error "define KIT_CRL and KIT_TRAITS before including clientkit/Crl.ipp"
#endif

KIT_CRL::KIT_CRL()
    : m_pCrl(nullptr), m_nVersion(0), m_nThisUpdate(0), m_nNextUpdate(0), m_nExpiredCertOnCRL(0),
      m_nSignatureAlgorithm(0), m_pCrlNumber(nullptr)
{}

// A copy that cannot be made is an error, never a silently empty copy. The
// delegated constructor has completed, so the destructor releases what was
// taken when a later step throws.
KIT_CRL::KIT_CRL(const KIT_CRL& other) : KIT_CRL()
{
    using Traits = KIT_TRAITS;
    if (other.m_pCrl) {
        m_pCrl = X509_CRL_dup(other.m_pCrl);
        if (!m_pCrl)
            clientkit::ThrowClean<Traits>(Traits::kDecode);
    }
    if (other.m_pCrlNumber) {
        m_pCrlNumber = BN_dup(other.m_pCrlNumber);
        if (!m_pCrlNumber)
            clientkit::ThrowClean<Traits>(Traits::kDecode);
    }
    m_nVersion = other.m_nVersion;
    m_nThisUpdate = other.m_nThisUpdate;
    m_nNextUpdate = other.m_nNextUpdate;
    m_nExpiredCertOnCRL = other.m_nExpiredCertOnCRL;
    m_nSignatureAlgorithm = other.m_nSignatureAlgorithm;
    m_IssuerName = other.m_IssuerName;
    m_aIssuer = other.m_aIssuer;
    m_aAuthorityKeyId = other.m_aAuthorityKeyId;
}

KIT_CRL::KIT_CRL(const X509_CRL* crl) : KIT_CRL()
{
    using Traits = KIT_TRAITS;
    if (!crl)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"pCrl=NULL");
    ERR_clear_error();
    X509CrlPtr copy(X509_CRL_dup(crl));
    if (!copy)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"pCrl=NULL");
    ParseX509Crl(copy.get());
    copy.release();  // the object holds it now
}

KIT_CRL::KIT_CRL(const unsigned char* der, long length) : KIT_CRL()
{
    Import(der, length);
}

KIT_CRL::~KIT_CRL()
{
    Reset();
}

KIT_CRL& KIT_CRL::operator=(const KIT_CRL& other)
{
    if (this == &other)
        return *this;
    KIT_CRL copy(other);  // may throw; *this is still untouched
    // The name and the arrays allocate as they are assigned; should one run
    // out of memory, the object is left empty, never half replaced.
    try {
        m_IssuerName = copy.m_IssuerName;
        m_aIssuer = copy.m_aIssuer;
        m_aAuthorityKeyId = copy.m_aAuthorityKeyId;
    } catch (...) {
        Reset();
        throw;
    }
    std::swap(m_pCrl, copy.m_pCrl);
    std::swap(m_pCrlNumber, copy.m_pCrlNumber);
    m_nVersion = copy.m_nVersion;
    m_nThisUpdate = copy.m_nThisUpdate;
    m_nNextUpdate = copy.m_nNextUpdate;
    m_nExpiredCertOnCRL = copy.m_nExpiredCertOnCRL;
    m_nSignatureAlgorithm = copy.m_nSignatureAlgorithm;
    return *this;  // the copy releases what this object held
}

void KIT_CRL::Reset()
{
    X509_CRL_free(m_pCrl);
    m_pCrl = nullptr;
    BN_free(m_pCrlNumber);
    m_pCrlNumber = nullptr;
    m_nVersion = 0;
    m_nThisUpdate = 0;
    m_nNextUpdate = 0;
    m_nExpiredCertOnCRL = 0;
    m_nSignatureAlgorithm = 0;
    m_IssuerName.Reset();
    m_aIssuer.RemoveAll();
    m_aAuthorityKeyId.RemoveAll();
}

// RFC 5280 section 5.1
//   TBSCertList ::= SEQUENCE {
//      version                 Version OPTIONAL, -- if present, MUST be v2
//      signature               AlgorithmIdentifier,
//      issuer                  Name,
//      thisUpdate              Time,
//      nextUpdate              Time OPTIONAL,
//      revokedCertificates     SEQUENCE OF SEQUENCE { ... } OPTIONAL,
//      crlExtensions           [0] EXPLICIT Extensions OPTIONAL }
// nextUpdate is required here: "Conforming CRL issuers MUST include the
// nextUpdate time in all CRLs" (section 5.1.2.5), and a CRL without one
// says nothing about how long it holds. Of the extensions only
// authorityKeyIdentifier (its keyIdentifier) and cRLNumber are read; one
// that is absent, repeated or does not decode leaves its field empty.
void KIT_CRL::ParseX509Crl(X509_CRL* crl)
{
    using Traits = KIT_TRAITS;
    if (!crl)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"pCrl=NULL");
    const long version = X509_CRL_get_version(crl);  // version
    // thisUpdate, nextUpdate. The pointer is tested first: on 3.0
    // ASN1_TIME_to_generalizedtime(NULL) gives the current time. A time
    // before 1970 (-1) is not a time a CRL can have been issued at.
    int64_t thisUpdate = 0;
    int64_t nextUpdate = 0;
    if (!clientkit::ValiditySeconds(X509_CRL_get0_lastUpdate(crl), thisUpdate) || thisUpdate < 0)
        clientkit::ThrowClean<Traits>(Traits::kDecode);
    if (!clientkit::ValiditySeconds(X509_CRL_get0_nextUpdate(crl), nextUpdate) || nextUpdate < 0)
        clientkit::ThrowClean<Traits>(Traits::kDecode);
    const int signatureNid = X509_CRL_get_signature_nid(crl);  // signatureAlgorithm
    if (signatureNid == NID_undef)
        clientkit::ThrowClean<Traits>(Traits::kAlgorithm);
    const X509_NAME* issuerName = X509_CRL_get_issuer(crl);  // issuer
    if (!issuerName)
        clientkit::ThrowClean<Traits>(Traits::kDecode, u"pIssuerName=NULL");
    Traits::Name name(issuerName);
    const int issuerLength = i2d_X509_NAME(issuerName, nullptr);
    std::vector<unsigned char> issuerDer(issuerLength > 0 ? static_cast<size_t>(issuerLength) : 0);
    unsigned char* out = issuerDer.data();
    if (issuerLength <= 0 || i2d_X509_NAME(issuerName, &out) != issuerLength)
        clientkit::ThrowClean<Traits>(Traits::kDecode);
    const Traits::Bytes issuer(issuerDer.data(), issuerDer.size());

    // crlExtensions. X509_CRL_get_ext_d2i gives null for an extension that
    // is absent, repeated (RFC 5280 section 4.2: "MUST NOT include more than
    // one instance") or undecodable, and leaves its reasons queued.
    ERR_set_mark();
    OsslPtr<AUTHORITY_KEYID, AUTHORITY_KEYID_free> aki(static_cast<AUTHORITY_KEYID*>(
        X509_CRL_get_ext_d2i(crl, NID_authority_key_identifier, nullptr, nullptr)));
    OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free> number(
        static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, nullptr, nullptr)));
    ERR_pop_to_mark();
    Traits::Bytes authorityKeyId;
    if (aki && aki->keyid)
        authorityKeyId = Traits::Bytes(ASN1_STRING_get0_data(aki->keyid),
                                       static_cast<size_t>(ASN1_STRING_length(aki->keyid)));
    BignumPtr crlNumber;
    if (number) {
        crlNumber.reset(ASN1_INTEGER_to_BN(number.get(), nullptr));
        if (!crlNumber)
            clientkit::ThrowClean<Traits>(Traits::kDecode, u"Parsing CRL number failed.");
    }

    // Commit (see operator= for the containers).
    try {
        m_IssuerName = name;
        m_aIssuer = issuer;
        m_aAuthorityKeyId = authorityKeyId;
    } catch (...) {
        Reset();
        throw;
    }
    X509_CRL_free(m_pCrl);
    m_pCrl = crl;
    BN_free(m_pCrlNumber);
    m_pCrlNumber = crlNumber.release();
    m_nVersion = version > 0 ? static_cast<uint32_t>(version) : 0;
    m_nThisUpdate = thisUpdate;
    m_nNextUpdate = nextUpdate;
    m_nExpiredCertOnCRL = 0;
    m_nSignatureAlgorithm = signatureNid;
}

void KIT_CRL::Import(const unsigned char* der, long length)
{
    using Traits = KIT_TRAITS;
    if (!der)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"pCrl=NULL");
    if (length <= 0)
        clientkit::ThrowClean<Traits>(Traits::kBadParameter, u"nSize<=0");
    ERR_clear_error();
    const unsigned char* p = der;
    X509CrlPtr decoded(d2i_X509_CRL(nullptr, &p, length));
    if (!decoded)
        clientkit::ThrowClean<Traits>(Traits::kDecode);
    ParseX509Crl(decoded.get());
    decoded.release();  // the object holds it now
}

auto KIT_CRL::Export() const -> KIT_TRAITS::Bytes
{
    using Traits = KIT_TRAITS;
    if (!m_pCrl)
        return Traits::Bytes();
    const int length = i2d_X509_CRL(m_pCrl, nullptr);
    if (length <= 0)
        clientkit::ThrowClean<Traits>(Traits::kEncode);
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    if (i2d_X509_CRL(m_pCrl, &p) != length)
        clientkit::ThrowClean<Traits>(Traits::kEncode);
    return Traits::Bytes(der.data(), der.size());
}

// X509_CRL_match compares the SHA-1 digests OpenSSL caches when it decodes
// a CRL; it gives -2 when one is missing, which counts as different.
int KIT_CRL::Equals(const KIT_CRL& other) const
{
    return m_pCrl && other.m_pCrl && X509_CRL_match(m_pCrl, other.m_pCrl) == 0 ? 1 : 0;
}

auto KIT_CRL::GetCRLNumberDec() const -> KIT_TRAITS::String
{
    std::string text;
    if (m_pCrlNumber && !clientkit::SerialText(m_pCrlNumber, false, text))
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode, u"BN_bn2dec() failed");
    return KIT_TRAITS::String(text.c_str());
}

auto KIT_CRL::GetCRLNumberHex() const -> KIT_TRAITS::String
{
    std::string text;
    if (m_pCrlNumber && !clientkit::SerialText(m_pCrlNumber, true, text))
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode, u"BN_bn2hex() failed");
    return KIT_TRAITS::String(text.c_str());
}

auto KIT_CRL::GetIssuerStringX500() const -> KIT_TRAITS::StringW
{
    std::u16string text;
    if (m_pCrl && m_aIssuer.GetSize() != 0 &&
        !clientkit::NameText(X509_CRL_get_issuer(m_pCrl), KIT_TRAITS::kNamePrintFlags, text))
        clientkit::ThrowClean<KIT_TRAITS>(KIT_TRAITS::kDecode);
    return KIT_TRAITS::StringW(text.c_str());
}

auto KIT_CRL::GetAuthorityKeyIdStringHex() const -> KIT_TRAITS::String
{
    return KIT_TRAITS::String(
        BytesToHex(m_aAuthorityKeyId.GetData(), m_aAuthorityKeyId.GetSize(), 1, nullptr).c_str());
}

// OpenSSL's long name of the outer signature algorithm; "undefined" for an
// empty object (NID 0).
auto KIT_CRL::GetSignatureAlgorithmName() const -> KIT_TRAITS::String
{
    return KIT_TRAITS::String(SignatureAlgorithmName(m_nSignatureAlgorithm).c_str());
}

// The digest of the signature algorithm, also for ECDSA, DSA and
// RSASSA-PSS (the hash of its parameters, RFC 4055 section 3.1), where
// cutting the name at "With" would give the whole name.
auto KIT_CRL::GetHashAlgorithmName() const -> KIT_TRAITS::String
{
    if (m_pCrl) {
        const X509_ALGOR* algorithm = nullptr;
        X509_CRL_get0_signature(m_pCrl, nullptr, &algorithm);
        if (algorithm)
            return KIT_TRAITS::String(HashAlgorithmName(algorithm).c_str());
    }
    return KIT_TRAITS::String(HashAlgorithmName(m_nSignatureAlgorithm).c_str());
}

X509_CRL* KIT_CRL::GetX509Crl() const
{
    return m_pCrl;
}

unsigned long KIT_CRL::GetVersion() const
{
    return m_nVersion;
}

int64_t KIT_CRL::GetThisUpdate() const
{
    return m_nThisUpdate;
}

int64_t KIT_CRL::GetNextUpdate() const
{
    return m_nNextUpdate;
}

int64_t KIT_CRL::GetExpiredCertOnCRL() const
{
    return m_nExpiredCertOnCRL;
}

auto KIT_CRL::GetIssuerName() const -> const KIT_TRAITS::Name&
{
    return m_IssuerName;
}

auto KIT_CRL::GetIssuer() const -> const KIT_TRAITS::Bytes&
{
    return m_aIssuer;
}

auto KIT_CRL::GetAuthorityKeyId() const -> const KIT_TRAITS::Bytes&
{
    return m_aAuthorityKeyId;
}

#undef KIT_CRL
#undef KIT_TRAITS
