// Checks that the generated test PKI is what its roles promise, so that a
// broken fixture shows up here and not as a fault of a library under test.
#include "pki/TestPki.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <sys/stat.h>

using tarntest::TestPki;

namespace {

template <class T, void (*F)(T*)>
struct Free
{
    void operator()(T* p) const { F(p); }
};
template <class T, void (*F)(T*)>
using Ptr = std::unique_ptr<T, Free<T, F>>;
using X509Ptr = Ptr<X509, X509_free>;
using CrlPtr = Ptr<X509_CRL, X509_CRL_free>;
using KeyPtr = Ptr<EVP_PKEY, EVP_PKEY_free>;
using BioPtr = Ptr<BIO, BIO_free_all>;
using StorePtr = Ptr<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = Ptr<X509_STORE_CTX, X509_STORE_CTX_free>;
using P12Ptr = Ptr<PKCS12, PKCS12_free>;
using TsRespPtr = Ptr<TS_RESP, TS_RESP_free>;
using OcspRespPtr = Ptr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using BasicPtr = Ptr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
struct X509StackFree
{
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

void FreeSequence(ASN1_SEQUENCE_ANY* s)
{
    sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free);
}

const TestPki& Pki()
{
    return TestPki::ForThisRun();
}

BioPtr OpenRole(const std::string& role)
{
    BioPtr b(BIO_new_file(Pki().Path(role).c_str(), "rb"));
    EXPECT_TRUE(b) << role;
    return b;
}

X509Ptr CertOf(const std::string& name)
{
    BioPtr b = OpenRole(name + ".cert.pem");
    return X509Ptr(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
}

CrlPtr CrlOf(const std::string& name)
{
    BioPtr b = OpenRole("crl." + name + ".der");
    return CrlPtr(d2i_X509_CRL_bio(b.get(), nullptr));
}

int64_t ToEpoch(const ASN1_TIME* t)
{
    struct tm tm = {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return -1;
    return timegm(&tm);
}

std::string SerialHex(const ASN1_INTEGER* serial)
{
    Ptr<BIGNUM, BN_free> bn(ASN1_INTEGER_to_BN(serial, nullptr));
    char* hex = BN_bn2hex(bn.get());
    std::string s(hex);
    OPENSSL_free(hex);
    return s;
}

// Verifies `leaf` against root (trusted) and the named untrusted CAs at `at`.
int VerifyAt(const std::string& leaf, std::initializer_list<const char*> untrusted, int64_t at,
             int purpose = 0)
{
    StorePtr store(X509_STORE_new());
    X509Ptr root = CertOf("root");
    X509_STORE_add_cert(store.get(), root.get());
    X509StackPtr chain(sk_X509_new_null());
    for (const char* u : untrusted)
        sk_X509_push(chain.get(), CertOf(u).release());
    X509Ptr cert = CertOf(leaf);
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), chain.get());
    X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(at));
    if (purpose)
        X509_STORE_CTX_set_purpose(ctx.get(), purpose);
    int ok = X509_verify_cert(ctx.get());
    return ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
}

}  // namespace

TEST(TestPki, EveryRoleNamesAnExistingFile)
{
    for (const std::string& role : Pki().Roles()) {
        struct stat st;
        EXPECT_EQ(0, stat(Pki().Path(role).c_str(), &st)) << role;
    }
    EXPECT_THROW(Pki().Path("no-such-role"), std::out_of_range);
}

