// Validation of a CAdES B-LTA signature with its chain in memory, no
// network: libvelcor's two paths against the same work straight through
// OpenSSL, in one run.
//
//   validation_bench [--benchmark_repetitions=...]
//
// The fixture is the B-LTA signature of the test PKI that
// tests/pki/make-cades2.sh generates (root, int, the qualified leaf
// leafQ, int's CRL and an OCSP response in SignedData, two signature time
// stamps and one archive-time-stamp-v3 from the PKI's TSA), made at start
// over the PKI of this build tree with leafQ as its signer: the built-in
// validation policy accepts qualified signers only, and a leaf without QC
// statements would stop the validation before its time stamps. The chain's
// CRLs of the present (crl.int-now, crl.root-now) are given in memory, the
// TSA is the one trusted time-stamping unit, and every row runs at the one
// instant taken at start. Rows:
//   with time: SignedCades::Decode and ValidatorCades::Validate by the
//              validation process for signatures with time (the path of
//              tarn-validate);
//   LTA:       SignedCades2::Decode and SignerInfo::VerifyDigest at type
//              LTA with a validation-data store (the path that checks the
//              archive time stamp): signature, attributes, the three tokens,
//              their imprints and the hash index, with verify option 0. A
//              chain check there runs under proof of existence at each
//              token's time, which the CRLs of the present do not cover
//              (error 147), so this row builds no chain;
//   OpenSSL:   the sum of the same work done directly: CMS_verify of the
//              signature with its chain and X509_V_FLAG_CRL_CHECK_ALL,
//              CMS_verify of each of the three tokens with the TSA's chain
//              (purpose timestamping), and SHA-256 of the imprint inputs
//              (the signature value for each signature time stamp; the
//              whole signature for the archive time stamp, an upper bound
//              of its input).
// Beside these base rows, the same three for two larger signatures that
// bench/make-validation-extra.sh makes at start with the same recipe:
//   certs10:   the signature carrying 10 more certificates (self-signed,
//              in no chain), one archive time stamp;
//   ats4:      the B-LTA signature archived three times more (four
//              archive time stamps, each index over the ones before), its
//              OpenSSL sum with a CMS_verify and a hash of the whole
//              signature for each token;
// each with its ratio to its own OpenSSL sum, and the extra time over the
// base row. Every fixture is read once, before anything is measured.
// Goal: each row at most 1.5 times the OpenSSL sum. The time column is in
// milliseconds: the time of one validation (aim: under 5 ms).
#include <brasko/TarnArray.h>
#include <brasko/TarnException.h>
#include <brasko/TarnString.h>
#include <velcor/SignedCades.h>
#include <velcor/SignedCades2.h>
#include <velcor/ValidationDataStore.h>
#include <velcor/ValidationProcess.h>
#include <velcor/ValidationReport.h>
#include <velcor/ValidatorCades.h>
#include <velcor/Velcor.h>
#include <velcor/VerifierCades.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>
#include <velcor/X509MemoryStore.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "bench_setup.h"
#include "ratios.h"

using namespace VelcorLib;

