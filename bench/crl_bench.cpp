// Loading a CRL of 100,000 entries: libpellam's X509Crl and its download
// client against the same work done with OpenSSL directly, in one run, by
// time and by peak heap use.
//
//   crl_bench [--pki DIR] [--entries N] [--benchmark_min_time=...]
//
// The CRL is made at start with OpenSSL's API (openssl ca -gencrl takes
// minutes for 100,000 entries), signed with SHA-256 by the test PKI's
// intermediate: DIR/certs/int.cert.pem and DIR/keys/int.key.pem, DIR by
// default the PKI of this build tree (the test PKI script makes it: ctest
// -R testpki.generate).
// Each entry has a 16-byte serial, a revocation date and, for every other
// one, a reasonCode, as a large CA's CRL has them; the CRL is v2 with a
// CRL number and an authority key identifier. Each side:
//   DER: decode, then read version, thisUpdate, nextUpdate, signature
//        algorithm, issuer (name and DER), authority key identifier and
//        CRL number;
//   PEM: the same from the PEM text (X509Crl::ImportPEM against
//        PEM_read_bio_X509_CRL);
//   client: a download of the PEM text, the reply handed over in a fresh
//        buffer as a transport hands it (CrlClientPostZozide::SendRequest
//        over an in-process transport, against PEM_read_bio_X509_CRL from
//        a fresh copy of the text).
// The peak is the most heap in use during one iteration, counted at
// operator new and OpenSSL's allocator (heap_peak.h): the CRL that the
// iteration holds at its end, and whatever the way there needed besides.
#include <pellam/CrlClientPostZozide.h>
#include <pellam/CrlResponse.h>
#include <pellam/HttpClient.h>
#include <pellam/X509Crl.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "bench_setup.h"
#include "heap_peak.h"
#include "ratios.h"
#include "support/ossl_ptr.h"

namespace {

using bench::Require;

#ifndef TARN_TESTPKI_DIR
#define TARN_TESTPKI_DIR "testpki/file/current"
#endif

std::string g_pkiDir = TARN_TESTPKI_DIR;
long g_entries = 100000;

template <class T, T* (*Read)(BIO*, T**, pem_password_cb*, void*), void (*Free)(T*)>
OsslPtr<T, Free> ReadPem(const std::string& path)
{
    BioPtr in(BIO_new_file(path.c_str(), "r"));
    if (!in)
        throw std::runtime_error("cannot read " + path +
                                 " (make the test PKI first: ctest -R testpki.generate, "
                                 "or give --pki DIR)");
    OsslPtr<T, Free> object(Read(in.get(), nullptr, nullptr, nullptr));
    Require(object != nullptr, path.c_str());
    return object;
}

struct Fixture
{
    std::vector<unsigned char> der;
    std::string pem;
    tarnstd::TarnString pemText;  // made here, so that no benchmark counts its copy
    time_t thisUpdate = 0;

    Fixture()
    {
        const X509Ptr issuer =
            ReadPem<X509, PEM_read_bio_X509, X509_free>(g_pkiDir + "/certs/int.cert.pem");
        const EvpPkeyPtr key = ReadPem<EVP_PKEY, PEM_read_bio_PrivateKey, EVP_PKEY_free>(
            g_pkiDir + "/keys/int.key.pem");
        X509CrlPtr crl(X509_CRL_new());
        Require(crl && X509_CRL_set_version(crl.get(), 1), "X509_CRL_new");  // v2
        Require(X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.get())), "issuer");
        const time_t now = std::time(nullptr);
        thisUpdate = now;
        Asn1TimePtr thisUpdate(ASN1_TIME_set(nullptr, now));
        Asn1TimePtr nextUpdate(ASN1_TIME_set(nullptr, now + 7 * 86400));
        Require(thisUpdate && nextUpdate && X509_CRL_set1_lastUpdate(crl.get(), thisUpdate.get()) &&
                    X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get()),
                "times");
        for (long i = 0; i < g_entries; ++i)
            AddEntry(crl.get(), i, now - 86400 * (1 + i % 1000));
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer.get(), nullptr, nullptr, crl.get(), 0);
        OsslPtr<X509_EXTENSION, X509_EXTENSION_free> aki(
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid:always"));
        Require(aki && X509_CRL_add_ext(crl.get(), aki.get(), -1), "authorityKeyIdentifier");
        OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free> number(ASN1_INTEGER_new());
        Require(number && ASN1_INTEGER_set(number.get(), 4242) &&
                    X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, number.get(), 0, 0),
                "cRLNumber");
        Require(X509_CRL_sort(crl.get()) && X509_CRL_sign(crl.get(), key.get(), EVP_sha256()),
                "X509_CRL_sign");

        const int length = i2d_X509_CRL(crl.get(), nullptr);
        Require(length > 0, "i2d_X509_CRL");
        der.resize(static_cast<size_t>(length));
        unsigned char* p = der.data();
        Require(i2d_X509_CRL(crl.get(), &p) == length, "i2d_X509_CRL");
        BioPtr out(BIO_new(BIO_s_mem()));
        Require(out && PEM_write_bio_X509_CRL(out.get(), crl.get()), "PEM_write_bio_X509_CRL");
        char* text = nullptr;
        const long size = BIO_get_mem_data(out.get(), &text);
        pem.assign(text, static_cast<size_t>(size));
        pemText = tarnstd::TarnString(pem.c_str());
    }

    static void AddEntry(X509_CRL* crl, long index, time_t revoked)
    {
        OsslPtr<X509_REVOKED, X509_REVOKED_free> entry(X509_REVOKED_new());
        unsigned char serial[16];
        for (size_t i = 0; i < sizeof serial; ++i)
            serial[i] = static_cast<unsigned char>((index * 2654435761u) >> (i % 4 * 8) ^ i * 37);
        serial[0] = static_cast<unsigned char>(0x40 | (serial[0] & 0x3F));  // positive, 16 bytes
        BignumPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
        OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free> number(bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr)
                                                           : nullptr);
        Asn1TimePtr date(ASN1_TIME_set(nullptr, revoked));
        Require(entry && number && date &&
                    X509_REVOKED_set_serialNumber(entry.get(), number.get()) &&
                    X509_REVOKED_set_revocationDate(entry.get(), date.get()),
                "X509_REVOKED");
        if (index % 2 == 0) {
            OsslPtr<ASN1_ENUMERATED, ASN1_ENUMERATED_free> reason(ASN1_ENUMERATED_new());
            Require(reason && ASN1_ENUMERATED_set(reason.get(), 1 + index % 5) &&
                        X509_REVOKED_add1_ext_i2d(entry.get(), NID_crl_reason, reason.get(), 0, 0),
                    "reasonCode");
        }
        Require(X509_CRL_add0_revoked(crl, entry.get()), "X509_CRL_add0_revoked");
        entry.release();
    }
};

