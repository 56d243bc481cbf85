#pragma once
// The check of one time-stamp token of a signature under verification,
// over proof-of-existence data, without the copy of the whole store that
// VerifierTimeStamp::Verify makes. Internal to libvelcor; never installed.
#include <brasko/TarnArray.h>

namespace MirvanLib {
class TspTimeStamp;
}

namespace VelcorLib {

class ValidationDataStore;
class VerifierCades;
class X509Chain;

// As VerifierTimeStamp(&token).Verify(data, verifier, store, chain), with
// the same codes, log lines and chain output. That form checks over a copy
// of `store` so that the caller's store stays as it was; the token's check
// reads only the certificates, CRLs and OCSP responses of a store (with
// their times), so this one copies only those, leaving out the time-stamp
// tokens and hashes a signature's store gathers, whose copies grow with
// every archive time stamp. `store` (may be null) is not changed.
void VerifyTokenOverStoreItems(const MirvanLib::TspTimeStamp& token,
                               const tarnstd::TarnArray<unsigned char>& data,
                               const VerifierCades& verifier, const ValidationDataStore* store,
                               X509Chain** chain);

}  // namespace VelcorLib
