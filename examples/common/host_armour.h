#pragma once
// CRLs and signatures in PEM or DER. The libraries read them as DER (or
// BER); a PEM file's armour is taken off here and its Base64 decoded by
// the library's own decoder, which skips the line breaks.
#include <brasko/TarnArray.h>
#include <velcor/CryptUtils.h>

#include <initializer_list>
#include <string>

#include "common/host_cli.h"
#include "common/host_inputs.h"
#include "common/host_io.h"

namespace example {

// The DER of the file at `path`: the body of its first PEM block of one of
// the `labels` ("X509 CRL"; "CMS", "PKCS7"), else its bytes as they are
// (DER, or anything else, which the library then refuses with its own
// number: a PEM certificate given as a signature is error 114, like any
// other input that is no signature). Throws HostFailure when the file cannot be
// read or the block has no end line; the library's CryptException 111 for
// Base64 that does not decode.
inline tarnstd::TarnArray<unsigned char> ReadDerOrPem(const std::string& path,
                                                      std::initializer_list<const char*> labels)
{
    tarnstd::TarnArray<unsigned char> bytes;
    std::string why;
    if (!ReadInto(path, bytes, why))
        throw HostFailure{why};
    if (IsDerSequence(bytes.GetData(), bytes.GetSize()))
        return bytes;
    const std::string text(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
    size_t begin = std::string::npos;
    std::string label;
    for (const char* l : labels) {
        const size_t at = text.find(std::string("-----BEGIN ") + l + "-----");
        if (at < begin) {
            begin = at;
            label = l;
        }
    }
    if (begin == std::string::npos)
        return bytes;
    const size_t body = begin + label.size() + 16;  // "-----BEGIN " and "-----"
    const size_t end = text.find("-----END " + label + "-----", body);
    if (end == std::string::npos)
        throw HostFailure{"its -----BEGIN " + label + "----- block has no end line"};
    tarnstd::TarnArray<unsigned char> der;
    VelcorLib::CryptUtils::Base64Decode(text.substr(body, end - body).c_str(), der);
    return der;
}

}  // namespace example
