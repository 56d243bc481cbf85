// Building an RFC 3161 request and checking a reply: libmirvan's classes
// against the same work done with OpenSSL's TS API directly, in one run.
//
//   timestamp_bench [--benchmark_min_time=...]
//
// A TSA is made in-process (a root, a TSA certificate with a critical
// timeStamping usage, a reply from TS_RESP_create_response with ESS v2), so
// the program needs no files. Each side:
//   request: a fresh 8-byte nonce, a SHA-256 imprint, certReq, DER;
//   reply:   decode the TimeStampResp, compare imprint and nonce, verify the
//            signature and the TSA's chain up to the root for the
//            time-stamping purpose (a store built per check).
// libmirvan also reads every TSTInfo field, imports the TSA certificate,
// checks policy and time, and cuts attribute certificates out of the DER
// before CMS_verify; the ratios show what that costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "bench_setup.h"
#include "mirvan/timestamp_request.h"
#include "mirvan/timestamp_response.h"
#include "ratios.h"
#include "support/ossl_ptr.h"

using MirvanLib::StlString;
using MirvanLib::TimeStampRequest;
using MirvanLib::TimeStampResponse;
using MirvanLib::TspArray;
using MirvanLib::TspBigNumber;
using MirvanLib::TspCertificate;
using MirvanLib::TspHash;
using MirvanLib::TspVector;

namespace {

using bench::Certificate;
using bench::Require;

using TsReqPtr = OsslPtr<TS_REQ, TS_REQ_free>;
using TsRespPtr = OsslPtr<TS_RESP, TS_RESP_free>;
using TsRespCtxPtr = OsslPtr<TS_RESP_CTX, TS_RESP_CTX_free>;
using TsMsgImprintPtr = OsslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using TsVerifyCtxPtr = OsslPtr<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using Asn1IntegerPtr = OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;

// One in-process TSA and one request/reply pair it made.
struct Fixture
{
    EvpPkeyPtr rootKey{EVP_RSA_gen(2048)};
    EvpPkeyPtr tsaKey{EVP_RSA_gen(2048)};
    X509Ptr root;
    X509Ptr tsa;
    std::vector<unsigned char> hash = std::vector<unsigned char>(32, 0x5A);
    std::vector<unsigned char> nonce = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::vector<unsigned char> request;
    std::vector<unsigned char> reply;

    Fixture()
    {
        Require(rootKey && tsaKey, "RSA keys");
        root = Certificate(rootKey.get(), rootKey.get(), nullptr, "Bench Root", 1,
                           "critical,CA:TRUE", "critical,keyCertSign,cRLSign", nullptr, nullptr);
        tsa = Certificate(tsaKey.get(), rootKey.get(), root.get(), "Bench TSA", 2,
                          "critical,CA:FALSE", "critical,digitalSignature", "critical,timeStamping",
                          nullptr);
        TimeStampRequest r;
        r.SetMessageImprint(TspHash::tspHashSHA256, hash.data(), hash.size());
        r.SetNonce(Nonce());
        const TspArray<unsigned char> der = r.Encode();
        request.assign(der.GetData(), der.GetData() + der.GetSize());

        TsRespCtxPtr ctx(TS_RESP_CTX_new());
        Asn1ObjectPtr policy(OBJ_txt2obj("1.2.3.4.1", 1));
        Require(ctx && TS_RESP_CTX_set_signer_cert(ctx.get(), tsa.get()) &&
                    TS_RESP_CTX_set_signer_key(ctx.get(), tsaKey.get()) &&
                    TS_RESP_CTX_set_def_policy(ctx.get(), policy.get()) &&
                    TS_RESP_CTX_add_md(ctx.get(), EVP_sha256()) &&
                    TS_RESP_CTX_set_ess_cert_id_digest(ctx.get(), EVP_sha256()),
                "TS_RESP_CTX");
        BioPtr in(BIO_new_mem_buf(request.data(), static_cast<int>(request.size())));
        TsRespPtr response(TS_RESP_create_response(ctx.get(), in.get()));
        Require(response != nullptr, "TS_RESP_create_response");
        unsigned char* bytes = nullptr;
        const int n = i2d_TS_RESP(response.get(), &bytes);
        Require(n > 0, "i2d_TS_RESP");
        reply.assign(bytes, bytes + n);
        OPENSSL_free(bytes);
    }