namespace {

using bench::Require;

using CmsPtr = OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using StorePtr = OsslPtr<X509_STORE, X509_STORE_free>;
using Bytes = tarnstd::TarnArray<unsigned char>;

const char kBuiltInValidationPolicyOID[] = "1.3.6.1.4.1.61094.20.2.0";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    Require(in.good(), ("read " + path).c_str());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ToBytes(const std::string& s)
{
    return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// The file of `role` in the PKI's manifest.json ("keys/..."), read by a
// plain search: each role is one line `"role": "path",`.
std::string PkiPath(const std::string& role)
{
    const std::string dir = TARN_TESTPKI_DIR;
    const std::string manifest = ReadFile(dir + "/manifest.json");
    const std::string key = "\"" + role + "\": \"";
    const size_t at = manifest.find(key);
    Require(at != std::string::npos, ("role " + role + " in the test PKI").c_str());
    const size_t from = at + key.size();
    return dir + "/" + manifest.substr(from, manifest.find('"', from) - from);
}

// make-cades2.sh over a shadow of the PKI whose leafA is leafQ: the B-LTA
// recipe of the tests, signed by the qualified leaf.
std::string MakeFixture()
{
    const std::string work = TARN_BENCH_WORK_DIR;
    const std::string out = work + "/validation-fixture";
    const std::string shadow = work + "/validation-pki";
    const std::string pki = TARN_TESTPKI_DIR;
    std::ostringstream script;
    script << "set -e\n"
           << "rm -rf '" << shadow << "'\n"
           << "mkdir -p '" << shadow << "'\n"
           << "cd '" << shadow << "'\n"
           << "cp -rs '" << pki << "'/. .\n"
           << "rm -f certs/leafA.cert.pem keys/leafA.key.pem\n"
           << "ln -s '" << PkiPath("leafQ.cert.pem") << "' certs/leafA.cert.pem\n"
           << "ln -s '" << PkiPath("leafQ.key.pem") << "' keys/leafA.key.pem\n"
           << "bash '" << TARN_SOURCE_DIR << "/tests/pki/make-cades2.sh' --pki '" << shadow
           << "' --out '" << out << "' >/dev/null\n"
           << "bash '" << TARN_SOURCE_DIR << "/bench/make-validation-extra.sh' --pki '" << shadow
           << "' --dir '" << out << "' >/dev/null\n";
    const std::string path = work + "/make-validation-fixture.sh";
    std::ofstream(path) << script.str();
    Require(std::system(("bash '" + path + "'").c_str()) == 0,
            "make-cades2.sh over the shadow PKI");
    return out;
}

X509Ptr ReadPemCertificate(const std::string& path)
{
    const std::string pem = ReadFile(path);
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    Require(cert != nullptr, ("PEM certificate " + path).c_str());
    return cert;
}

OsslPtr<X509_CRL, X509_CRL_free> ReadDerCrl(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    OsslPtr<X509_CRL, X509_CRL_free> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    Require(crl != nullptr, "d2i_X509_CRL");
    return crl;
}

// The fixtures' folder, made once for every fixture.
const std::string& FixtureDir()
{
    static const std::string dir = MakeFixture();
    return dir;
}

// The instant every row of every fixture runs at, taken at start.
int64_t At()
{
    static const int64_t at = static_cast<int64_t>(std::time(nullptr));
    return at;
}

struct Fixture
{
    int64_t at = 0;  // the one instant of every row
    Bytes signature;
    Bytes digest;  // SHA-256 of the signed content
    std::string contentText;
    std::string rootPem, tsaPem, crlInt, crlRoot;

    // libvelcor's side.
    X509MemoryStore trust, tsu, extra;
    X509ChainPolicyTL policy;  // the validation's
    X509ChainPolicy verifyPolicy;
    VerifierCades verifier;

    // OpenSSL's side.
    StorePtr signatureStore;          // root and both CRLs, CRL checks on
    StorePtr tokenStore;              // root, purpose timestamping
    std::vector<std::string> tokens;  // the tokens' DER, signature time stamps first
    size_t signatureStamps = 0;       // how many of them stamp the signature value
    std::string signatureValue;       // the signer's signature octets

    // `file` in the fixtures' folder, with `stamps` signature time stamps
    // and `archives` archive time stamps.
    Fixture(const char* file, size_t stamps, size_t archives)
    {
        at = At();
        const std::string dir = FixtureDir();
        signature = ToBytes(ReadFile(dir + "/" + file));
        rootPem = ReadFile(PkiPath("root.cert.pem"));
        tsaPem = ReadFile(PkiPath("tsa.cert.pem"));
        crlInt = ReadFile(PkiPath("crl.int-now.der"));
        crlRoot = ReadFile(PkiPath("crl.root-now.der"));

        trust.AddCertificate(X509Certificate(rootPem.c_str()));
        tsu.AddCertificate(X509Certificate(tsaPem.c_str()));
        for (const std::string* crl : {&crlInt, &crlRoot})
            extra.AddCrl(X509Crl(reinterpret_cast<const unsigned char*>(crl->data()),
                                 static_cast<long>(crl->size())));
        policy.SetTrustStoreSig(&trust);
        policy.SetTrustStoreTS(&trust);
        policy.SetExtraStoreSig(&extra);
        policy.SetExtraStoreTS(&extra);
        policy.SetTSUStore(&tsu);
        policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
        policy.SetRevocationOption(X509ChainPolicy::revOptAllButSelfSigned);
        policy.SetRevocationMode(X509ChainPolicy::revOcspOrCrl);

        // Build mode 4: the run fills the caller's validation-data store.
        verifyPolicy.SetTrustStore(&trust);
        verifyPolicy.SetExtraStore(&extra);
        verifyPolicy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
        verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
        verifier.SetChainPolicy(&verifyPolicy);
        verifier.SetVerifyTime(at);
        verifier.SetCheckSignaturePolicy(0);

        ReadWithOpenSsl();
        Require(signatureStamps == stamps && tokens.size() == stamps + archives,
                ("the time stamps of " + std::string(file)).c_str());
    }

    // The tokens, the signature value and the content, and the two
    // stores of the OpenSSL side.
    void ReadWithOpenSsl()
    {
        const unsigned char* p = signature.GetData();
        CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.GetSize())));
        Require(cms != nullptr, "d2i_CMS_ContentInfo of the fixture");
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
        Require(si != nullptr, "the fixture's signer");
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
        signatureValue.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                              static_cast<size_t>(ASN1_STRING_length(value)));
        const char* const oids[] = {"1.2.840.113549.1.9.16.2.14", "0.4.0.1733.2.4"};
        for (const char* oid : oids) {
            OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
            for (int i = -1; (i = CMS_unsigned_get_attr_by_OBJ(si, object.get(), i)) >= 0;) {
                X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(si, i);
                ASN1_TYPE* type = X509_ATTRIBUTE_get0_type(attribute, 0);
                Require(type && type->type == V_ASN1_SEQUENCE, "a token attribute");
                tokens.emplace_back(
                    reinterpret_cast<const char*>(ASN1_STRING_get0_data(type->value.sequence)),
                    static_cast<size_t>(ASN1_STRING_length(type->value.sequence)));
            }
            if (oid == oids[0])
                signatureStamps = tokens.size();
        }
        ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
        Require(content && *content, "the embedded content");
        contentText.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                           static_cast<size_t>(ASN1_STRING_length(*content)));
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        Require(EVP_Digest(contentText.data(), contentText.size(), md, &size, EVP_sha256(),
                           nullptr) == 1,
                "SHA-256 of the content");
        digest = Bytes(md, size);

        X509Ptr root = ReadPemCertificate(PkiPath("root.cert.pem"));
        signatureStore.reset(X509_STORE_new());
        tokenStore.reset(X509_STORE_new());
        Require(signatureStore && tokenStore &&
                    X509_STORE_add_cert(signatureStore.get(), root.get()) == 1 &&
                    X509_STORE_add_cert(tokenStore.get(), root.get()) == 1,
                "X509_STORE");
        for (const std::string* der : {&crlInt, &crlRoot})
            Require(X509_STORE_add_crl(signatureStore.get(), ReadDerCrl(*der).get()) == 1,
                    "X509_STORE_add_crl");
        X509_VERIFY_PARAM* param = X509_STORE_get0_param(signatureStore.get());
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at));
        X509_VERIFY_PARAM* tokenParam = X509_STORE_get0_param(tokenStore.get());
        X509_VERIFY_PARAM_set_purpose(tokenParam, X509_PURPOSE_TIMESTAMP_SIGN);
        X509_VERIFY_PARAM_set_time(tokenParam, static_cast<time_t>(at));
    }
};

