// CMS signing and verification of 1 KiB: libvelcor's SignedCms against the
// same key used straight through OpenSSL, in one run.
//
//   cms_bench [--benchmark_min_time=...]
//
// Keys (RSA-2048, ECDSA P-256) and self-signed signer certificates are made
// in process; each certificate is then read back from its DER, as one from a
// file, a store or a PKCS#12 is (OpenSSL keeps the DER it read and writes it
// out as it is; a certificate it has just signed is encoded afresh on every
// write). Each side:
//   sign:   SignedCms::Sign of 1 KiB, embedded, with content type, message
//           digest and signing time and the signer certificate, then Encode,
//           against one EVP_DigestSign with SHA-256 over the same 1 KiB. The
//           private-key operation is the same on both sides; the ratio shows
//           what building the SignedData around it costs (goals: at most
//           1.10 for RSA, 2.0 for ECDSA, where the key operation is cheap);
//   CAdES:  SignedCades::Sign of the same, CAdES-BES (the above plus the
//           signing-certificate-v2 attribute), then Encode, against the same
//           EVP_DigestSign, with the same goals;
//   verify: SignedCms::Decode and Verify (no certificate check) of that
//           signature, against d2i_CMS_ContentInfo and CMS_verify without
//           the signer's chain (the ratio is printed; no goal is set).
#include <brasko/TarnArray.h>
#include <velcor/CryptHash.h>
#include <velcor/CryptKey.h>
#include <velcor/SignedCades.h>
#include <velcor/SignedCms.h>
#include <velcor/SignerCades.h>
#include <velcor/SignerCms.h>
#include <velcor/Velcor.h>
#include <velcor/VerifierCms.h>
#include <velcor/X509Certificate.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "bench_setup.h"
#include "ratios.h"

using namespace VelcorLib;

namespace {

using bench::Certificate;
using bench::Require;

using CmsPtr = OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

// The certificate as a decode of its own DER.
X509Ptr ReadBack(const X509* cert)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    const unsigned char* p = der;
    X509Ptr read(length > 0 ? d2i_X509(nullptr, &p, length) : nullptr);
    OPENSSL_free(der);
    Require(read != nullptr, "d2i_X509");
    return read;
}

struct Signer
{
    EvpPkeyPtr key;
    X509Ptr cert;
    std::unique_ptr<CryptKey> velcorKey;
    X509Certificate velcorCert;
    std::unique_ptr<SignerCms> signer;
    std::unique_ptr<SignerCades> cadesSigner;     // the same settings
    tarnstd::TarnArray<unsigned char> signature;  // one SignedCms signature of the content

    Signer(EvpPkeyPtr k, bool rsa) : key(std::move(k))
    {
        cert = Certificate(key.get(), key.get(), nullptr, rsa ? "Bench RSA" : "Bench EC", 1,
                           nullptr, "critical,digitalSignature,nonRepudiation", nullptr, nullptr);
        cert = ReadBack(cert.get());
        velcorKey = rsa ? std::unique_ptr<CryptKey>(new CryptKeyRSA(key.get()))
                        : std::unique_ptr<CryptKey>(new CryptKeyEC(key.get()));
        velcorCert = X509Certificate(cert.get());
        velcorCert.SetPrivateKey(velcorKey.get());
        Require(velcorCert.HasPrivateKey() != 0, "SetPrivateKey");
        signer = std::make_unique<SignerCms>(velcorCert);
        signer->SetHashAlgorithm(CryptHash::cptHashSHA256);
        signer->SetIncludeOption(SignerCms::cptIncludeSignerCert);
        signer->SetAttributeOption(SignerCms::cptAttributesStandard);
        cadesSigner = std::make_unique<SignerCades>(velcorCert);
        cadesSigner->SetHashAlgorithm(CryptHash::cptHashSHA256);
        cadesSigner->SetIncludeOption(SignerCms::cptIncludeSignerCert);
        cadesSigner->SetAttributeOption(SignerCms::cptAttributesStandard);
    }
};

const tarnstd::TarnArray<unsigned char>& Content()
{
    static const tarnstd::TarnArray<unsigned char> content = [] {
        std::vector<unsigned char> bytes(1024);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 31 + 7);
        return tarnstd::TarnArray<unsigned char>(bytes.data(), bytes.size());
    }();
    return content;
}

Signer& Rsa()
{
    static Signer s(EvpPkeyPtr(EVP_RSA_gen(2048)), true);
    return s;
}
Signer& Ec()
{
    static Signer s(EvpPkeyPtr(EVP_EC_gen("P-256")), false);
    return s;
}

tarnstd::TarnArray<unsigned char> VelcorSign(const Signer& s)
{
    SignedCms cms(Content());
    cms.Sign(*s.signer, SignedCms::cptCmsSigned, 0);
    return cms.Encode();
}

