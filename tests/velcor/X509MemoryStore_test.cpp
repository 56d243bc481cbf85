// The store interface and the memory store on the test PKI: PEM bundles
// (keys between certificates, damaged and cut blocks), PKCS#12 files with
// chains, failed imports that keep the store as it was, the lists, searches
// by subject, certificate and issuer, and the cached OpenSSL store, which
// must never cost the store its certificates (copies with a built cache
// run under the sanitizer build as well).
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509MemoryStore.h>
#include <velcor/X509Store.h>

#include <dostel/OcspResponse.h>
#include <dostel/OcspVector.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "common/printers.h"
#include "common/tools.h"
#include "pki/TestPki.h"
#include "support/ossl_ptr.h"
#include "velcor_start.h"

namespace {

using tarntest::TestPki;
using tarntest::ToUtf8;
using VelcorLib::CryptException;
using VelcorLib::X509Certificate;
using VelcorLib::X509MemoryStore;
using VelcorLib::X509Store;
using Certificates = tarnstd::TarnVector<X509Certificate>;
using OcspResponses = DostelLib::OcspVector<DostelLib::OcspResponse>;

class MemoryStoreTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tarntest::StartVelcorForTests(); }
};

const TestPki& Pki()
{
    return TestPki::ForThisRun();
}

std::string Edge(const std::string& file)
{
    return std::string(TARN_EDGE_DIR) + "/" + file;
}

template <class F>
std::optional<int> CodeOf(F&& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const CryptException& e) {
        if (detail)
            *detail = ToUtf8(e.GetErrorMessage().c_str());
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

X509Certificate Cert(const std::string& name)
{
    return X509Certificate(tarntest::ReadFile(Pki().Path(name + ".cert.pem")).c_str());
}

DostelLib::OcspResponse Response(const std::string& role)
{
    const std::string der = tarntest::ReadFile(Pki().Path(role));
    DostelLib::OcspResponse response;
    response.Decode(reinterpret_cast<const unsigned char*>(der.data()),
                    static_cast<unsigned long>(der.size()));
    return response;
}

// The subjects' common names in store order, "+key" after one whose key
// matches it.
std::vector<std::string> Names(const Certificates& certificates)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < certificates.GetSize(); ++i) {
        const X509Certificate& c = certificates.GetAt(i);
        names.push_back(ToUtf8(c.GetSubjectName().GetCommonName().c_str()) +
                        (c.HasPrivateKey() ? "+key" : ""));
    }
    return names;
}

std::string CommonName(const std::string& name)
{
    return ToUtf8(Cert(name).GetSubjectName().GetCommonName().c_str());
}

VelcorLib::X509Crl Crl(const std::string& name)
{
    const std::string der = tarntest::ReadFile(Pki().Path("crl." + name + ".der"));
    return VelcorLib::X509Crl(reinterpret_cast<const unsigned char*>(der.data()),
                              static_cast<long>(der.size()));
}

// What the imports must never touch: one OCSP response (and one CRL).
void ExpectOtherListsKept(const X509MemoryStore& store)
{
    EXPECT_EQ(1u, store.GetOcspResponses().GetSize());
    EXPECT_EQ(1u, store.GetCrls().GetSize());
}

// A store that already holds a certificate with its key, an OCSP response
// and a CRL; the imports below must keep the response and the CRL, and
// keep the certificate when they fail.
X509MemoryStore PreparedStore()
{
    const std::string p12 = tarntest::ReadFile(Pki().Path("leafEC.p12.modern"));
    X509MemoryStore store(reinterpret_cast<const unsigned char*>(p12.data()),
                          static_cast<long>(p12.size()),
                          Pki().Password("leafEC.p12.modern").c_str());
    store.AddOcspResponse(Response("ocsp.leafA-good.resp"));
    store.AddCrl(Crl("int-b"));
    return store;
}

