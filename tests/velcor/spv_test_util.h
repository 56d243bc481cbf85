#pragma once
// Helpers of the signature-policy verifier's tests: the documents of
// tests/pki/spv_policies.py, signatures made by `openssl cms -sign -cades`
// over the test PKI, and chains built over it.
#include <velcor/SignaturePolicy.h>
#include <velcor/SignedCms.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509MemoryStore.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <unistd.h>

#include "common/tools.h"
#include "pki/TestPki.h"
#include "velcor_start.h"

namespace spvtest {

inline const tarntest::TestPki& Pki()
{
    return tarntest::TestPki::ForThisRun();
}

inline tarnstd::TarnArray<unsigned char> Bytes(const std::string& s)
{
    return tarnstd::TarnArray<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                             s.size());
}

// The folder of this process's documents, made once.
inline const std::string& DocumentDir()
{
    static const std::string dir = [] {
        tarntest::StartVelcorForTests();
        std::string out = std::string(TARN_SPV_DOC_DIR) + "/" + std::to_string(getpid());
        tarntest::RunTool(std::string(TARN_PYTHON) + " '" + TARN_SPV_GENERATOR + "' '" + out +
                          "' '" + Pki().Path("root.cert.der") + "' '" +
                          Pki().Path("other.cert.der") + "'");
        return out;
    }();
    return dir;
}

// A document by name; the trace names its `openssl asn1parse` dump.
inline std::unique_ptr<VelcorLib::SignaturePolicy> Document(const std::string& name)
{
    const std::string path = DocumentDir() + "/" + name;
    SCOPED_TRACE("document " + path + ".der, dump " + path + ".txt");
    return std::unique_ptr<VelcorLib::SignaturePolicy>(
        new VelcorLib::SignaturePolicy(Bytes(tarntest::ReadFile(path + ".der"))));
}

inline VelcorLib::X509Certificate Cert(const std::string& role)
{
    return VelcorLib::X509Certificate(Pki().Text(role + ".cert.pem").c_str());
}

// `openssl cms -sign -cades` by `role` over a fixed text, with `options`
// added (-nodetach, -md sha1, -certfile FILE, -nocerts ...).
inline std::string OpenSslSign(const std::string& role, const std::string& options)
{
    tarntest::StartVelcorForTests();
    const std::string data = tarntest::WriteTempFile("spv-data.txt", "policy verifier content\n");
    const std::string out = tarntest::WriteTempFile("spv-sig.der", "");
    tarntest::RunTool("openssl cms -sign -cades -binary -outform DER -in '" + data + "' -signer '" +
                      Pki().Path(role + ".cert.pem") + "' -inkey '" +
                      Pki().Path(role + ".key.pem") + "' -out '" + out + "' " + options);
    return tarntest::ReadFile(out);
}

inline std::unique_ptr<VelcorLib::SignedCms> Decoded(const std::string& der)
{
    std::unique_ptr<VelcorLib::SignedCms> cms(new VelcorLib::SignedCms());
    cms->Decode(Bytes(der));
    return cms;
}

// A chain over the test PKI: the root trusted, every intermediate offered,
// no revocation.
struct ChainFixture
{
    VelcorLib::X509MemoryStore trust;
    VelcorLib::X509MemoryStore extra;
    VelcorLib::X509ChainPolicy policy;

    ChainFixture()
    {
        trust.AddCertificate(Cert("root"));
        for (const char* ca : {"int", "intPolicy", "intSHA1"})
            extra.AddCertificate(Cert(ca));
        policy.SetTrustStore(&trust);
        policy.SetExtraStore(&extra);
        policy.SetChainBuildMode(VelcorLib::X509ChainPolicy::cptChainBuildSuppliedValData);
        policy.SetRevocationOption(VelcorLib::X509ChainPolicy::revOptNone);
    }
};

}  // namespace spvtest
