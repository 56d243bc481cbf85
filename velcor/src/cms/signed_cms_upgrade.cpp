// Signature time stamps (RFC 3161 tokens over a signer's signature value,
// id-aa-signatureTimeStampToken of RFC 5126 §5.11.4) added to held signed
// data. Nothing is re-encoded: the new attribute's DER is spliced into the
// held bytes behind the signer's last unsigned attribute, and the result is
// decoded again, so bytes and OpenSSL structure always agree.
#include <velcor/SignedCms.h>

#include <mirvan/TspClient.h>
#include <mirvan/TspException.h>
#include <mirvan/TspHash.h>

#include <cstddef>
#include <memory>
#include <vector>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "support/cms_certificate_set.h"
#include "support/logger.h"

namespace VelcorLib {

namespace {

enum : int
{
    kErrNotSupported = 115,
    kErrNoSigner = 138,
    kErrAddAttribute = 137,
};

using MirvanLib::TspHash;
using Bytes = tarnstd::TarnArray<unsigned char>;

[[noreturn]] void Fail(Logger* log, int code, const char16_t* line,
                       const char16_t* message = nullptr)
{
    if (log && line) {
        log->Error(line);
        log->LogOpenSslErrors("openssl errors:");
    }
    ERR_clear_error();
    CryptException::Throw(code, tarnstd::TarnStringW(message));
}

// The host's client keeps the hash algorithm of its requests in a
// protected member that this library reads and, when it is unset, writes
// in place. The member is reached through a pointer to member named in a
// derived class, which needs no object of that class; the offset is the
// one mirvan pins on its side.
struct TspClientHashAccess : MirvanLib::TspClient
{
    static TspHash::tspHashAlgorithm& Of(MirvanLib::TspClient& client)
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
        static_assert(offsetof(TspClientHashAccess, m_eHashAlg) == 56,
                      "the time-stamp client keeps its hash algorithm at offset 56");
#pragma GCC diagnostic pop
        return client.*(&TspClientHashAccess::m_eHashAlg);
    }
};

// The client's number for a signer digest; none for digests a time-stamp
// request cannot carry here.
TspHash::tspHashAlgorithm ClientHashOfNid(int nid)
{
    switch (nid) {
    case NID_sha1:
        return TspHash::tspHashSHA1;
    case NID_sha224:
        return TspHash::tspHashSHA224;
    case NID_sha256:
        return TspHash::tspHashSHA256;
    case NID_sha384:
        return TspHash::tspHashSHA384;
    case NID_sha512:
        return TspHash::tspHashSHA512;
    default:
        return TspHash::tspHashNone;
    }
}

// The algorithm the request uses: the client's own, or, when it has none,
// the signer's digest, which is then written into the client and stays.
CryptHash::cptHashAlgorithm ChooseHash(Logger* log, MirvanLib::TspClient* client, int digestNid)
{
    if (log)
        log->Debug(u"Adding timestamp...");
    if (!client)
        Fail(log, CryptException::kErrBadParameter,
             u"AddTimeStamp: Bad parameter - pTspClient is null",
             u"SignedCms::SignerInfo - pTspClient=NULL");
    TspHash::tspHashAlgorithm& algorithm = TspClientHashAccess::Of(*client);
    if (algorithm == TspHash::tspHashNone) {
        TspHash::tspHashAlgorithm chosen = ClientHashOfNid(digestNid);
        if (chosen == TspHash::tspHashNone)
            Fail(log, CryptException::kErrBadParameter,
                 u"AddTimeStamp: Bad parameter - Hash algorithm not set",
                 u"SignedCms::SignerInfo - hash algorithm not set");
        algorithm = chosen;
    }
    // Both enumerations number the algorithms alike (1 SHA-1 ... 5 SHA-512).
    return static_cast<CryptHash::cptHashAlgorithm>(algorithm);
}

// One exchange for `hash`, the token wrapped as a signature time-stamp
// attribute. mirvan compares imprint and nonce even without verification,
// so a wrong or replayed token throws its TspException here, before
// anything is added.
TimeStampAttribute Stamp(MirvanLib::TspClient* client, const Bytes& hash)
{
    MirvanLib::TspTimeStamp token =
        client->TimeStamp(hash.GetData(), static_cast<unsigned int>(hash.GetSize()), 0);
    return TimeStampAttribute::CreateFromTimeStamp(token);
}

// Where the element at `at` starts its content (single identifier octet).
size_t ContentStart(const unsigned char* der, size_t at)
{
    unsigned char first = der[at + 1];
    if (first < 0x80 || first == 0x80)
        return at + 2;
    return at + 2 + (first & 0x7F);
}

// DER length octets of `n`.
void PutLength(std::vector<unsigned char>& out, size_t n)
{
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
        return;
    }
    unsigned char octets[sizeof(size_t)];
    size_t count = 0;
    for (size_t v = n; v != 0; v >>= 8)
        octets[count++] = static_cast<unsigned char>(v & 0xFF);
    out.push_back(static_cast<unsigned char>(0x80 | count));
    while (count > 0)
        out.push_back(octets[--count]);
}