TEST(TestPki, ManifestMatchesEveryCertificate)
{
    int count = 0;
    for (const std::string& role : Pki().Roles()) {
        const std::string suffix = ".cert.pem";
        if (role.size() <= suffix.size() ||
            role.compare(role.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string name = role.substr(0, role.size() - suffix.size());
        if (name == "client-nokey")
            continue;
        SCOPED_TRACE(name);
        X509Ptr cert = CertOf(name);
        ASSERT_TRUE(cert);
        const tarntest::TestCert& info = Pki().Cert(name);
        EXPECT_EQ(info.serialHex, SerialHex(X509_get0_serialNumber(cert.get())));
        EXPECT_EQ(info.notBefore, ToEpoch(X509_get0_notBefore(cert.get())));
        EXPECT_EQ(info.notAfter, ToEpoch(X509_get0_notAfter(cert.get())));
        BioPtr mem(BIO_new(BIO_s_mem()));
        X509_NAME_print_ex(mem.get(), X509_get_subject_name(cert.get()), 0,
                           XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
        char* data = nullptr;
        long len = BIO_get_mem_data(mem.get(), &data);
        EXPECT_EQ(info.subject, std::string(data, static_cast<size_t>(len)));
        // The DER twin holds the same certificate.
        std::vector<unsigned char> der = Pki().Bytes(name + ".cert.der");
        const unsigned char* p = der.data();
        X509Ptr fromDer(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_TRUE(fromDer);
        EXPECT_EQ(0, X509_cmp(cert.get(), fromDer.get()));
        ++count;
    }
    EXPECT_GT(count, 30);
}

struct ChainRow
{
    const char* leaf;
    std::initializer_list<const char*> untrusted;
    const char* when;  // "now" or a time name of the manifest
    int purpose;
    int expected;
};

TEST(TestPki, ChainsVerifyAsTheirRolesSay)
{
    const ChainRow rows[] = {
        {"leafA", {"int"}, "now", 0, X509_V_OK},
        {"leafEC", {"int"}, "now", 0, X509_V_OK},
        {"leafPSS", {"int"}, "now", 0, X509_V_OK},
        {"leafX", {"int2"}, "now", 0, X509_V_OK},
        {"leafA", {}, "now", 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"leafExpired", {"int"}, "now", 0, X509_V_ERR_CERT_HAS_EXPIRED},
        {"leafA", {"int"}, "root.not_before", 0, X509_V_ERR_CERT_NOT_YET_VALID},
        {"tls-server", {"int"}, "now", X509_PURPOSE_SSL_SERVER, X509_V_OK},
        {"tls-expired", {"int"}, "now", X509_PURPOSE_SSL_SERVER, X509_V_ERR_CERT_HAS_EXPIRED},
        {"tls-notyet", {"int"}, "now", X509_PURPOSE_SSL_SERVER, X509_V_ERR_CERT_NOT_YET_VALID},
        {"tls-otherca",
         {"int"},
         "now",
         X509_PURPOSE_SSL_SERVER,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"client", {"int"}, "now", X509_PURPOSE_SSL_CLIENT, X509_V_OK},
        {"tsa", {"int"}, "tsa.at", X509_PURPOSE_TIMESTAMP_SIGN, X509_V_OK},
        {"tsa", {"int"}, "root.not_before", X509_PURPOSE_TIMESTAMP_SIGN, X509_V_OK},
        {"tsa-noeku", {"int"}, "tsa.at", X509_PURPOSE_TIMESTAMP_SIGN, X509_V_ERR_INVALID_PURPOSE},
        {"tsa-noncritical",
         {"int"},
         "tsa.at",
         X509_PURPOSE_TIMESTAMP_SIGN,
         X509_V_ERR_INVALID_PURPOSE},
        {"ocsp", {"int"}, "ocsp.at", X509_PURPOSE_OCSP_HELPER, X509_V_OK},
    };
    for (const ChainRow& row : rows) {
        SCOPED_TRACE(std::string(row.leaf) + " at " + row.when);
        int64_t at = std::string(row.when) == "now" ? time(nullptr) : Pki().Time(row.when);
        if (std::string(row.when) == "root.not_before")
            at += 3600;
        EXPECT_EQ(row.expected, VerifyAt(row.leaf, row.untrusted, at, row.purpose));
    }
}

TEST(TestPki, TlsCertificatesNameLoopback)
{
    X509Ptr server = CertOf("tls-server");
    EXPECT_EQ(1, X509_check_host(server.get(), "localhost", 0, 0, nullptr));
    EXPECT_EQ(1, X509_check_ip_asc(server.get(), "127.0.0.1", 0));
    X509Ptr nameOnly = CertOf("tls-nameonly");
    EXPECT_EQ(1, X509_check_host(nameOnly.get(), "localhost", 0, 0, nullptr));
    EXPECT_EQ(0, X509_check_ip_asc(nameOnly.get(), "127.0.0.1", 0));
    X509Ptr wrong = CertOf("tls-wrongname");
    EXPECT_EQ(0, X509_check_host(wrong.get(), "localhost", 0, 0, nullptr));
    EXPECT_EQ(NID_sha1WithRSAEncryption, X509_get_signature_nid(CertOf("tls-sha1").get()));
    EXPECT_EQ(NID_sha256WithRSAEncryption, X509_get_signature_nid(server.get()));
}

TEST(TestPki, LeavesPointAtTheFront)
{
    X509Ptr leaf = CertOf("leafA");
    Ptr<STACK_OF(DIST_POINT), CRL_DIST_POINTS_free> dps(static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(leaf.get(), NID_crl_distribution_points, nullptr, nullptr)));
    ASSERT_TRUE(dps);
    ASSERT_EQ(1, sk_DIST_POINT_num(dps.get()));
    GENERAL_NAME* gn =
        sk_GENERAL_NAME_value(sk_DIST_POINT_value(dps.get(), 0)->distpoint->name.fullname, 0);
    ASSERT_EQ(GEN_URI, gn->type);
    EXPECT_EQ(Pki().Url("crl.int"), reinterpret_cast<const char*>(
                                        ASN1_STRING_get0_data(gn->d.uniformResourceIdentifier)));
    Ptr<STACK_OF(OPENSSL_STRING), X509_email_free> ocsp(X509_get1_ocsp(leaf.get()));
    ASSERT_EQ(1, sk_OPENSSL_STRING_num(ocsp.get()));
    EXPECT_EQ(Pki().Url("ocsp.int"), sk_OPENSSL_STRING_value(ocsp.get(), 0));

    // The list in its documented order: ldap, https, failing http, HTTP in
    // capitals, a relative name, the good one.
    X509Ptr listed = CertOf("leafCrldpList");
    Ptr<STACK_OF(DIST_POINT), CRL_DIST_POINTS_free> list(static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(listed.get(), NID_crl_distribution_points, nullptr, nullptr)));
    ASSERT_EQ(6, sk_DIST_POINT_num(list.get()));
    const char* urls[] = {"crl.int.ldap", "crl.int.tls", "crl.missing",
                          "crl.int.caps", nullptr,       "crl.int"};
    for (int i = 0; i < 6; ++i) {
        DIST_POINT_NAME* name = sk_DIST_POINT_value(list.get(), i)->distpoint;
        if (!urls[i]) {
            EXPECT_EQ(1, name->type) << "relative name";
            continue;
        }
        ASSERT_EQ(0, name->type);
        GENERAL_NAME* u = sk_GENERAL_NAME_value(name->name.fullname, 0);
        EXPECT_EQ(Pki().Url(urls[i]), reinterpret_cast<const char*>(
                                          ASN1_STRING_get0_data(u->d.uniformResourceIdentifier)));
    }
    EXPECT_EQ(nullptr, X509_get_ext_d2i(CertOf("leafNoCrldp").get(), NID_crl_distribution_points,
                                        nullptr, nullptr));
}

struct KeyRow
{
    const char* role;
    const char* cert;
    const char* pemHeader;  // first line, or nullptr for DER
    bool encrypted;
};

TEST(TestPki, KeysOpenInEveryFormWithTheirPasswordsOnly)
{
    const KeyRow rows[] = {
        {"leafA.key.pem", "leafA", "-----BEGIN PRIVATE KEY-----", false},
        {"leafA.key.enc.pem", "leafA", "-----BEGIN ENCRYPTED PRIVATE KEY-----", true},
        {"leafA.key.trad.pem", "leafA", "-----BEGIN RSA PRIVATE KEY-----", false},
        {"leafA.key.trad-aes256.pem", "leafA", "-----BEGIN RSA PRIVATE KEY-----", true},
        {"leafA.key.trad-des3.pem", "leafA", "-----BEGIN RSA PRIVATE KEY-----", true},
        {"leafA.key.der", "leafA", nullptr, false},
        {"leafEC.key.pem", "leafEC", "-----BEGIN PRIVATE KEY-----", false},
        {"leafEC.key.enc.pem", "leafEC", "-----BEGIN ENCRYPTED PRIVATE KEY-----", true},
        {"leafEC.key.trad.pem", "leafEC", "-----BEGIN EC PRIVATE KEY-----", false},
        {"leafEC.key.trad-aes256.pem", "leafEC", "-----BEGIN EC PRIVATE KEY-----", true},
        {"leafEC.key.trad-des3.pem", "leafEC", "-----BEGIN EC PRIVATE KEY-----", true},
        {"leafEC.key.der", "leafEC", nullptr, false},
        {"leafDSA.key.der", "leafDSA", nullptr, false},
        {"leafEC384.key.der", "leafEC384", nullptr, false},
        {"leafRSA4096.key.der", "leafRSA4096", nullptr, false},
        {"tsa.key.pem", "tsa", "-----BEGIN PRIVATE KEY-----", false},
        {"tls-server.key.pem", "tls-server", "-----BEGIN PRIVATE KEY-----", false},
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.role);
        std::string text = Pki().Text(row.role);
        if (row.pemHeader) {
            EXPECT_EQ(0u, text.rfind(row.pemHeader, 0));
        }
        if (row.encrypted && std::string(row.pemHeader).find("RSA") != std::string::npos) {
            EXPECT_NE(std::string::npos, text.find("DEK-Info:"));
        }
        std::string pw = row.encrypted ? Pki().Password(row.role) : "";
        auto load = [&](const char* pass) {
            ERR_clear_error();
            BioPtr b = OpenRole(row.role);
            if (!row.pemHeader)
                return KeyPtr(d2i_PrivateKey_bio(b.get(), nullptr));
            return KeyPtr(
                PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, const_cast<char*>(pass)));
        };
        KeyPtr key = load(pw.c_str());
        ASSERT_TRUE(key);
        EXPECT_EQ(1, X509_check_private_key(CertOf(row.cert).get(), key.get()));
        if (row.encrypted) {
            EXPECT_FALSE(load("wrong password"));
        }
    }
    ERR_clear_error();
}