// The middle block of a three-certificate bundle with two of its Base64
// lines taken out: the Base64 still decodes, the DER does not.
std::string WithoutTwoLines(const std::string& bundle)
{
    size_t start = bundle.find("-----BEGIN CERTIFICATE-----");
    start = bundle.find("-----BEGIN CERTIFICATE-----", start + 1);
    size_t line = bundle.find('\n', start) + 1;
    line = bundle.find('\n', line) + 1;  // keep the first body line
    const size_t end = bundle.find('\n', bundle.find('\n', line) + 1) + 1;
    return bundle.substr(0, line) + bundle.substr(end);
}

// `openssl x509 -trustout`: the certificates of `pem` as "TRUSTED
// CERTIFICATE" blocks, each trusted for emailProtection.
std::string Trusted(const std::string& pem)
{
    BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    BioPtr out(BIO_new(BIO_s_mem()));
    const ASN1_OBJECT* email = OBJ_nid2obj(NID_email_protect);
    for (;;) {
        X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
        if (!cert)
            break;
        EXPECT_EQ(1, X509_add1_trust_object(cert.get(), email));
        EXPECT_EQ(1, PEM_write_bio_X509_AUX(out.get(), cert.get()));
    }
    ERR_clear_error();
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

// The DER of `pem`'s first certificate, as a text.
std::string Der(const std::string& pem)
{
    BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    unsigned char* der = nullptr;
    const int size = cert ? i2d_X509(cert.get(), &der) : 0;
    std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(size > 0 ? size : 0));
    OPENSSL_free(der);
    return out;
}

struct PemRow
{
    const char* name;
    std::string text;
    std::optional<std::vector<std::string>> names;  // nullopt: an error
    int code;                                       // when it fails
};

TEST_F(MemoryStoreTest, ImportPemTable)
{
    const std::string certs3 = tarntest::ReadFile(Pki().Path("bundle.certs3.pem"));
    const std::string a = CommonName("leafA"), in = CommonName("int"), root = CommonName("root");
    const PemRow rows[] = {
        {"cert, key, cert", tarntest::ReadFile(Pki().Path("bundle.cert-key-cert.pem")),
         std::vector<std::string>{a, in}, 0},
        {"three certificates", certs3, std::vector<std::string>{a, in, root}, 0},
        {"text around the blocks", "before\n" + certs3 + "after\n",
         std::vector<std::string>{a, in, root}, 0},
        {"trusted certificates (x509 -trustout)", Trusted(certs3),
         std::vector<std::string>{a, in, root}, 0},
        {"a trusted certificate between plain ones",
         tarntest::ReadFile(Pki().Path("leafA.cert.pem")) +
             Trusted(tarntest::ReadFile(Pki().Path("int.cert.pem"))) +
             tarntest::ReadFile(Pki().Path("root.cert.pem")),
         std::vector<std::string>{a, in, root}, 0},
        // A text from which no certificate is read is refused, never an
        // empty store that fails every chain later as untrusted.
        {"no certificate at all", "nothing to read here\n", std::nullopt, 111},
        {"DER given as PEM", Der(certs3), std::nullopt, 111},
        {"a private key alone", tarntest::ReadFile(Pki().Path("leafA.key.pem")), std::nullopt, 111},
        {"middle block with a foreign character",
         tarntest::ReadFile(Pki().Path("bundle.certs3-corrupt.pem")), std::nullopt, 111},
        {"middle block without two lines", WithoutTwoLines(certs3), std::nullopt, 109},
        {"cut in the middle block", certs3.substr(0, certs3.size() / 2), std::nullopt, 111},
        {"key block damaged between certificates",
         tarntest::ReadFile(Pki().Path("bundle.cert-key-cert-corrupt.pem")), std::nullopt, 111},
    };
    for (const PemRow& row : rows) {
        SCOPED_TRACE(row.name);
        X509MemoryStore store = PreparedStore();
        const std::optional<int> code = CodeOf([&] { store.ImportPEM(row.text.c_str()); });
        EXPECT_EQ(0u, ERR_peek_error());
        ExpectOtherListsKept(store);
        if (row.names) {
            EXPECT_EQ(std::nullopt, code);
            EXPECT_EQ(*row.names, Names(store.GetCertificates()));
        } else {
            EXPECT_EQ(row.code, code);
            EXPECT_EQ(std::vector<std::string>{CommonName("leafEC") + "+key"},
                      Names(store.GetCertificates()));
        }
    }
    X509MemoryStore store;
    std::string detail;
    EXPECT_EQ(102, CodeOf([&] { store.ImportPEM(""); }, &detail));
    EXPECT_EQ("nDataLength<=0", detail);
    EXPECT_EQ(102, CodeOf([&] { store.ImportPEM(nullptr); }, &detail));
    EXPECT_EQ("pData=NULL", detail);
    EXPECT_EQ(102, CodeOf([&] { X509MemoryStore s(static_cast<const char*>(nullptr)); }));
}