// `der` with `attr` appended to the unsigned attributes of signer `index`;
// an absent [1] is created right after the signature. False when the bytes
// cannot be read or edited.
bool AppendAttribute(const std::vector<unsigned char>& der, size_t index, const Bytes& attr,
                     std::vector<unsigned char>& out)
{
    CmsDerView view;
    if (!ReadCmsDerView(der.data(), der.size(), view, false) || index >= view.signers.size())
        return false;
    const CmsSignerView& signer = view.signers[index];
    if (signer.unsignedAttrs.present) {
        size_t at = signer.unsignedList.empty()
                        ? ContentStart(der.data(), signer.unsignedAttrs.offset)
                        : signer.unsignedList.back().element.offset +
                              signer.unsignedList.back().element.length;
        return SpliceCms(der.data(), der.size(), signer.unsignedAttrs.offset, at, 0, attr.GetData(),
                         attr.GetSize(), out);
    }
    if (!signer.signature.present)
        return false;
    // unsignedAttrs [1] IMPLICIT SET OF Attribute
    std::vector<unsigned char> element{0xA1};
    PutLength(element, attr.GetSize());
    element.insert(element.end(), attr.GetData(), attr.GetData() + attr.GetSize());
    return SpliceCms(der.data(), der.size(), signer.element.offset,
                     signer.signature.offset + signer.signature.length, 0, element.data(),
                     element.size(), out);
}

}  // namespace

// ---- SignedCms ------------------------------------------------------------

void SignedCms::AppendUnsignedAttributes(const tarnstd::TarnVector<Bytes>& attributes)
{
    if (!m_pCms || !m_pvSigners || attributes.GetSize() > m_pvSigners->GetSize())
        Fail(m_pLogger, kErrAddAttribute,
             u"AppendUnsignedAttributes: CMS_unsigned_add1_attr() failed.");
    std::vector<unsigned char> edited(m_aEncoded.GetData(),
                                      m_aEncoded.GetData() + m_aEncoded.GetSize());
    bool changed = false;
    for (size_t i = 0; i < attributes.GetSize(); ++i) {
        if (attributes[i].GetSize() == 0)
            continue;
        std::vector<unsigned char> next;
        if (!AppendAttribute(edited, i, attributes[i], next))
            Fail(m_pLogger, kErrAddAttribute,
                 u"AppendUnsignedAttributes: CMS_unsigned_add1_attr() failed.");
        edited.swap(next);
        changed = true;
    }
    if (!changed)
        return;

    // The list entries keep their addresses: a signer may be upgrading
    // itself through its own entry while this runs.
    std::unique_ptr<tarnstd::TarnVector<SignerInfo>> entries(m_pvSigners);
    m_pvSigners = nullptr;
    int failed = 0;
    try {
        Decode(Bytes(edited.data(), edited.size()));
    } catch (const CryptException& e) {
        failed = e.GetErrorNumber();
    } catch (...) {
        m_pvSigners = entries.release();
        throw;
    }
    if (failed != 0) {
        m_pvSigners = entries.release();
        m_pLogger->ErrorF(u"AppendUnsignedAttributes: the edited signature does not decode (%d).",
                          failed);
        CryptException::Throw(kErrAddAttribute, tarnstd::TarnStringW());
    }
    std::unique_ptr<tarnstd::TarnVector<SignerInfo>> fresh(m_pvSigners);
    m_pvSigners = nullptr;
    if (fresh->GetSize() == entries->GetSize()) {
        for (size_t i = 0; i < fresh->GetSize(); ++i)
            entries->GetAt(i) = fresh->GetAt(i);
        m_pvSigners = entries.release();
    } else {
        m_pvSigners = fresh.release();
    }
}