struct P12Row
{
    const char* role;
    bool opens;
    bool hasKey;
    int extraCerts;
};

class TestPkiP12 : public ::testing::Test
{
protected:
    // RC2-40 needs the legacy provider, as in the libraries' start-up.
    void SetUp() override
    {
        m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        m_default = OSSL_PROVIDER_load(nullptr, "default");
        ASSERT_TRUE(m_legacy && m_default);
    }
    void TearDown() override
    {
        OSSL_PROVIDER_unload(m_legacy);
        OSSL_PROVIDER_unload(m_default);
    }
    OSSL_PROVIDER* m_legacy = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
};

TEST_F(TestPkiP12, EveryVariantOpensWithItsPasswordOrFails)
{
    const P12Row rows[] = {
        {"leafA.p12.modern", true, true, 0},      {"leafA.p12.3des", true, true, 0},
        {"leafA.p12.legacy", true, true, 0},      {"leafA.p12.emptypass", true, true, 0},
        {"leafA.p12.unprotected", true, true, 0}, {"leafA.p12.chain", true, true, 2},
        {"leafA.p12.certonly", true, false, 1},   {"leafA.p12.nonascii", true, true, 0},
        {"leafA.p12.truncated", false, false, 0}, {"leafEC.p12.modern", true, true, 0},
        {"leafEC.p12.3des", true, true, 0},       {"leafEC.p12.legacy", true, true, 0},
        {"client.p12.modern", true, true, 1},
    };
    for (const P12Row& row : rows) {
        SCOPED_TRACE(row.role);
        ERR_clear_error();
        BioPtr b = OpenRole(row.role);
        P12Ptr p12(d2i_PKCS12_bio(b.get(), nullptr));
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* ca = nullptr;
        std::string pw = Pki().Password(row.role);
        bool ok = p12 && PKCS12_parse(p12.get(), pw.c_str(), &key, &cert, &ca) == 1;
        KeyPtr keyOwner(key);
        X509Ptr certOwner(cert);
        X509StackPtr caOwner(ca);
        EXPECT_EQ(row.opens, ok);
        if (!ok)
            continue;
        EXPECT_EQ(row.hasKey, key != nullptr);
        if (row.hasKey) {
            EXPECT_EQ(1, X509_check_private_key(cert, key));
        }
        EXPECT_EQ(row.extraCerts, ca ? sk_X509_num(ca) : 0);
        if (!pw.empty() && p12) {
            EVP_PKEY* k2 = nullptr;
            X509* c2 = nullptr;
            EXPECT_NE(1, PKCS12_parse(p12.get(), "wrong", &k2, &c2, nullptr));
            EVP_PKEY_free(k2);
            X509_free(c2);
        }
    }
    ERR_clear_error();
}