struct Pkcs12Row
{
    const char* name;
    std::string path;
    std::string password;
    bool wide;
    std::optional<std::vector<std::string>> names;
    int code;
};

TEST_F(MemoryStoreTest, ImportPkcs12Table)
{
    const std::string a = CommonName("leafA"), in = CommonName("int"), root = CommonName("root");
    const std::string pw = Pki().Password("leafA.p12.modern");
    const Pkcs12Row rows[] = {
        {"end entity with key, then the chain in file order", Pki().Path("leafA.p12.chain"),
         Pki().Password("leafA.p12.chain"), false, std::vector<std::string>{a + "+key", in, root},
         0},
        {"RC2-40 (legacy)", Pki().Path("leafA.p12.legacy"), Pki().Password("leafA.p12.legacy"),
         true, std::vector<std::string>{a + "+key"}, 0},
        {"no keys: every certificate, none with a key", Edge("nokeys.p12"), "right", false,
         std::vector<std::string>{a}, 0},
        {"a DSA key is not kept", Edge("dsa.p12"), "right", false,
         std::vector<std::string>{CommonName("leafDSA")}, 0},
        {"wrong password", Pki().Path("leafA.p12.chain"), "wrong", false, std::nullopt, 132},
        {"wrong password, wide", Pki().Path("leafA.p12.3des"), "wrong", true, std::nullopt, 132},
        {"wide password outside ASCII", Edge("muller.p12"), "Müller", true, std::nullopt, 131},
        {"truncated", Pki().Path("leafA.p12.truncated"), pw, false, std::nullopt, 112},
        {"garbage", Pki().Path("leafA.cert.pem"), pw, false, std::nullopt, 112},
    };
    for (const Pkcs12Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string data = tarntest::ReadFile(row.path);
        const auto* p = reinterpret_cast<const unsigned char*>(data.data());
        const long size = static_cast<long>(data.size());
        X509MemoryStore store = PreparedStore();
        const std::u16string wide = tarntest::ToUtf16(row.password);
        const std::optional<int> code = CodeOf([&] {
            if (row.wide)
                store.ImportPKCS12(p, size, wide.c_str());
            else
                store.ImportPKCS12(p, size, row.password.c_str());
        });
        EXPECT_EQ(0u, ERR_peek_error());
        ExpectOtherListsKept(store);
        if (row.names) {
            EXPECT_EQ(std::nullopt, code);
            EXPECT_EQ(*row.names, Names(store.GetCertificates()));
        } else {
            EXPECT_EQ(row.code, code);
            EXPECT_EQ(std::vector<std::string>{CommonName("leafEC") + "+key"},
                      Names(store.GetCertificates()));
        }
    }
    X509MemoryStore store;
    const unsigned char byte = 0;
    std::string detail;
    EXPECT_EQ(102, CodeOf([&] { store.ImportPKCS12(nullptr, 4, "x"); }, &detail));
    EXPECT_EQ("pData=NULL", detail);
    EXPECT_EQ(102, CodeOf([&] { store.ImportPKCS12(&byte, 0, u"x"); }, &detail));
    EXPECT_EQ("nSize<=0", detail);
}

