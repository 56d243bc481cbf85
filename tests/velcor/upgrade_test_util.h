#pragma once
// Helpers of the signature time-stamp tests: a time-stamp client aimed at
// the shared peers' TSA, the openssl tool as signer and oracle, and the
// held bytes read through the support layer's view.
#include <brasko/TarnArray.h>
#include <mirvan/CurlHttpClient.h>
#include <mirvan/TspClient.h>
#include <mirvan/TspException.h>
#include <velcor/CryptException.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "common/printers.h"
#include "common/tools.h"
#include "peers/Peers.h"
#include "support/cms_certificate_set.h"

namespace upgradetest {

using Bytes = tarnstd::TarnArray<unsigned char>;

inline const tarntest::Peers& P()
{
    return tarntest::Peers::ForThisRun();
}

inline Bytes ToBytes(const std::string& s)
{
    return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

inline std::string ToString(const Bytes& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

// A client of the host's kind: curl transport, the front's TSA route
// `path`, hash algorithm left as given.
struct Tsa
{
    MirvanLib::CurlHttpClient http;
    MirvanLib::TspClient client;

    explicit Tsa(const std::string& path = "/tsa/tsa_default")
    {
        http.SetTimeout(30);
        client.SetHttpClient(&http);
        client.SetTsaAddress(
            MirvanLib::StlStringW(tarntest::ToUtf16(P().Url("front.http", path)).c_str()));
    }
};

// The error number a call throws (CryptException or TspException); 0 when
// it returns.
inline int CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const VelcorLib::CryptException& e) {
        return e.GetErrorNumber();
    } catch (const MirvanLib::TspException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

// Exit status of a shell command; its output goes to the test's log
// when the command fails.
inline int StatusOf(const std::string& command)
{
    const std::string log = tarntest::WriteTempFile("tool.log", "");
    int rc = std::system((command + " >" + log + " 2>&1").c_str());
    int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    if (status != 0)
        std::cerr << command << "\n" << tarntest::ReadFile(log);
    return status;
}

inline std::string Hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0xF];
    }
    return out;
}

inline std::string DigestHex(const EVP_MD* md, const Bytes& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(1, EVP_Digest(data.GetData(), data.GetSize(), out, &n, md, nullptr));
    return Hex(out, n);
}

inline CmsDerView ViewOf(const std::string& der)
{
    CmsDerView view;
    EXPECT_TRUE(
        ReadCmsDerView(reinterpret_cast<const unsigned char*>(der.data()), der.size(), view));
    return view;
}

// The DER of every signature time-stamp token of signer `index`, in
// stored order (the attribute's first value).
inline std::vector<std::string> TokensOf(const std::string& der, size_t index)
{
    // id-aa-signatureTimeStampToken 1.2.840.113549.1.9.16.2.14
    static const std::string kOid("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0E", 13);
    std::vector<std::string> tokens;
    CmsDerView view = ViewOf(der);
    if (index >= view.signers.size())
        return tokens;
    for (const CmsAttributeView& a : view.signers[index].unsignedList) {
        if (der.compare(a.type.offset, a.type.length, kOid) == 0 && !a.values.empty())
            tokens.push_back(der.substr(a.values[0].offset, a.values[0].length));
    }
    return tokens;
}

// `der` without the last unsigned attribute of signer `index`.
inline std::string WithoutLastUnsigned(const std::string& der, size_t index)
{
    CmsDerView view = ViewOf(der);
    if (index >= view.signers.size() || view.signers[index].unsignedList.empty())
        return std::string();
    const CmsSignerView& s = view.signers[index];
    const CmsTlv& last = s.unsignedList.back().element;
    std::vector<unsigned char> out;
    if (!SpliceCms(reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                   s.unsignedAttrs.offset, last.offset, last.length, nullptr, 0, out))
        return std::string();
    return std::string(out.begin(), out.end());
}

// The exit status of `openssl ts -verify` for `token` over the imprint
// `digestHex`, against the peers' root.
inline int TokenVerdict(const std::string& token, const std::string& digestHex)
{
    const std::string file = tarntest::WriteTempFile("token.der", token);
    return StatusOf("openssl ts -verify -digest " + digestHex + " -in " + file +
                    " -token_in -CAfile " + P().Pki().Path("root.cert.pem") + " -untrusted " +
                    P().Pki().Path("tsa.chain.pem"));
}

}  // namespace upgradetest
