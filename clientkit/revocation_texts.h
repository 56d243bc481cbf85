#pragma once
// The descriptions of the numbers 101-138 that the OCSP and CRL libraries
// share word for word (dostel's OcspException, pellam's CrlException); each
// library adds its own numbers above 138.
#include <cstddef>

namespace clientkit {

// The description of `code`, or null outside 101-138.
inline const char16_t* RevocationErrorText(int code)
{
    static const char16_t* const kTexts[] = {
        u"An internal error.",                                   // 101
        u"Bad parameter value.",                                 // 102
        u"Out of bounds.",                                       // 103
        u"Out of memory.",                                       // 104
        u"Error while communicating with the server.",           // 105
        u"The server authentication certificate is not set.",    // 106
        u"No response was present.",                             // 107
        u"Nonce is not correct.",                                // 108
        u"Algorithm not supported.",                             // 109
        u"ASN.1 encoding error.",                                // 110
        u"ASN.1 decoding error.",                                // 111
        u"Unable to read private key.",                          // 112
        u"Response size mismatch.",                              // 113
        u"Unexpected response from server.",                     // 114
        u"Invalid response status.",                             // 115
        u"Invalid response.",                                    // 116
        u"Invalid signature.",                                   // 117
        u"Response verification error.",                         // 118
        u"Initialization error.",                                // 119
        u"HTTP(s) Service Unavailable - http status code 503.",  // 120
        u"HTTP(s) Unauthorized - http status code 401.",         // 121
        u"HTTP(s) unexpected status code.",                      // 122
        u"Communication timeout expired.",                       // 123
        u"Base64 encoding error.",                               // 124
        u"Base64 decoding error.",                               // 125
        u"PKCS12 decoding error.",                               // 126
        u"Password contains invalid characters",                 // 127
        u"Incorrect password.",                                  // 128
        u"PKCS12 parsing error.",                                // 129
        u"Hash generation error.",                               // 130
        u"Certificate or one of the certificates in the certificate chain is not time "
        u"valid.",  // 131
        u"Certificate or one of the certificates in the certificate chain does not "
        u"have a valid signature.",            // 132
        u"User action aborted.",               // 133
        u"Failed to create request.",          // 134
        u"Error while adding request nonce.",  // 135
        u"Issuer certificate not found.",      // 136
        u"Unable to parse response.",          // 137
        u"Response is not time valid.",        // 138
    };
    constexpr int kFirst = 101;
    constexpr int kCount = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
    static_assert(kCount == 38, "numbers 101-138");
    if (code < kFirst || code >= kFirst + kCount)
        return nullptr;
    return kTexts[code - kFirst];
}

}  // namespace clientkit
