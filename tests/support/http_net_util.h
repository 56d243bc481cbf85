#pragma once
// Running one exchange of the raw-socket client against the shared peers
// and reading its reply.
#include <string>

#include <openssl/evp.h>

#include "http_test_util.h"
#include "support/tarn_http.h"

struct Reply
{
    int rc = -99;
    std::string out;

    // Status code of the reply (TARN_HTTP_GetCode), -1 without one.
    int Status() const
    {
        TARN_Param in = MemIn(out);
        return TARN_HTTP_GetCode(&in);
    }
    // The body after the header block; "<no header end>" when it has none.
    std::string Body() const
    {
        TARN_Param in = MemIn(out);
        MemOut body;
        if (TARN_HTTP_SplitData(&in, nullptr, body.get()) != 0)
            return "<no header end>";
        return body.Text();
    }
};

struct Call
{
    TARN_HTTP_Request http{};
    const std::string* body = nullptr;
    TARN_HTTP_Progress progress = nullptr;
    void* userData = nullptr;
    TARN_Param* peerCertificate = nullptr;
};

inline Reply Exchange(const Call& call, bool https)
{
    Reply reply;
    MemOut out;
    TARN_Param in{};
    if (call.body)
        in = MemIn(*call.body);
    reply.rc = https
                   ? TARN_HTTPS_Connect(out.get(), call.peerCertificate, call.body ? &in : nullptr,
                                        &call.http, call.progress, call.userData)
                   : TARN_HTTP_Connect(out.get(), call.body ? &in : nullptr, &call.http,
                                       call.progress, call.userData);
    reply.out = out.Text();
    return reply;
}

// Lower-case hex SHA-256, as the peers log credentials.
inline std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}
