#pragma once
// One archive-time-stamp-v3 of a signer, checked as far as it goes without
// trust or a clock: the TSA signer's ats-hash-index against the signature
// as carried, and the message-imprint input the token must cover. The
// token's own verification (its signature, its TSA certificate, its time)
// and the proof-of-existence update come after, from the caller. Internal
// to libvelcor.
#include <velcor/ATSHashIndexAttributeBase.h>
#include <velcor/CryptHash.h>

#include <memory>
#include <vector>

#include "ats_hash_index.h"

namespace VelcorLib {
namespace ats {

struct ArchiveStampCheck
{
    std::unique_ptr<ATSHashIndexAttributeBase> index;                // the TSA signer's index
    IndexMatch match;                                                // entries found
    CryptHash::cptHashAlgorithm algorithm = CryptHash::cptHashNone;  // the token's imprint
    Digest tokenImprint;                                             // the token's hashedMessage
    std::vector<unsigned char> imprintInput;  // what the imprint must be the hash of
    // The error line of the step that failed, for the caller's log; null
    // for a failure that has none of its own.
    const char16_t* failedLine = nullptr;
};

// The value elements of the signer's archive-time-stamp-v3 attributes, in
// attribute order (an attribute with several values gives each).
std::vector<CmsTlv> ArchiveTimeStampsV3(const unsigned char* der, const CmsSignerView& signer);

// The index attribute `found` of a token as its class (109, 113 from the
// classes' Decode).
std::unique_ptr<ATSHashIndexAttributeBase> MakeIndexObject(const unsigned char* tokenDer,
                                                           const TokenIndex& found);
// The token's messageImprint: its algorithm and hashedMessage; 114 when
// the token carries no TSTInfo, 113 for an algorithm outside SHA-1/SHA-2.
void ReadTokenImprint(const CmsDerView& tokenView, CryptHash::cptHashAlgorithm& algorithm,
                      Digest& hashed);

// The archive time stamp `token` (a ContentInfo, BER allowed) of `signer`,
// in the order EN 319 122-1 gives: exactly one TSA signer (none 139, more
// 114), its index (156, 157; 109 and 113 from the index classes), the
// index algorithm equal to the imprint's (162), every index entry found
// (159, 160, 161), then the imprint input (121 when a detached content's
// hash cannot be computed). 114 for a token that is no SignedData over a
// TSTInfo. `out.match` is filled as soon as the index is read, also when
// a later step throws.
void PrepareArchiveTimeStamp(const unsigned char* der, const CmsDerView& view,
                             const CmsSignerView& signer, const unsigned char* token,
                             size_t tokenLength, const DetachedContent& detached,
                             ArchiveStampCheck& out);

}  // namespace ats
}  // namespace VelcorLib
