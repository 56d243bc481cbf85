#pragma once
// The OCSP value of a RevocationInfoChoice as an OCSPResponse. Internal.
#include <cstddef>
#include <vector>

namespace VelcorLib {

// An OCSPResponse as DER, or a BasicOCSPResponse wrapped into a successful
// one; empty when the value is neither. Real files label either form with
// either OID (Signature-CBp-LT-2.p7m carries OCSPResponses under the
// basic-response OID, cades-invalid-ocsp-responses-encoding.p7s basic
// responses under the response OID), so the label only decides which form
// is tried first. The OpenSSL error queue is left empty.
std::vector<unsigned char> OcspResponseDer(const unsigned char* value, size_t length,
                                           bool basicFirst);

}  // namespace VelcorLib