TEST(TestPki, BundlesHoldThreeBlocksAndTheCorruptCopiesFail)
{
    // PEM_X509_INFO_read_bio joins a key to the certificate before it.
    struct Row
    {
        const char* role;
        int infos;  // 0: unreadable
    } rows[] = {{"bundle.certs3.pem", 3},
                {"bundle.certs3-corrupt.pem", 0},
                {"bundle.cert-key-cert.pem", 2},
                {"bundle.cert-key-cert-corrupt.pem", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.role);
        ERR_clear_error();
        BioPtr b = OpenRole(row.role);
        STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(b.get(), nullptr, nullptr, nullptr);
        EXPECT_EQ(row.infos != 0, infos != nullptr);
        if (infos) {
            EXPECT_EQ(row.infos, sk_X509_INFO_num(infos));
            sk_X509_INFO_pop_free(infos, X509_INFO_free);
        }
    }
    ERR_clear_error();
}

struct CrlRow
{
    const char* name;
    long version;  // 0 = v1, 1 = v2
    std::initializer_list<const char*> revoked;
    bool criticalUnknown;
};

TEST(TestPki, CrlsListWhatTheirTimesSay)
{
    const CrlRow rows[] = {
        {"int-a", 1, {}, false},
        {"int-a-v1", 0, {}, false},
        {"int-b", 1, {"leafR"}, false},
        {"int-b-v1", 0, {"leafR"}, false},
        {"int-b-critical", 1, {"leafR"}, true},
        {"int-now", 1, {"leafR", "leafH"}, false},
        {"root-before", 1, {}, false},
        {"root-after", 1, {"int2"}, false},
        {"root-now", 1, {"int2"}, false},
        {"int-samedn-now", 1, {}, false},
    };
    for (const CrlRow& row : rows) {
        SCOPED_TRACE(row.name);
        CrlPtr crl = CrlOf(row.name);
        ASSERT_TRUE(crl);
        std::string n = row.name;
        EXPECT_EQ(Pki().Time("crl." + n + ".this_update"),
                  ToEpoch(X509_CRL_get0_lastUpdate(crl.get())));
        EXPECT_EQ(Pki().Time("crl." + n + ".next_update"),
                  ToEpoch(X509_CRL_get0_nextUpdate(crl.get())));
        EXPECT_EQ(row.version, X509_CRL_get_version(crl.get()));
        STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl.get());
        ASSERT_EQ(static_cast<int>(row.revoked.size()), revoked ? sk_X509_REVOKED_num(revoked) : 0);
        for (const char* who : row.revoked) {
            bool found = false;
            for (int i = 0; revoked && i < sk_X509_REVOKED_num(revoked); ++i) {
                X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
                if (SerialHex(X509_REVOKED_get0_serialNumber(r)) != Pki().Cert(who).serialHex)
                    continue;
                found = true;
                const char* when = std::string(who) == "leafR"   ? "R"
                                   : std::string(who) == "leafH" ? "H"
                                                                 : "r";
                EXPECT_EQ(Pki().Time(when), ToEpoch(X509_REVOKED_get0_revocationDate(r)));
            }
            EXPECT_TRUE(found) << who;
        }
        bool critical = false;
        for (int i = 0; i < X509_CRL_get_ext_count(crl.get()); ++i) {
            X509_EXTENSION* ext = X509_CRL_get_ext(crl.get(), i);
            critical |= X509_EXTENSION_get_critical(ext) &&
                        OBJ_obj2nid(X509_EXTENSION_get_object(ext)) == NID_undef;
        }
        EXPECT_EQ(row.criticalUnknown, critical);
        // The PKCS#7 form carries the same CRL.
        BioPtr p7bio = OpenRole("crl." + n + ".p7");
        Ptr<PKCS7, PKCS7_free> p7(d2i_PKCS7_bio(p7bio.get(), nullptr));
        ASSERT_TRUE(p7 && PKCS7_type_is_signed(p7.get()));
        ASSERT_EQ(1, sk_X509_CRL_num(p7->d.sign->crl));
        EXPECT_EQ(0, X509_CRL_cmp(crl.get(), sk_X509_CRL_value(p7->d.sign->crl, 0)));
    }
    // Int's CRL verifies under Int's key; the same-name CA's does not.
    Ptr<EVP_PKEY, EVP_PKEY_free> intKey(X509_get_pubkey(CertOf("int").get()));
    EXPECT_EQ(1, X509_CRL_verify(CrlOf("int-now").get(), intKey.get()));
    EXPECT_NE(1, X509_CRL_verify(CrlOf("int-samedn-now").get(), intKey.get()));
    ERR_clear_error();
}

