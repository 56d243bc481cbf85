#pragma once
// Owning handles for OpenSSL's OCSP objects and the BasicOCSPResponse read
// out of an OCSPResponse's DER. Internal; never installed.
#include <cstddef>

#include <openssl/err.h>
#include <openssl/ocsp.h>

#include "support/narrow.h"
#include "support/ossl_ptr.h"

namespace DostelLib {

using OcspResponsePtr = OsslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasicRespPtr = OsslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspRequestPtr = OsslPtr<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspCertIdPtr = OsslPtr<OCSP_CERTID, OCSP_CERTID_free>;

// The OCSPResponse of exactly `size` bytes; null when they are none or bytes
// follow it (d2i stops at the end of the structure: trailing bytes would
// make two encodings of one response differ in Equals and the hash).
inline OcspResponsePtr DecodeOcspResponse(const unsigned char* der, size_t size)
{
    const long length = ToLong(size);
    if (!der || length <= 0)
        return OcspResponsePtr();
    const unsigned char* p = der;
    OcspResponsePtr response(d2i_OCSP_RESPONSE(nullptr, &p, length));
    if (response && p != der + size)
        response.reset();
    return response;
}

// The BasicOCSPResponse inside an OCSPResponse's DER; null when the bytes
// are no response or it carries none (an unsuccessful status).
inline OcspBasicRespPtr DecodeBasicResponse(const unsigned char* der, size_t size)
{
    OcspResponsePtr response = DecodeOcspResponse(der, size);
    return OcspBasicRespPtr(response ? OCSP_response_get1_basic(response.get()) : nullptr);
}

}  // namespace DostelLib