// With a key or without: the copy handed out carries the key only when
// asked; the stored certificate keeps it either way.
TEST_F(MemoryStoreTest, FindCertificateWithAndWithoutKey)
{
    const std::string p12 = tarntest::ReadFile(Pki().Path("leafA.p12.chain"));
    X509MemoryStore store(reinterpret_cast<const unsigned char*>(p12.data()),
                          static_cast<long>(p12.size()), Pki().Password("leafA.p12.chain").c_str());
    X509Certificate withKey = Cert("leafA");
    ASSERT_EQ(1, store.FindCertificate(withKey, 1));
    EXPECT_EQ(1, withKey.HasPrivateKey());
    X509Certificate withoutKey = Cert("leafA");
    ASSERT_EQ(1, store.FindCertificate(withoutKey, 0));
    EXPECT_EQ(nullptr, withoutKey.GetPrivateKey());
    EXPECT_EQ(1, store.GetCertificates().GetAt(0).HasPrivateKey());

    // A stored key that does not match the certificate is not handed out
    // without asking either.
    X509MemoryStore mixed;
    X509Certificate ec = Cert("leafEC");
    ec.SetPrivateKey(withKey.GetPrivateKey());
    mixed.AddCertificate(ec);
    X509Certificate probe = Cert("leafEC");
    ASSERT_EQ(1, mixed.FindCertificate(probe, 0));
    EXPECT_EQ(nullptr, probe.GetPrivateKey());

    // Not stored: 0, and the argument stays as it was.
    X509Certificate other = Cert("other");
    EXPECT_EQ(0, store.FindCertificate(other, 1));
    EXPECT_EQ(1, other.Equals(Cert("other")));
}

TEST_F(MemoryStoreTest, ListsAndRanges)
{
    X509MemoryStore store;
    const X509Certificate a = Cert("leafA"), in = Cert("int"), root = Cert("root");
    store.AddCertificate(a);
    store.AddCertificate(a);
    store.AddCertificate(in);
    store.RemoveCertificate(a);
    EXPECT_EQ((std::vector<std::string>{CommonName("leafA"), CommonName("int")}),
              Names(store.GetCertificates()));
    store.RemoveCertificate(root);  // not stored: nothing
    EXPECT_EQ(2u, store.GetCertificates().GetSize());

    Certificates range;
    range.Add(root);
    range.Add(a);
    range.Add(root);
    store.AddCertificateRange(range);
    EXPECT_EQ(5u, store.GetCertificates().GetSize());
    // One removal of the first equal element per element: from leafA, int,
    // root, leafA, root go the first root, the first leafA, the last root.
    store.RemoveCertificateRange(range);
    EXPECT_EQ((std::vector<std::string>{CommonName("int"), CommonName("leafA")}),
              Names(store.GetCertificates()));

    const DostelLib::OcspResponse good = Response("ocsp.leafA-good.resp");
    const DostelLib::OcspResponse revoked = Response("ocsp.leafR-revoked.resp");
    store.AddOcspResponse(good);
    store.AddOcspResponse(revoked);
    store.AddOcspResponse(good);
    store.RemoveOcspResponse(good);
    OcspResponses responses = store.GetOcspResponses();
    ASSERT_EQ(2u, responses.GetSize());
    EXPECT_EQ(1, responses.GetAt(0).Equals(revoked));
    EXPECT_EQ(1, responses.GetAt(1).Equals(good));
    OcspResponses both;
    both.Add(good);
    both.Add(revoked);
    store.AddOcspResponseRange(both);
    EXPECT_EQ(4u, store.GetOcspResponses().GetSize());
    store.RemoveOcspResponseRange(both);
    store.RemoveOcspResponseRange(both);
    EXPECT_EQ(0u, store.GetOcspResponses().GetSize());

    const VelcorLib::X509Crl a1 = Crl("int-a"), b1 = Crl("int-b");
    store.AddCrl(a1);
    store.AddCrl(b1);
    store.AddCrl(a1);
    store.RemoveCrl(a1);
    tarnstd::TarnVector<VelcorLib::X509Crl> crls = store.GetCrls();
    ASSERT_EQ(2u, crls.GetSize());
    EXPECT_EQ(1, crls.GetAt(0).Equals(b1));
    EXPECT_EQ(1, crls.GetAt(1).Equals(a1));
    tarnstd::TarnVector<VelcorLib::X509Crl> crlRange;
    crlRange.Add(a1);
    crlRange.Add(b1);
    store.AddCrlRange(crlRange);
    EXPECT_EQ(4u, store.GetCrls().GetSize());
    store.RemoveCrlRange(crlRange);
    store.RemoveCrlRange(crlRange);
    EXPECT_EQ(0u, store.GetCrls().GetSize());
    // The certificates are not touched by the CRL list.
    EXPECT_EQ(2u, store.GetCertificates().GetSize());
}