void SignedCms::Upgrade(cptCmsType type, const MirvanLib::TspClient* client)
{
    m_pLogger->InfoF(u"Upgrade(Type:%ld)", static_cast<long>(type));
    if (!m_pCms)
        Fail(m_pLogger, kErrNotSupported, u"Upgrade: CMS not present - m_pCms is null");
    if (!m_pvSigners || m_pvSigners->GetSize() == 0)
        Fail(m_pLogger, kErrNoSigner, u"Upgrade: Signer is not present.");

    if (type != cptCmsTimeStamped) {
        for (size_t i = 0; i < m_pvSigners->GetSize(); ++i) {
            SignerInfo copy(m_pvSigners->GetAt(i));
            copy.Upgrade(type, client);
        }
        return;
    }

    // Every token first, then one edit and one decode: a decode inside
    // the loop would replace the OpenSSL signers the loop still reads.
    auto* tsp = const_cast<MirvanLib::TspClient*>(client);
    tarnstd::TarnVector<Bytes> attributes;
    const size_t count = m_pvSigners->GetSize();
    size_t obtained = 0;
    try {
        for (size_t i = 0; i < count; ++i) {
            SignerInfo& signer = m_pvSigners->GetAt(i);
            signer.m_pLogger->InfoF(u"Upgrade(Signer:%ls Type:%ld)",
                                    signer.m_certificate.GetSubjectStringX500(0).c_str(),
                                    static_cast<long>(type));
            CryptHash::cptHashAlgorithm algorithm =
                ChooseHash(signer.m_pLogger, tsp, signer.m_nHashAlgorithm);
            Bytes hash = SignerInfo::ComputeSignatureHash(signer.m_pSigner, algorithm);
            TimeStampAttribute attr = Stamp(tsp, hash);
            Bytes der;
            try {
                der = attr.Encode();
            } catch (const CryptException&) {
                Fail(m_pLogger, kErrAddAttribute, u"Upgrade: i2d_X509_ATTRIBUTE() failed.");
            }
            attributes.Add(der);
            ++obtained;
        }
    } catch (...) {
        // Signers stamped before the failure keep their stamps.
        if (obtained > 0) {
            try {
                AppendUnsignedAttributes(attributes);
            } catch (const CryptException& e) {
                m_pLogger->ErrorF(u"Upgrade: the stamps obtained could not be added (%d).",
                                  e.GetErrorNumber());
            }
        }
        throw;
    }
    AppendUnsignedAttributes(attributes);
    for (size_t i = 0; i < m_pvSigners->GetSize(); ++i)
        UpdateSignerCms(m_pvSigners->GetAt(i));
}

void SignedCms::UpdateSignerCms(const SignerInfo& signer)
{
    if (!m_pvSigners || m_pvSigners->GetSize() == 0)
        Fail(m_pLogger, CryptException::kErrInternal, u"UpdateSignerCms: m_pvSigners is null",
             u"SignedCms - m_pvSigners=NULL");
    for (size_t i = 0; i < m_pvSigners->GetSize(); ++i) {
        SignerInfo& entry = m_pvSigners->GetAt(i);
        if (entry.m_pOwner == signer.m_pOwner && entry.m_pSigner == signer.m_pSigner) {
            if (&entry != &signer)
                entry = signer;
            return;
        }
    }
    Fail(m_pLogger, CryptException::kErrBadParameter, u"UpdateSignerCms: signer not found",
         u"SignedCms - signer not found");
}

// ---- SignedCms::SignerInfo ------------------------------------------------

void SignedCms::SignerInfo::Upgrade(cptCmsType type, const MirvanLib::TspClient* client)
{
    m_pLogger->InfoF(u"Upgrade(Signer:%ls Type:%ld)", m_certificate.GetSubjectStringX500(0).c_str(),
                     static_cast<long>(type));
    if (type <= cptCmsNone) {
        m_pLogger->Debug(u"Upgrade: Invalid requested level.");
        return;
    }
    if (type == cptCmsTimeStamped)
        AddTimeStamp(const_cast<MirvanLib::TspClient*>(client));
    const_cast<SignedCms*>(m_pOwner)->UpdateSignerCms(*this);
}

void SignedCms::SignerInfo::AddTimeStamp(MirvanLib::TspClient* client)
{
    CryptHash::cptHashAlgorithm algorithm = ChooseHash(m_pLogger, client, m_nHashAlgorithm);
    Bytes hash = ComputeSignatureHash(m_pSigner, algorithm);
    AddUnsignedAttribute(Stamp(client, hash));
}

void SignedCms::SignerInfo::AddUnsignedAttribute(const X509Attribute& attr)
{
    auto* owner = const_cast<SignedCms*>(m_pOwner);
    tarnstd::TarnVector<SignerInfo>* list = owner ? owner->m_pvSigners : nullptr;
    size_t index = 0;
    while (list && index < list->GetSize() && list->GetAt(index).m_pSigner != m_pSigner)
        ++index;
    if (!list || index >= list->GetSize())
        Fail(m_pLogger, kErrAddAttribute,
             u"AddUnsignedAttribute: CMS_unsigned_add1_attr() failed.");
    Bytes der;
    try {
        der = attr.Encode();
    } catch (const CryptException&) {
        Fail(m_pLogger, kErrAddAttribute, u"AddUnsignedAttribute: i2d_X509_ATTRIBUTE() failed.");
    }
    tarnstd::TarnVector<Bytes> attributes;
    for (size_t i = 0; i < list->GetSize(); ++i)
        attributes.Add(i == index ? der : Bytes());
    owner->AppendUnsignedAttributes(attributes);
    // The entry took the decoded result (its time stamps parsed again); a
    // copy of it takes the same.
    SignerInfo& entry = owner->m_pvSigners->GetAt(index);
    if (&entry != this)
        *this = entry;
}

}  // namespace VelcorLib
