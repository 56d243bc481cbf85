#pragma once
// GeneralizedTime fields of OCSP responses as seconds since 1970 UTC.
// Internal; never installed.
#include <cstdint>
#include <string>

#include <openssl/asn1.h>

#include "support/tarn_util.h"

namespace DostelLib {

// RFC 6960 times are GeneralizedTime in "YYYYMMDDHHMMSSZ" form (RFC 5280
// section 4.1.2.5.2). False for a null time, another form or a time before
// 1970, which no OCSP response carries; `seconds` is then unchanged.
inline bool OcspTimeSeconds(const ASN1_GENERALIZEDTIME* time, int64_t& seconds)
{
    if (!time)
        return false;
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                           static_cast<size_t>(ASN1_STRING_length(time)));
    const int64_t value = TARN_ASN1Time2Time(text.c_str());
    if (value < 0)
        return false;
    seconds = value;
    return true;
}

}  // namespace DostelLib