    TspBigNumber Nonce() const
    {
        TspBigNumber n = {};
        std::copy(nonce.begin(), nonce.end(), n.data);
        n.length = static_cast<int32_t>(nonce.size());
        return n;
    }
};

const Fixture& F()
{
    static const Fixture fixture;
    return fixture;
}

// --- requests ---------------------------------------------------------------

void MirvanRequest(benchmark::State& state)
{
    const Fixture& f = F();
    for (auto _ : state) {
        TimeStampRequest request;
        request.SetMessageImprint(TspHash::tspHashSHA256, f.hash.data(), f.hash.size());
        request.GenerateNonce();
        TspArray<unsigned char> der = request.Encode();
        benchmark::DoNotOptimize(der.GetData());
    }
}

void OpenSslRequest(benchmark::State& state)
{
    const Fixture& f = F();
    for (auto _ : state) {
        TsReqPtr request(TS_REQ_new());
        X509AlgorPtr algorithm(X509_ALGOR_new());
        TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
        unsigned char random[8];
        RAND_bytes(random, sizeof random);
        BignumPtr value(BN_bin2bn(random, sizeof random, nullptr));
        Asn1IntegerPtr nonce(BN_to_ASN1_INTEGER(value.get(), nullptr));
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_UNDEF, nullptr);
        TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get());
        TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(f.hash.data()),
                               static_cast<int>(f.hash.size()));
        TS_REQ_set_version(request.get(), 1);
        TS_REQ_set_msg_imprint(request.get(), imprint.get());
        TS_REQ_set_nonce(request.get(), nonce.get());
        TS_REQ_set_cert_req(request.get(), 1);
        unsigned char* der = nullptr;
        const int n = i2d_TS_REQ(request.get(), &der);
        benchmark::DoNotOptimize(n);
        OPENSSL_free(der);
    }
}

// --- replies ----------------------------------------------------------------

void MirvanReply(benchmark::State& state)
{
    const Fixture& f = F();
    const TspArray<unsigned char> body(f.reply.data(), f.reply.size());
    TimeStampRequest request;
    request.SetMessageImprint(TspHash::tspHashSHA256, f.hash.data(), f.hash.size());
    request.SetNonce(f.Nonce());
    TspVector<TspCertificate> anchors;
    anchors.Add(TspCertificate(f.root.get()));
    for (auto _ : state) {
        TimeStampResponse response;
        response.Decode(body);
        response.GetToken().Verify(request);
        response.GetToken().VerifySignature(&anchors);
    }
}

void OpenSslReply(benchmark::State& state)
{
    const Fixture& f = F();
    const unsigned char* q = f.request.data();
    TsReqPtr request(d2i_TS_REQ(nullptr, &q, static_cast<long>(f.request.size())));
    for (auto _ : state) {
        const unsigned char* p = f.reply.data();
        TsRespPtr response(d2i_TS_RESP(nullptr, &p, static_cast<long>(f.reply.size())));
        TsVerifyCtxPtr ctx(TS_REQ_to_TS_VERIFY_CTX(request.get(), nullptr));
        X509_STORE* store = X509_STORE_new();
        X509_STORE_add_cert(store, f.root.get());
        X509_STORE_set_purpose(store, X509_PURPOSE_TIMESTAMP_SIGN);
        TS_VERIFY_CTX_set_store(ctx.get(), store);  // the context frees it
        TS_VERIFY_CTX_add_flags(ctx.get(), TS_VFY_SIGNATURE);
        if (TS_RESP_verify_response(ctx.get(), response.get()) != 1)
            state.SkipWithError("OpenSSL refused the reply");
    }
}

BENCHMARK(MirvanRequest);
BENCHMARK(OpenSslRequest);
BENCHMARK(MirvanReply);
BENCHMARK(OpenSslReply);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The reply is checked against the very request it answers: a failure
    // here would measure error paths.
    {
        const Fixture& f = F();
        TimeStampResponse response;
        response.Decode(TspArray<unsigned char>(f.reply.data(), f.reply.size()));
        TimeStampRequest request;
        request.SetMessageImprint(TspHash::tspHashSHA256, f.hash.data(), f.hash.size());
        request.SetNonce(f.Nonce());
        response.GetToken().Verify(request);
    }
    bench::RunAndPrintRatios(
        "mirvan / OpenSSL TS API",
        {{"request", "MirvanRequest", "OpenSslRequest"}, {"reply", "MirvanReply", "OpenSslReply"}});
    return 0;
}