const Fixture& F()
{
    static const Fixture fixture;
    return fixture;
}

// What X509Crl keeps of a CRL, read with OpenSSL alone.
struct Fields
{
    long version;
    int64_t thisUpdate;
    int64_t nextUpdate;
    int signatureNid;
    std::vector<unsigned char> issuer;
    std::vector<unsigned char> authorityKeyId;
    BignumPtr number;
};

int64_t Seconds(const ASN1_TIME* time)
{
    struct tm tm;
    Require(time && ASN1_TIME_to_tm(time, &tm), "ASN1_TIME_to_tm");
    return static_cast<int64_t>(timegm(&tm));
}

Fields ReadFields(X509_CRL* crl)
{
    Fields f;
    f.version = X509_CRL_get_version(crl);
    f.thisUpdate = Seconds(X509_CRL_get0_lastUpdate(crl));
    f.nextUpdate = Seconds(X509_CRL_get0_nextUpdate(crl));
    f.signatureNid = X509_CRL_get_signature_nid(crl);
    const X509_NAME* issuer = X509_CRL_get_issuer(crl);
    const int length = i2d_X509_NAME(issuer, nullptr);
    f.issuer.resize(static_cast<size_t>(length));
    unsigned char* p = f.issuer.data();
    i2d_X509_NAME(issuer, &p);
    OsslPtr<AUTHORITY_KEYID, AUTHORITY_KEYID_free> aki(static_cast<AUTHORITY_KEYID*>(
        X509_CRL_get_ext_d2i(crl, NID_authority_key_identifier, nullptr, nullptr)));
    if (aki && aki->keyid)
        f.authorityKeyId.assign(ASN1_STRING_get0_data(aki->keyid),
                                ASN1_STRING_get0_data(aki->keyid) + ASN1_STRING_length(aki->keyid));
    OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free> number(
        static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, nullptr, nullptr)));
    if (number)
        f.number.reset(ASN1_INTEGER_to_BN(number.get(), nullptr));
    return f;
}

void PellamDer(benchmark::State& state)
{
    const Fixture& f = F();
    for (auto _ : state) {
        PellamLib::X509Crl crl(f.der.data(), static_cast<long>(f.der.size()));
        benchmark::DoNotOptimize(crl.GetNextUpdate());
    }
}

void OpenSslDer(benchmark::State& state)
{
    const Fixture& f = F();
    for (auto _ : state) {
        const unsigned char* p = f.der.data();
        X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(f.der.size())));
        Require(crl != nullptr, "d2i_X509_CRL");
        Fields fields = ReadFields(crl.get());
        benchmark::DoNotOptimize(fields.nextUpdate);
    }
}

void PellamPem(benchmark::State& state)
{
    const Fixture& f = F();
    for (auto _ : state) {
        PellamLib::X509Crl crl;
        crl.ImportPEM(f.pemText);
        benchmark::DoNotOptimize(crl.GetNextUpdate());
    }
}