tarnstd::TarnArray<unsigned char> VelcorSignCades(const Signer& s)
{
    SignedCades cades(Content());
    cades.Sign(*s.cadesSigner, SignedCades::cptCadesBES, 0);
    return cades.Encode();
}

void VelcorVerify(const Signer& s)
{
    SignedCms cms;
    cms.Decode(s.signature);
    VerifierCms verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    cms.Verify(verifier, SignedCms::cptCmsSigned);
}

size_t OpenSslDigestSign(const Signer& s)
{
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned char out[512];
    size_t length = sizeof out;
    Require(
        ctx && EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, s.key.get()) == 1 &&
            EVP_DigestSign(ctx.get(), out, &length, Content().GetData(), Content().GetSize()) == 1,
        "EVP_DigestSign");
    return length;
}

void OpenSslVerify(const Signer& s)
{
    const unsigned char* p = s.signature.GetData();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(s.signature.GetSize())));
    BioPtr out(BIO_new(BIO_s_null()));
    Require(cms && out &&
                CMS_verify(cms.get(), nullptr, nullptr, nullptr, out.get(),
                           CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1,
            "CMS_verify");
}

void VelcorSignRsa(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(VelcorSign(Rsa()).GetSize());
}
void OpenSslSignRsa(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenSslDigestSign(Rsa()));
}
void VelcorSignEc(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(VelcorSign(Ec()).GetSize());
}
void OpenSslSignEc(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenSslDigestSign(Ec()));
}
void VelcorSignCadesRsa(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(VelcorSignCades(Rsa()).GetSize());
}
void VelcorSignCadesEc(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(VelcorSignCades(Ec()).GetSize());
}
void VelcorVerifyRsa(benchmark::State& state)
{
    for (auto _ : state)
        VelcorVerify(Rsa());
}
void OpenSslVerifyRsa(benchmark::State& state)
{
    for (auto _ : state)
        OpenSslVerify(Rsa());
}
void VelcorVerifyEc(benchmark::State& state)
{
    for (auto _ : state)
        VelcorVerify(Ec());
}
void OpenSslVerifyEc(benchmark::State& state)
{
    for (auto _ : state)
        OpenSslVerify(Ec());
}

BENCHMARK(VelcorSignRsa);
BENCHMARK(OpenSslSignRsa);
BENCHMARK(VelcorSignEc);
BENCHMARK(OpenSslSignEc);
BENCHMARK(VelcorSignCadesRsa);
BENCHMARK(VelcorSignCadesEc);
BENCHMARK(VelcorVerifyRsa);
BENCHMARK(OpenSslVerifyRsa);
BENCHMARK(VelcorVerifyEc);
BENCHMARK(OpenSslVerifyEc);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Require(Velcor_Initialize(1) == 1, "Velcor_Initialize");
    // Both sides must succeed on the fixture: a failure here would measure
    // error paths. The signatures verified are velcor's own, checked by
    // both verifiers first.
    for (Signer* s : {&Rsa(), &Ec()}) {
        Require(s->key != nullptr, "key generation");
        s->signature = VelcorSign(*s);
        OpenSslVerify(*s);
        VelcorVerify(*s);
        OpenSslDigestSign(*s);
        // The CAdES signature passes OpenSSL's ESS check as well, which
        // needs the certificate checked: the self-signed signer is trusted.
        const tarnstd::TarnArray<unsigned char> cades = VelcorSignCades(*s);
        const unsigned char* p = cades.GetData();
        CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cades.GetSize())));
        OsslPtr<X509_STORE, X509_STORE_free> store(X509_STORE_new());
        BioPtr out(BIO_new(BIO_s_null()));
        Require(cms && store && out && X509_STORE_add_cert(store.get(), s->cert.get()) == 1 &&
                    CMS_verify(cms.get(), nullptr, store.get(), nullptr, out.get(),
                               CMS_BINARY | CMS_CADES) == 1,
                "CMS_verify of the CAdES signature");
    }
    // With --benchmark_repetitions each ratio is of the two medians (the
    // reporter keeps them under the plain names), else of the one run.
    bench::RunAndPrintRatios("velcor / OpenSSL",
                             {{"sign RSA-2048", "VelcorSignRsa", "OpenSslSignRsa"},
                              {"sign ECDSA P-256", "VelcorSignEc", "OpenSslSignEc"},
                              {"CAdES-BES sign RSA-2048", "VelcorSignCadesRsa", "OpenSslSignRsa"},
                              {"CAdES-BES sign ECDSA P-256", "VelcorSignCadesEc", "OpenSslSignEc"},
                              {"verify RSA-2048", "VelcorVerifyRsa", "OpenSslVerifyRsa"},
                              {"verify ECDSA P-256", "VelcorVerifyEc", "OpenSslVerifyEc"}});
    Velcor_Uninitialize();
    return 0;
}