TEST(TestPki, DayCrlsForTheDateDownload)
{
    struct Row
    {
        const char* file;    // below crlday.dir
        int64_t lastUpdate;  // -1: no file; 0: not a CRL
    } rows[] = {
        {"after/11-01-2018.pem", 1515664800},
        {"after/12-01-2018.pem", -1},
        {"before/11-01-2018.pem", 1515657600},
        {"before/12-01-2018.pem", 1515744000},
        {"equal/11-01-2018.pem", 1515663480},
        {"equal/12-01-2018.pem", 1515744000},
        {"second-missing/11-01-2018.pem", 1515657600},
        {"second-missing/12-01-2018.pem", -1},
        {"second-stale/11-01-2018.pem", 1515657600},
        {"second-stale/12-01-2018.pem", 1515661200},
        {"empty/11-01-2018.pem", 0},
        {"html/11-01-2018.pem", 0},
    };
    EXPECT_EQ(1515663480, Pki().Time("crlday.issue"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        std::string path = Pki().Path("crlday.dir") + "/" + row.file;
        BioPtr b(BIO_new_file(path.c_str(), "rb"));
        ERR_clear_error();
        if (row.lastUpdate < 0) {
            EXPECT_FALSE(b);
            continue;
        }
        ASSERT_TRUE(b);
        CrlPtr crl(PEM_read_bio_X509_CRL(b.get(), nullptr, nullptr, nullptr));
        if (row.lastUpdate == 0) {
            EXPECT_FALSE(crl);
            continue;
        }
        ASSERT_TRUE(crl);
        EXPECT_EQ(row.lastUpdate, ToEpoch(X509_CRL_get0_lastUpdate(crl.get())));
    }
    ERR_clear_error();
}

TEST(TestPki, TimeStampRepliesOfTheRealToolCarryTheirStatus)
{
    struct Row
    {
        const char* role;
        long status;
        int failureBit;         // -1: none
        int essSigningCertNid;  // NID_undef when there is no token
    } rows[] = {
        {"tsa.default.tsr", 0, -1, NID_id_smime_aa_signingCertificateV2},
        {"tsa.essv1.tsr", 0, -1, NID_id_smime_aa_signingCertificate},
        {"tsa.otherca.tsr", 0, -1, NID_id_smime_aa_signingCertificateV2},
        {"tsa.nocerts.tsr", 0, -1, NID_id_smime_aa_signingCertificateV2},
        {"tsa.badalg.tsr", 2, TS_INFO_BAD_ALG, NID_undef},
        {"tsa.badpolicy.tsr", 2, TS_INFO_UNACCEPTED_POLICY, NID_undef},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.role);
        BioPtr b = OpenRole(row.role);
        TsRespPtr resp(d2i_TS_RESP_bio(b.get(), nullptr));
        ASSERT_TRUE(resp);
        TS_STATUS_INFO* si = TS_RESP_get_status_info(resp.get());
        EXPECT_EQ(row.status, ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(si)));
        const ASN1_BIT_STRING* fi = TS_STATUS_INFO_get0_failure_info(si);
        if (row.failureBit >= 0) {
            EXPECT_TRUE(fi && ASN1_BIT_STRING_get_bit(fi, row.failureBit));
        }
        PKCS7* token = TS_RESP_get_token(resp.get());
        EXPECT_EQ(row.essSigningCertNid != NID_undef, token != nullptr);
        if (!token)
            continue;
        PKCS7_SIGNER_INFO* si0 = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token), 0);
        EXPECT_NE(nullptr, PKCS7_get_signed_attribute(si0, row.essSigningCertNid));
        TS_TST_INFO* tst = TS_RESP_get_tst_info(resp.get());
        EXPECT_EQ(Pki().Time("tsa.at"), ToEpoch(TS_TST_INFO_get_time(tst)));
        EXPECT_EQ(std::string(row.role) != "tsa.nocerts.tsr", sk_X509_num(token->d.sign->cert) > 0);
    }
}