// The B-LTA signature of the base rows: two signature time stamps and one
// archive time stamp.
Fixture& Get()
{
    static Fixture f("lta.p7m", 2, 1);
    return f;
}
Fixture& GetCerts10()
{
    static Fixture f("lta-certs10.p7m", 2, 1);
    return f;
}
Fixture& GetAts4()
{
    static Fixture f("lta-ats4.p7m", 2, 4);
    return f;
}

ValidationReport::cptReportTotalStatus ValidateWithTime(Fixture& f)
{
    SignedCades cades;
    cades.Decode(f.signature);
    ValidatorCades validator;
    validator.SetSignedCades(&cades);
    validator.SetChainPolicy(&f.policy);
    validator.SetValidationProcessType(ValidationProcess::vptSignatureWithTimeValidation);
    validator.SetSignatureStandard(ValidationProcess::vptEN319122_1);
    validator.SetValidationPolicyOID(tarnstd::TarnString(kBuiltInValidationPolicyOID));
    validator.SetValidationTime(f.at);
    validator.SetSignatureIndex(0);
    validator.Validate();
    const ValidationReport* report = validator.GetValidationReport();
    Require(report != nullptr, "a validation report");
    return report->GetTotalStatusIndication();
}

// The report of one validation; its text is ASCII.
std::string ReportText(Fixture& f)
{
    SignedCades cades;
    cades.Decode(f.signature);
    ValidatorCades validator;
    validator.SetSignedCades(&cades);
    validator.SetChainPolicy(&f.policy);
    validator.SetValidationProcessType(ValidationProcess::vptSignatureWithTimeValidation);
    validator.SetSignatureStandard(ValidationProcess::vptEN319122_1);
    validator.SetValidationPolicyOID(tarnstd::TarnString(kBuiltInValidationPolicyOID));
    validator.SetValidationTime(f.at);
    validator.Validate();
    std::basic_ostringstream<char16_t> text;
    validator.GetValidationReport()->Print(text);
    std::string ascii;
    for (char16_t c : text.str())
        ascii += c < 0x80 ? static_cast<char>(c) : '?';
    return ascii;
}

