// One archive-time-stamp-v3 up to the token's own verification.
#include "archive_time_stamp.h"

#include <velcor/ATSHashIndexAttribute.h>
#include <velcor/ATSHashIndexV2Attribute.h>
#include <velcor/ATSHashIndexV3Attribute.h>
#include <velcor/CryptException.h>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include "esi_read.h"
#include "support/ossl_ptr.h"

namespace VelcorLib {
namespace ats {

using esi::Fail;

namespace {

// Checks one archive time stamp token against the signature it covers and prepares the data its
// imprint has to match. PrepareArchiveTimeStamp drives the steps: it parses the token, requires
// one signer, finds and decodes that signer's index, reads the imprint, compares the index with
// the signature and builds the imprint input. Results go into the caller's ArchiveStampCheck as
// they are reached, so after an exception it still holds those of the finished steps. Hashing the
// input and comparing it with tokenImprint is left to the caller. ArchiveTimeStampsV3 separately
// collects the attribute values.
enum : int
{
    kErrInvalidMessage = 114,
    kErrSignerNotFound = 139,
    kErrIndexAlgorithm = 162,
};

using AttrPtr = OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using TstInfoPtr = OsslPtr<TS_TST_INFO, TS_TST_INFO_free>;

}  // namespace

// Decodes the attribute again from its offset, so `found` must come from the same `tokenDer`. A
// version other than 1 or 2 is taken as 3.
std::unique_ptr<ATSHashIndexAttributeBase> MakeIndexObject(const unsigned char* tokenDer,
                                                           const TokenIndex& found)
{
    const unsigned char* p = tokenDer + found.attribute->element.offset;
    AttrPtr attr(
        d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(found.attribute->element.length)));
    if (!attr)
        Fail(CryptException::kErrAsn1Decoding);
    if (found.version == 1)
        return std::make_unique<ATSHashIndexAttribute>(attr.get());
    if (found.version == 2)
        return std::make_unique<ATSHashIndexV2Attribute>(attr.get());
    return std::make_unique<ATSHashIndexV3Attribute>(attr.get());
}

// RFC 3161 §2.4.2: TSTInfo.messageImprint ::= SEQUENCE {
//    hashAlgorithm AlgorithmIdentifier, hashedMessage OCTET STRING }
void ReadTokenImprint(const CmsDerView& tokenView, CryptHash::cptHashAlgorithm& algorithm,
                      Digest& hashed)
{
    if (!tokenView.hasContent || tokenView.eContent.empty())
        Fail(kErrInvalidMessage);
    const unsigned char* p = tokenView.eContent.data();
    TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &p, static_cast<long>(tokenView.eContent.size())));
    // The decoder moves p past what it read, so p short of the end means trailing bytes: a
    // 120-byte TSTInfo in 121 bytes of content gives 114.
    if (!info || p != tokenView.eContent.data() + tokenView.eContent.size())
        Fail(kErrInvalidMessage);
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const X509_ALGOR* alg = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
    const ASN1_OCTET_STRING* message = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
    if (!alg || !message)
        Fail(kErrInvalidMessage);
    const int nid = OBJ_obj2nid(alg->algorithm);
    if (nid == NID_undef)
        Fail(CryptException::kErrAlgorithmNotSupported);
    algorithm = CryptHash::GetHashAlgorithmByNID(nid);
    // Copied out, because the imprint is freed together with `info` on return.
    const unsigned char* bytes = ASN1_STRING_get0_data(message);
    hashed.assign(bytes, bytes + ASN1_STRING_length(message));
}

// The result holds positions within `der`, not copies of the tokens; it is empty when the signer
// has no such attribute.
std::vector<CmsTlv> ArchiveTimeStampsV3(const unsigned char* der, const CmsSignerView& signer)
{
    std::vector<CmsTlv> out;
    for (const CmsAttributeView& attr : signer.unsignedList) {
        if (OidIs(der, attr.type, kOidArchiveTimeStampV3))
            out.insert(out.end(), attr.values.begin(), attr.values.end());
    }
    return out;
}

void PrepareArchiveTimeStamp(const unsigned char* der, const CmsDerView& view,
                             const CmsSignerView& signer, const unsigned char* token,
                             size_t tokenLength, const DetachedContent& detached,
                             ArchiveStampCheck& out)
{
    CmsDerView tokenView;
    if (!token || !ReadCmsDerView(token, tokenLength, tokenView))
        Fail(kErrInvalidMessage);
    if (tokenView.signers.empty()) {
        // Set before Fail, which throws; the caller reads the line from `out` afterwards.
        out.failedLine = u"VerifyArchiveTimeStamp: pTsaSigners is empty";
        Fail(kErrSignerNotFound, u"pTsaSigners->IsEmpty()");
    }
    if (tokenView.signers.size() > 1) {
        out.failedLine = u"VerifyArchiveTimeStamp: Multiple TSA signers found.";
        Fail(kErrInvalidMessage, u"pTsaSigners->GetSize() > 1");
    }
    const CmsSignerView& tsaSigner = tokenView.signers[0];

    // found.attribute points into the signer's list inside tokenView, so tokenView must live as
    // long as `found` is used.
    const TokenIndex found = FindTokenIndex(token, tsaSigner);
    out.index = MakeIndexObject(token, found);
    ReadTokenImprint(tokenView, out.algorithm, out.tokenImprint);
    // MatchIndex only counts, while CheckIndex below throws. With three certificate entries of
    // which two are found, `match` already says 3 and 2 when 159 is raised.
    out.match = MatchIndex(*out.index, found.version, der, view, signer);
    // A version-1 index without an algorithm therefore needs a SHA-256 imprint.
    if (out.index->GetHashAlgorithm() != out.algorithm) {
        out.failedLine =
            u"VerifyArchiveTimeStamp: atsHashIndexAttr.GetHashAlgorithm() != atsHashAlg";
        Fail(kErrIndexAlgorithm);
    }
    CheckIndex(*out.index, found.version, der, view, signer);

    const CmsTlv& indexValue =
        found.attribute->values.empty() ? CmsTlv() : found.attribute->values[0];
    if (!indexValue.present || indexValue.identifier != 0x30)
        Fail(CryptException::kErrAsn1Decoding, u"VerifyArchiveTimeStamp - strSeq == NULL");
    // The index goes in as the token's own bytes, not encoded again from out.index, since another
    // encoding would change the hash. The digest and the algorithm both come from the imprint and
    // must stay a pair.
    out.imprintInput =
        BuildImprintInput(der, view, signer, CryptHash::GetHashEVP(out.algorithm), out.algorithm,
                          detached, token + indexValue.offset, indexValue.length, &out.failedLine);
}

}  // namespace ats
}  // namespace VelcorLib
