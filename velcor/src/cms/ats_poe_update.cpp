// The proof-of-existence update a verified archive time stamp makes.
#include <velcor/ATSHashIndexAttributeBase.h>
#include <velcor/CryptException.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/ValidationDataStore.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>

#include <dostel/OcspException.h>
#include <dostel/OcspResponse.h>
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ats_hash_index.h"
#include "decode_scope.h"
#include "esi_read.h"
#include "ocsp_response_der.h"

namespace VelcorLib {
namespace ats {

namespace {

constexpr char kOidOcspResponse[] = "1.3.6.1.5.5.7.16.2";  // id-ri-ocsp-response
constexpr char kOidOcspBasic[] = "1.3.6.1.5.5.7.48.1.1";   // id-pkix-ocsp-basic

bool Listed(const std::vector<Digest>& index, const Digest& hash)
{
    for (const Digest& entry : index) {
        if (entry == hash)
            return true;
    }
    return false;
}

// The value as the OCSPResponse the signature's parse makes of it: a
// BasicOCSPResponse (either label) is wrapped into a successful response,
// so the store sees the same item whichever form was carried.
// Each archive time stamp lists the same values again: within one
// verification each is read once.
void AddOcsp(const unsigned char* value, size_t length, bool basicFirst, int64_t poe,
             ValidationDataStore& store)
{
    std::string key(1, basicFirst ? 'b' : 'r');
    key.append(reinterpret_cast<const char*>(value), length);
    if (const DostelLib::OcspResponse* read = DecodeScope::FindResponse(key)) {
        store.AddOcsp(read, poe);
        return;
    }
    const std::vector<unsigned char> resp = OcspResponseDer(value, length, basicFirst);
    if (resp.empty())
        return;
    try {
        std::unique_ptr<DostelLib::OcspResponse> response(new DostelLib::OcspResponse());
        response->Decode(resp.data(), static_cast<unsigned long>(resp.size()));
        store.AddOcsp(response.get(), poe);
        DecodeScope::KeepResponse(std::move(key), std::move(response));
    } catch (const DostelLib::OcspException&) {
        // unreadable for the OCSP library: proves nothing (see the header)
    }
}

void AddTimeStamp(const unsigned char* value, size_t length, bool archive, int64_t poe,
                  ValidationDataStore& store)
{
    if (length > UINT_MAX)
        return;
    try {
        const MirvanLib::TspTimeStamp* lent = LentTokens::Find(value, length);
        MirvanLib::TspTimeStamp token;
        if (!lent)
            token.Decode(value, static_cast<unsigned int>(length));
        const MirvanLib::TspTimeStamp* given = lent ? lent : &token;
        if (archive)
            store.AddArchiveTimeStamp(given, poe);
        else
            store.AddSignatureTimeStamp(given, poe);
    } catch (const MirvanLib::TspException&) {
        // unreadable for the time-stamp library: proves nothing
    }
}

thread_local const LentTokens* t_lentTokens = nullptr;

const MirvanLib::TspTimeStamp* FindIn(const tarnstd::TarnVector<TimeStampAttribute>& stamps,
                                      const unsigned char* der, size_t length)
{
    for (size_t i = 0; i < stamps.GetSize(); ++i) {
        const MirvanLib::TspTimeStamp& token = stamps[i].GetTimeStamp();
        MirvanLib::TspArray<unsigned char> bytes;
        try {
            bytes = token.Encode(0);  // the token's bytes as decoded
        } catch (const MirvanLib::TspException&) {
            continue;  // no token
        }
        if (bytes.GetSize() == length && std::memcmp(bytes.GetData(), der, length) == 0)
            return &token;
    }
    return nullptr;
}

}  // namespace

LentTokens::LentTokens(const tarnstd::TarnVector<TimeStampAttribute>& signature,
                       const tarnstd::TarnVector<TimeStampAttribute>& archive)
    : m_signature(signature), m_archive(archive), m_pPrevious(t_lentTokens)
{
    t_lentTokens = this;
}

LentTokens::~LentTokens()
{
    t_lentTokens = m_pPrevious;
}

const MirvanLib::TspTimeStamp* LentTokens::Find(const unsigned char* der, size_t length)
{
    const LentTokens* lent = t_lentTokens;
    if (!lent || !der || length == 0)
        return nullptr;
    const MirvanLib::TspTimeStamp* found = FindIn(lent->m_signature, der, length);
    return found ? found : FindIn(lent->m_archive, der, length);
}

void UpdatePoe(const ATSHashIndexAttributeBase& index, int version, const unsigned char* der,
               const CmsDerView& view, const CmsSignerView& signer, int64_t poe,
               ValidationDataStore& store)
{
    const EVP_MD* md = IndexDigest(index);
    const std::vector<Digest> certificates = EntriesOf(index.GetCertificatesHashIndex());
    for (const CmsTlv& choice : view.certificates) {
        if (certificates.empty())
            break;
        if (choice.identifier != 0x30 ||
            !Listed(certificates, HashBytes(md, der + choice.offset, choice.length)))
            continue;
        try {
            X509Certificate cert(der + choice.offset, static_cast<long>(choice.length));
            store.AddCertificate(&cert, poe);
        } catch (const CryptException&) {
            // unreadable for OpenSSL: proves nothing
        }
    }
    const std::vector<Digest> crls = EntriesOf(index.GetCrlsHashIndex());
    for (const CmsRevocationChoiceView& choice : view.crls) {
        if (crls.empty())
            break;
        const CmsTlv& e = choice.element;
        if (!Listed(crls, HashBytes(md, der + e.offset, e.length)))
            continue;
        if (e.identifier == 0x30) {
            try {
                X509Crl crl(der + e.offset, static_cast<long>(e.length));
                store.AddCrl(&crl, poe);
            } catch (const CryptException&) {
                // unreadable for OpenSSL: proves nothing
            }
        } else if (OidIs(der, choice.format, kOidOcspResponse) ||
                   OidIs(der, choice.format, kOidOcspBasic)) {
            AddOcsp(der + choice.value.offset, choice.value.length,
                    OidIs(der, choice.format, kOidOcspBasic), poe, store);
        }
    }
    UpdatePoeUnsignedAttrs(index, version, der, signer, poe, store);
}

void UpdatePoeUnsignedAttrs(const ATSHashIndexAttributeBase& index, int version,
                            const unsigned char* der, const CmsSignerView& signer, int64_t poe,
                            ValidationDataStore& store)
{
    const std::vector<Digest> entries = EntriesOf(index.GetUnsignedAttrValuesHashIndex());
    if (entries.empty())
        return;
    const EVP_MD* md = IndexDigest(index);
    for (const CmsAttributeView& attr : signer.unsignedList) {
        const bool archive = OidIs(der, attr.type, kOidArchiveTimeStampV3);
        if (!archive && !OidIs(der, attr.type, kOidSignatureTimeStamp))
            continue;
        const bool wholeListed =
            version != 3 &&
            Listed(entries, HashBytes(md, der + attr.element.offset, attr.element.length));
        for (const CmsTlv& value : attr.values) {
            bool listed = wholeListed;
            if (version == 3) {
                std::vector<unsigned char> input(der + attr.type.offset,
                                                 der + attr.type.offset + attr.type.length);
                input.insert(input.end(), der + value.offset, der + value.offset + value.length);
                listed = Listed(entries, HashBytes(md, input.data(), input.size()));
            }
            if (listed)
                AddTimeStamp(der + value.offset, value.length, archive, poe, store);
        }
    }
}

}  // namespace ats
}  // namespace VelcorLib