// The crafted replies are read as plain DER: OpenSSL's own TS_RESP decoder
// refuses some of them (a granted status without a token), which is the point.
TEST(TestPki, CraftedTimeStampRepliesHoldTheirStatusAndFailureBits)
{
    struct Row
    {
        const char* role;
        long status;
        std::initializer_list<int> bits;  // failInfo bits set; empty: no failInfo
    } rows[] = {
        {"tsa.status6.tsr", 6, {}},
        {"tsa.status-neg.tsr", -1, {}},
        {"tsa.granted-notoken.tsr", 0, {}},
        {"tsa.rejection-bit1.tsr", 2, {1}},
        {"tsa.rejection-bits2-5.tsr", 2, {2, 5}},
        {"tsa.rejection-noinfo.tsr", 2, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.role);
        std::vector<unsigned char> der = Pki().Bytes(row.role);
        const unsigned char* p = der.data();
        Ptr<ASN1_SEQUENCE_ANY, FreeSequence> resp(
            d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_TRUE(resp);
        ASSERT_EQ(1, sk_ASN1_TYPE_num(resp.get()));  // no token
        ASN1_TYPE* statusInfo = sk_ASN1_TYPE_value(resp.get(), 0);
        ASSERT_EQ(V_ASN1_SEQUENCE, statusInfo->type);
        const unsigned char* q = statusInfo->value.sequence->data;
        Ptr<ASN1_SEQUENCE_ANY, FreeSequence> si(
            d2i_ASN1_SEQUENCE_ANY(nullptr, &q, statusInfo->value.sequence->length));
        ASSERT_TRUE(si);
        ASN1_TYPE* status = sk_ASN1_TYPE_value(si.get(), 0);
        ASSERT_TRUE(status->type == V_ASN1_INTEGER || status->type == V_ASN1_NEG_INTEGER);
        EXPECT_EQ(row.status, ASN1_INTEGER_get(status->value.integer));
        ASSERT_EQ(row.bits.size() == 0 ? 1 : 2, sk_ASN1_TYPE_num(si.get()));
        if (row.bits.size() == 0)
            continue;
        ASN1_TYPE* fi = sk_ASN1_TYPE_value(si.get(), 1);
        ASSERT_EQ(V_ASN1_BIT_STRING, fi->type);
        for (int bit = 0; bit < 32; ++bit) {
            bool wanted = std::find(row.bits.begin(), row.bits.end(), bit) != row.bits.end();
            EXPECT_EQ(wanted, ASN1_BIT_STRING_get_bit(fi->value.bit_string, bit) == 1) << bit;
        }
    }
}

TEST(TestPki, CannedOcspResponsesCarryTheirStatus)
{
    struct Row
    {
        const char* role;
        const char* cert;
        int status;  // V_OCSP_CERTSTATUS_*
        bool nextUpdate;
        bool byKey;
        bool certs;
    } rows[] = {
        {"ocsp.leafA-good.resp", "leafA", V_OCSP_CERTSTATUS_GOOD, false, false, true},
        {"ocsp.leafR-revoked.resp", "leafR", V_OCSP_CERTSTATUS_REVOKED, false, false, true},
        {"ocsp.leafH-hold.resp", "leafH", V_OCSP_CERTSTATUS_REVOKED, false, false, true},
        {"ocsp.leafA-nmin.resp", "leafA", V_OCSP_CERTSTATUS_GOOD, true, false, true},
        {"ocsp.leafA-ndays.resp", "leafA", V_OCSP_CERTSTATUS_GOOD, true, false, true},
        {"ocsp.leafA-keyid.resp", "leafA", V_OCSP_CERTSTATUS_GOOD, false, true, true},
        {"ocsp.leafA-nocerts.resp", "leafA", V_OCSP_CERTSTATUS_GOOD, false, false, false},
        {"ocsp.leafA-casigned.resp", "leafA", V_OCSP_CERTSTATUS_GOOD, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.role);
        BioPtr b = OpenRole(row.role);
        OcspRespPtr resp(d2i_OCSP_RESPONSE_bio(b.get(), nullptr));
        ASSERT_TRUE(resp);
        ASSERT_EQ(OCSP_RESPONSE_STATUS_SUCCESSFUL, OCSP_response_status(resp.get()));
        BasicPtr basic(OCSP_response_get1_basic(resp.get()));
        ASSERT_TRUE(basic);
        EXPECT_EQ(Pki().Time("ocsp.at"), ToEpoch(OCSP_resp_get0_produced_at(basic.get())));
        Ptr<OCSP_CERTID, OCSP_CERTID_free> id(
            OCSP_cert_to_id(nullptr, CertOf(row.cert).get(), CertOf("int").get()));
        int status = -1, reason = -1;
        ASN1_GENERALIZEDTIME *revtime = nullptr, *thisupd = nullptr, *nextupd = nullptr;
        ASSERT_EQ(1, OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revtime,
                                           &thisupd, &nextupd));
        EXPECT_EQ(row.status, status);
        EXPECT_EQ(row.nextUpdate, nextupd != nullptr);
        const ASN1_OCTET_STRING* key = nullptr;
        const X509_NAME* name = nullptr;
        OCSP_resp_get0_id(basic.get(), &key, &name);
        EXPECT_EQ(row.byKey, key != nullptr);
        EXPECT_EQ(row.certs, sk_X509_num(OCSP_resp_get0_certs(basic.get())) > 0);
        if (std::string(row.cert) == "leafR") {
            EXPECT_EQ(OCSP_REVOKED_STATUS_KEYCOMPROMISE, reason);
            EXPECT_EQ(Pki().Time("R"), ToEpoch(revtime));
        }
    }
    BioPtr b = OpenRole("ocsp.trylater.resp");
    OcspRespPtr tryLater(d2i_OCSP_RESPONSE_bio(b.get(), nullptr));
    ASSERT_TRUE(tryLater);
    EXPECT_EQ(OCSP_RESPONSE_STATUS_TRYLATER, OCSP_response_status(tryLater.get()));
}
