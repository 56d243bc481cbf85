/*
 * Tries to parse the value as one of two OCSP forms and, if that fails, as the other. A full
 * response is returned byte for byte, whereas a basic one is wrapped and encoded anew.
 */
#include "ocsp_response_der.h"

#include <openssl/err.h>
#include <openssl/ocsp.h>

#include "support/narrow.h"
#include "support/ossl_ptr.h"

namespace VelcorLib {

namespace {

using OcspRespPtr = OsslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasicPtr = OsslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;

}  // namespace

std::vector<unsigned char> OcspResponseDer(const unsigned char* value, size_t length,
                                           bool basicFirst)
{
    std::vector<unsigned char> out;
    if (!value || length == 0)
        return out;
    auto asResponse = [&]() {
        const unsigned char* p = value;
        OcspRespPtr resp(d2i_OCSP_RESPONSE(nullptr, &p, ToLong(length)));
        // Parsing may succeed on a prefix, so p must also have reached the end.
        if (!resp || p != value + length)
            return false;
        out.assign(value, value + length);
        return true;
    };
    auto asBasic = [&]() {
        const unsigned char* p = value;
        OcspBasicPtr basic(d2i_OCSP_BASICRESP(nullptr, &p, ToLong(length)));
        if (!basic || p != value + length)
            return false;
        // The basic response is encoded into the new one, so both pointers still own and free
        // their own object.
        OcspRespPtr resp(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
        unsigned char* der = nullptr;
        int n = resp ? i2d_OCSP_RESPONSE(resp.get(), &der) : -1;
        if (n <= 0)
            return false;
        out.assign(der, der + n);
        OPENSSL_free(der);
        return true;
    };
    // The second form runs only if the first failed, whose queued errors are then dropped.
    bool ok = basicFirst ? (asBasic() || asResponse()) : (asResponse() || asBasic());
    ERR_clear_error();
    if (!ok)
        out.clear();
    return out;
}

}  // namespace VelcorLib