void OpenSslPem(benchmark::State& state)
{
    const Fixture& f = F();
    for (auto _ : state) {
        BioPtr in(BIO_new_mem_buf(f.pem.data(), static_cast<int>(f.pem.size())));
        X509CrlPtr crl(PEM_read_bio_X509_CRL(in.get(), nullptr, nullptr, nullptr));
        Require(crl != nullptr, "PEM_read_bio_X509_CRL");
        Fields fields = ReadFields(crl.get());
        benchmark::DoNotOptimize(fields.nextUpdate);
    }
}

// A transport whose every reply is a fresh array of the fixture's PEM text.
class PemTransport : public PellamLib::HttpClient
{
public:
    tarnstd::TarnArray<unsigned char> Post(const char16_t*, const unsigned char*,
                                           unsigned int) override
    {
        return {};
    }
    tarnstd::TarnArray<unsigned char> Post(const tarnstd::TarnStringW&,
                                           const tarnstd::TarnArray<unsigned char>&) override
    {
        return {};
    }
    tarnstd::TarnArray<unsigned char> Get(const char16_t*) override
    {
        m_nStatusCode = 200;
        return tarnstd::TarnArray<unsigned char>(
            reinterpret_cast<const unsigned char*>(F().pem.data()), F().pem.size());
    }
};

void PellamClient(benchmark::State& state)
{
    PemTransport transport;
    PellamLib::CrlClientPostZozide client;
    client.SetHttpClient(&transport);
    client.SetUrl(tarnstd::TarnStringW(u"http://127.0.0.1:9/crl?ca=int"));
    client.SetIssueTime(static_cast<int64_t>(F().thisUpdate) - 3600);  // one download
    for (auto _ : state) {
        PellamLib::CrlResponse response;
        client.SendRequest(response);
        benchmark::DoNotOptimize(response.GetCrl()->GetNextUpdate());
    }
}

void OpenSslClient(benchmark::State& state)
{
    const Fixture& f = F();
    for (auto _ : state) {
        const std::vector<char> reply(f.pem.begin(), f.pem.end());
        BioPtr in(BIO_new_mem_buf(reply.data(), static_cast<int>(reply.size())));
        X509CrlPtr crl(PEM_read_bio_X509_CRL(in.get(), nullptr, nullptr, nullptr));
        Require(crl != nullptr, "PEM_read_bio_X509_CRL");
        Fields fields = ReadFields(crl.get());
        benchmark::DoNotOptimize(fields.nextUpdate);
    }
}

BENCHMARK(PellamDer)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslDer)->Unit(benchmark::kMillisecond);
BENCHMARK(PellamPem)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslPem)->Unit(benchmark::kMillisecond);
BENCHMARK(PellamClient)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslClient)->Unit(benchmark::kMillisecond);

// Both sides must read the same CRL the same way, or the ratio compares
// different work.
void CheckBothSidesAgree()
{
    const Fixture& f = F();
    PellamLib::X509Crl ours(f.der.data(), static_cast<long>(f.der.size()));
    PellamLib::X509Crl fromPem;
    fromPem.ImportPEM(tarnstd::TarnString(f.pem.c_str()));
    const unsigned char* p = f.der.data();
    X509CrlPtr theirs(d2i_X509_CRL(nullptr, &p, static_cast<long>(f.der.size())));
    Require(theirs != nullptr, "d2i_X509_CRL");
    const Fields fields = ReadFields(theirs.get());
    Require(ours.Equals(fromPem) == 1, "DER and PEM give the same CRL");
    Require(sk_X509_REVOKED_num(X509_CRL_get_REVOKED(ours.GetX509Crl())) == g_entries, "entries");
    Require(ours.GetThisUpdate() == fields.thisUpdate && ours.GetNextUpdate() == fields.nextUpdate,
            "times");
    Require(ours.GetIssuer().GetSize() == fields.issuer.size() &&
                std::memcmp(ours.GetIssuer().GetData(), fields.issuer.data(),
                            fields.issuer.size()) == 0,
            "issuer");
    Require(ours.GetAuthorityKeyId().GetSize() == fields.authorityKeyId.size(), "AKI");
    Require(std::string(ours.GetCRLNumberDec().c_str()) == "4242", "CRL number");
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::CountOpenSslAllocations()) {
        std::fprintf(stderr, "OpenSSL allocated before main: its blocks cannot be counted\n");
        return 1;
    }
    benchmark::RegisterMemoryManager(bench::HeapPeak());
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pki") == 0 && i + 1 < argc) {
            g_pkiDir = argv[++i];
        } else if (std::strcmp(argv[i], "--entries") == 0 && i + 1 < argc) {
            g_entries = std::strtol(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: crl_bench [--pki DIR] [--entries N] [benchmark flags]\n");
            return 1;
        }
    }
    try {
        CheckBothSidesAgree();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("CRL of %ld entries: %zu bytes DER, %zu bytes PEM\n", g_entries, F().der.size(),
                F().pem.size());
    bench::RunAndPrintRatios("pellam / OpenSSL", {{"DER", "PellamDer", "OpenSslDer"},
                                                  {"PEM", "PellamPem", "OpenSslPem"},
                                                  {"client", "PellamClient", "OpenSslClient"}});
    return 0;
}