TEST_F(MemoryStoreTest, FindBySubjectAndIssuer)
{
    X509MemoryStore store;
    // int-samedn has int's subject under another key: first by subject,
    // but not int's certificates' issuer.
    store.AddCertificate(Cert("int-samedn"));
    X509Certificate intWithKey = Cert("int");
    EXPECT_EQ(0, intWithKey.HasPrivateKey());
    store.AddCertificate(Cert("int"));
    {
        // A second copy of int, this one with its key: the first copy wins.
        VelcorLib::CryptKeyRSA key;
        key.ImportPEM(tarntest::ReadFile(Pki().Path("int.key.pem")).c_str(),
                      static_cast<const char*>(nullptr));
        intWithKey.SetPrivateKey(&key);
        store.AddCertificate(intWithKey);
    }
    store.AddCertificate(Cert("root"));

    X509Certificate found;
    ASSERT_EQ(1, store.FindCertificate(Cert("int").GetSubjectName(), found));
    EXPECT_EQ(1, found.Equals(Cert("int-samedn")));
    EXPECT_EQ(0, store.FindCertificate(VelcorLib::X509Name(), found));
    EXPECT_EQ(0, store.FindCertificate(Cert("leafA").GetSubjectName(), found));

    X509Certificate issuer;
    ASSERT_EQ(1, store.FindIssuer(Cert("leafA"), issuer));
    EXPECT_EQ(1, issuer.Equals(Cert("int")));
    EXPECT_EQ(nullptr, issuer.GetPrivateKey());  // the first copy
    ASSERT_EQ(1, store.FindIssuer(Cert("root"), issuer));
    EXPECT_EQ(1, issuer.Equals(Cert("root")));  // self-signed: itself
    X509Certificate none = Cert("leafEC");
    EXPECT_EQ(0, store.FindIssuer(Cert("other"), none));
    EXPECT_EQ(1, none.Equals(Cert("leafEC")));
    EXPECT_EQ(0, store.FindIssuer(X509Certificate(), none));
    EXPECT_EQ(0u, ERR_peek_error());
}