void VerifyLta(Fixture& f)
{
    SignedCades2 cades;
    cades.Decode(f.signature);
    ValidationDataStore store;
    cades.GetSignerInfo(0)->VerifyDigest(f.digest, f.verifier, &store, SignedCades2::cptCadesLTA);
}

void OpenSslSum(Fixture& f)
{
    const unsigned char* p = f.signature.GetData();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(f.signature.GetSize())));
    BioPtr out(BIO_new(BIO_s_null()));
    // CMS_verify would check the chain under the CRLs the SignedData
    // carries as well, and prefers its expired one of int (measured with
    // `openssl cms -verify -crl_check_all`: "CRL has expired"): the
    // signature and its chain are verified apart, the chain under the CRLs
    // of the present alone, which is the same work.
    Require(cms && out &&
                CMS_verify(cms.get(), nullptr, nullptr, nullptr, out.get(),
                           CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1,
            "CMS_verify of the signature");
    X509StackPtr certs(CMS_get1_certs(cms.get()));
    X509* signer = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0), nullptr,
                             &signer, nullptr, nullptr);
    OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
    Require(signer && ctx &&
                X509_STORE_CTX_init(ctx.get(), f.signatureStore.get(), signer, certs.get()) == 1 &&
                X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SMIME_SIGN) == 1 &&
                X509_verify_cert(ctx.get()) == 1,
            "the signer's chain under CRL_CHECK_ALL");
    // The ESS signing-certificate-v2 check: the hash of the signer's
    // certificate (OpenSSL's CMS_CADES flag needs CMS_verify's chain check).
    unsigned char essHash[EVP_MAX_MD_SIZE];
    unsigned int essSize = 0;
    Require(X509_digest(signer, EVP_sha256(), essHash, &essSize) == 1, "ESS hash");
    for (const std::string& token : f.tokens) {
        const unsigned char* t = reinterpret_cast<const unsigned char*>(token.data());
        CmsPtr tcms(d2i_CMS_ContentInfo(nullptr, &t, static_cast<long>(token.size())));
        BioPtr tout(BIO_new(BIO_s_null()));
        Require(tcms && tout &&
                    CMS_verify(tcms.get(), nullptr, f.tokenStore.get(), nullptr, tout.get(),
                               CMS_BINARY) == 1,
                "CMS_verify of a token");
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    for (size_t i = 0; i < f.signatureStamps; ++i)
        Require(EVP_Digest(f.signatureValue.data(), f.signatureValue.size(), md, &size,
                           EVP_sha256(), nullptr) == 1,
                "SHA-256");
    for (size_t i = f.signatureStamps; i < f.tokens.size(); ++i)
        Require(EVP_Digest(f.signature.GetData(), f.signature.GetSize(), md, &size, EVP_sha256(),
                           nullptr) == 1,
                "SHA-256");
}

void VelcorValidateWithTime(benchmark::State& state)
{
    Fixture& f = Get();
    for (auto _ : state)
        benchmark::DoNotOptimize(ValidateWithTime(f));
}
void VelcorVerifyDigestLta(benchmark::State& state)
{
    Fixture& f = Get();
    for (auto _ : state)
        VerifyLta(f);
}
void OpenSslSumOfTheSameWork(benchmark::State& state)
{
    Fixture& f = Get();
    for (auto _ : state)
        OpenSslSum(f);
}