// The certificates of a cached OpenSSL store.
std::vector<X509*> StoreCertificates(X509_STORE* store)
{
    std::vector<X509*> out;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        if (X509* c = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
            out.push_back(c);
    return out;
}

TEST_F(MemoryStoreTest, CachedStoreKeepsTheCertificates)
{
    const std::string p12 = tarntest::ReadFile(Pki().Path("leafA.p12.chain"));
    X509MemoryStore store(reinterpret_cast<const unsigned char*>(p12.data()),
                          static_cast<long>(p12.size()), Pki().Password("leafA.p12.chain").c_str());
    store.AddCertificate(Cert("int"));  // a duplicate is no failure
    X509_STORE* first = store.GetX509Store();
    ASSERT_NE(nullptr, first);
    // The store still holds its certificates, and the cache holds each of
    // them once.
    ASSERT_EQ(4u, store.GetCertificates().GetSize());
    EXPECT_EQ(1, store.GetCertificates().GetAt(0).HasPrivateKey());
    const std::vector<X509*> cached = StoreCertificates(first);
    EXPECT_EQ(3u, cached.size());
    const Certificates certificates = store.GetCertificates();
    for (size_t i = 0; i < certificates.GetSize(); ++i) {
        bool present = false;
        for (X509* c : cached)
            present = present || X509_cmp(c, certificates.GetAt(i).GetX509()) == 0;
        EXPECT_TRUE(present) << i;
    }
    // A chain builds against it.
    OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
    X509Certificate leaf = Cert("leafA");
    ASSERT_EQ(1, X509_STORE_CTX_init(ctx.get(), first, leaf.GetX509(), nullptr));
    EXPECT_EQ(1, X509_verify_cert(ctx.get()));
    ctx.reset();

    // Built anew, with later changes; the first is gone (the sanitizer
    // build sees a leak otherwise).
    store.AddCertificate(Cert("other"));
    X509_STORE* second = store.GetX509Store();
    EXPECT_EQ(4u, StoreCertificates(second).size());
    EXPECT_EQ(5u, store.GetCertificates().GetSize());
    EXPECT_EQ(0u, ERR_peek_error());

    // Copies never share the cache; each may go first.
    for (int order = 0; order < 2; ++order) {
        auto original = std::make_unique<X509MemoryStore>(store);
        original->GetX509Store();
        auto copy = std::make_unique<X509MemoryStore>(*original);
        X509MemoryStore assigned;
        assigned.GetX509Store();
        assigned = *original;
        EXPECT_NE(original->GetX509Store(), copy->GetX509Store());
        if (order == 0)
            original.reset();
        else
            copy.reset();
        X509MemoryStore& left = order == 0 ? *copy : *original;
        EXPECT_EQ(5u, left.GetCertificates().GetSize());
        EXPECT_EQ(4u, StoreCertificates(left.GetX509Store()).size());
        EXPECT_EQ(4u, StoreCertificates(assigned.GetX509Store()).size());
    }
    X509MemoryStore& self = store;
    store = self;
    EXPECT_EQ(5u, store.GetCertificates().GetSize());
}

// The base rules through a store of its own that keeps nothing but a list:
// search by subject and issuer over GetCertificates, empty CRL and OCSP
// lists, and a cache that the virtual FreeStore does not touch.
class ListStore : public X509Store
{
public:
    Certificates list;
    int freed = 0;

    int FindCertificate(X509Certificate&, int) override { return 0; }
    using X509Store::FindCertificate;
    Certificates GetCertificates() const override { return list; }

protected:
    void FreeStore() override
    {
        ++freed;
        list.RemoveAll();
        X509Store::FreeStore();
    }
};

TEST_F(MemoryStoreTest, BaseRulesOverGetCertificates)
{
    ListStore store;
    store.list.Add(Cert("leafA"));
    store.list.Add(Cert("int"));
    X509Certificate found;
    ASSERT_EQ(1, store.FindCertificate(Cert("int").GetSubjectName(), found));
    EXPECT_EQ(1, found.Equals(Cert("int")));
    ASSERT_EQ(1, store.FindIssuer(Cert("leafA"), found));
    EXPECT_EQ(1, found.Equals(Cert("int")));
    EXPECT_EQ(0, store.FindIssuer(Cert("int"), found));
    EXPECT_EQ(0u, store.GetOcspResponses().GetSize());
    EXPECT_EQ(0u, store.GetCrls().GetSize());
    EXPECT_EQ(2u, StoreCertificates(store.GetX509Store()).size());
    EXPECT_EQ(2u, StoreCertificates(store.GetX509Store()).size());
    EXPECT_EQ(0, store.freed);
    EXPECT_EQ(2u, store.list.GetSize());

    // A certificate without X509 in the list: 101, the cache stays.
    X509_STORE* before = store.GetX509Store();
    store.list.Add(X509Certificate());
    std::string detail;
    EXPECT_EQ(101, CodeOf([&] { store.GetX509Store(); }, &detail));
    EXPECT_EQ("cert.GetX509()=NULL", detail);
    EXPECT_EQ(2u, StoreCertificates(before).size());
}

}  // namespace