void VelcorValidateWithTimeCerts10(benchmark::State& state)
{
    Fixture& f = GetCerts10();
    for (auto _ : state)
        benchmark::DoNotOptimize(ValidateWithTime(f));
}
void VelcorVerifyDigestLtaCerts10(benchmark::State& state)
{
    Fixture& f = GetCerts10();
    for (auto _ : state)
        VerifyLta(f);
}
void OpenSslSumCerts10(benchmark::State& state)
{
    Fixture& f = GetCerts10();
    for (auto _ : state)
        OpenSslSum(f);
}
void VelcorValidateWithTimeAts4(benchmark::State& state)
{
    Fixture& f = GetAts4();
    for (auto _ : state)
        benchmark::DoNotOptimize(ValidateWithTime(f));
}
void VelcorVerifyDigestLtaAts4(benchmark::State& state)
{
    Fixture& f = GetAts4();
    for (auto _ : state)
        VerifyLta(f);
}
void OpenSslSumAts4(benchmark::State& state)
{
    Fixture& f = GetAts4();
    for (auto _ : state)
        OpenSslSum(f);
}

BENCHMARK(VelcorValidateWithTime)->Unit(benchmark::kMillisecond);
BENCHMARK(VelcorVerifyDigestLta)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslSumOfTheSameWork)->Unit(benchmark::kMillisecond);
BENCHMARK(VelcorValidateWithTimeCerts10)->Unit(benchmark::kMillisecond);
BENCHMARK(VelcorVerifyDigestLtaCerts10)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslSumCerts10)->Unit(benchmark::kMillisecond);
BENCHMARK(VelcorValidateWithTimeAts4)->Unit(benchmark::kMillisecond);
BENCHMARK(VelcorVerifyDigestLtaAts4)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslSumAts4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Require(Velcor_Initialize(1) == 1, "Velcor_Initialize");
    // Every side must succeed on every fixture before anything is
    // measured: a failure would measure error paths.
    const struct
    {
        const char* name;
        Fixture& (*get)();
    } fixtures[] = {{"B-LTA", Get}, {"certs10", GetCerts10}, {"ats4", GetAts4}};
    for (const auto& [name, get] : fixtures) {
        Fixture& f = get();
        const ValidationReport::cptReportTotalStatus status = ValidateWithTime(f);
        if (status != ValidationReport::repTotalPassed) {
            std::fprintf(stderr, "validation_bench: the %s fixture does not pass; its report:\n%s",
                         name, ReportText(f).c_str());
            return 1;
        }
        try {
            VerifyLta(f);
        } catch (const tarnstd::TarnException& e) {
            std::fprintf(stderr, "validation_bench: VerifyDigest at LTA of %s failed: error %d\n",
                         name, e.GetErrorNumber());
            return 1;
        }
        OpenSslSum(f);
        std::printf(
            "fixture %s: by leafQ, %zu tokens (%zu archive), %zu bytes; every row at %lld\n", name,
            f.tokens.size(), f.tokens.size() - f.signatureStamps,
            static_cast<size_t>(f.signature.GetSize()), static_cast<long long>(f.at));
    }
    bench::RunAndPrintRatios(
        "velcor / OpenSSL sum",
        {{"validation with time", "VelcorValidateWithTime", "OpenSslSumOfTheSameWork"},
         {"VerifyDigest LTA", "VelcorVerifyDigestLta", "OpenSslSumOfTheSameWork"},
         {"validation with time, 10 more certificates", "VelcorValidateWithTimeCerts10",
          "OpenSslSumCerts10"},
         {"VerifyDigest LTA, 10 more certificates", "VelcorVerifyDigestLtaCerts10",
          "OpenSslSumCerts10"},
         {"validation with time, 4 archive time stamps", "VelcorValidateWithTimeAts4",
          "OpenSslSumAts4"},
         {"VerifyDigest LTA, 4 archive time stamps", "VelcorVerifyDigestLtaAts4",
          "OpenSslSumAts4"}},
        {{"validation with time, 10 more certificates", "VelcorValidateWithTimeCerts10",
          "VelcorValidateWithTime"},
         {"VerifyDigest LTA, 10 more certificates", "VelcorVerifyDigestLtaCerts10",
          "VelcorVerifyDigestLta"},
         {"validation with time, 3 more archive time stamps", "VelcorValidateWithTimeAts4",
          "VelcorValidateWithTime"},
         {"VerifyDigest LTA, 3 more archive time stamps", "VelcorVerifyDigestLtaAts4",
          "VelcorVerifyDigestLta"},
         {"OpenSSL sum, 10 more certificates", "OpenSslSumCerts10", "OpenSslSumOfTheSameWork"},
         {"OpenSSL sum, 3 more archive time stamps", "OpenSslSumAts4", "OpenSslSumOfTheSameWork"}});
    return 0;
}
