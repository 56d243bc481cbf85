// The proof-of-existence store over values of the test PKI and the time-stamp
// token fixture.
#include <velcor/ValidationDataStore.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>

#include <dostel/OcspResponse.h>
#include <mirvan/TspTimeStamp.h>

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pki/TestPki.h"
#include "velcor/velcor_start.h"

namespace {

using tarntest::TestPki;
using VelcorLib::ValidationDataPOEItem;
using VelcorLib::ValidationDataStore;
using VelcorLib::X509Certificate;
using VelcorLib::X509Crl;
using Hash = tarnstd::TarnArray<unsigned char>;

// Starts the library on each call before handing out the PKI, so a helper that goes through here
// cannot build a library object too early. It is called many times in one run, so the start
// routine has to tolerate repetition.
const TestPki& Pki()
{
    tarntest::StartVelcorForTests();
    return TestPki::ForThisRun();
}

X509Certificate Cert(const std::string& name)
{
    return X509Certificate(Pki().Text(name + ".cert.pem").c_str());
}

X509Crl Crl(const std::string& name)
{
    // The DER bytes stay in a named local so that the pointer handed to the parser is valid for
    // the whole constructor call.
    const std::vector<unsigned char> der = Pki().Bytes("crl." + name + ".der");
    return X509Crl(der.data(), static_cast<long>(der.size()));
}

DostelLib::OcspResponse Ocsp(const std::string& name)
{
    const std::vector<unsigned char> der = Pki().Bytes("ocsp." + name + ".resp");
    DostelLib::OcspResponse response;
    response.Decode(der.data(), static_cast<unsigned long>(der.size()));
    return response;
}

MirvanLib::TspTimeStamp TokenFrom(const std::vector<unsigned char>& der)
{
    MirvanLib::TspTimeStamp token;
    token.Decode(der.data(), static_cast<unsigned int>(der.size()));
    return token;
}

MirvanLib::TspTimeStamp PkiToken()
{
    return TokenFrom(Pki().Bytes("tsa.default.token"));
}

// Unlike the PKI helpers, this one does not start the library. Callers load something through
// Pki() first: both Kinds() and the equality test build PkiToken() before they come here.
MirvanLib::TspTimeStamp FixtureToken(const char* file)
{
    std::ifstream in(std::string(TARN_TSTOKEN_DIR) + "/" + file, std::ios::binary);
    // The extra parentheses around the first iterator make this a variable; without them the line
    // would declare a function named der.
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    // A file that cannot be opened yields an empty vector rather than an error, so this check is
    // what names the bad path. It does not stop the test, and the decode below still runs.
    EXPECT_FALSE(der.empty()) << file;
    return TokenFrom(der);
}

Hash Bytes(std::initializer_list<unsigned char> b)
{
    // The vector dies on return, so the result is usable only because the array constructor takes
    // the bytes by pointer and length into itself.
    const std::vector<unsigned char> v(b);
    return Hash(v.data(), v.size());
}

// One kind of value: two distinct values of it, its adder, its POE query
// and its list.
struct Kind
{
    const char* name;
    // The index is 0 or 1 and picks one of the two sample values; the last argument is the time to
    // record.
    std::function<void(ValidationDataStore&, int which, int64_t)> add;
    // Returns 1 and writes the time when the value is in the list, or 0 without touching the out
    // value when it is absent.
    std::function<int(const ValidationDataStore&, int which, int64_t*)> get;
    std::function<size_t(const ValidationDataStore&)> count;
};

// Builds the table of kinds that drives the earliest-time test. The sample values are
// function-local statics, so they are loaded once, on the first call from a running test, and the
// captureless lambdas can still refer to them after this function has returned.
std::vector<Kind> Kinds()
{
    // These load first and go through Pki(), which starts the library before the token fixture
    // further down is decoded.
    static const X509Certificate certs[] = {Cert("leafA"), Cert("int")};
    static const X509Crl crls[] = {Crl("int-a"), Crl("int-b")};
    static const DostelLib::OcspResponse resps[] = {Ocsp("leafA-good"), Ocsp("leafR-revoked")};
    // Both time-stamp kinds use the same two tokens; what separates them is the list the adder
    // writes to.
    static const MirvanLib::TspTimeStamp tokens[] = {PkiToken(), FixtureToken("real.token.der")};
    // Equal in length and different in the last byte alone, so telling them apart takes a
    // comparison of the whole content.
    static const Hash hashes[] = {Bytes({1, 2, 3}), Bytes({1, 2, 4})};
    return {
        {"certificate",
         [](ValidationDataStore& s, int w, int64_t t) { s.AddCertificate(&certs[w], t); },
         [](const ValidationDataStore& s, int w, int64_t* p) {
             return s.GetPOECertificate(&certs[w], p);
         },
         [](const ValidationDataStore& s) { return s.GetCertificates().GetSize(); }},
        {"crl", [](ValidationDataStore& s, int w, int64_t t) { s.AddCrl(&crls[w], t); },
         [](const ValidationDataStore& s, int w, int64_t* p) { return s.GetPOECrl(&crls[w], p); },
         [](const ValidationDataStore& s) { return s.GetCrls().GetSize(); }},
        {"ocsp", [](ValidationDataStore& s, int w, int64_t t) { s.AddOcsp(&resps[w], t); },
         [](const ValidationDataStore& s, int w, int64_t* p) { return s.GetPOEOcsp(&resps[w], p); },
         [](const ValidationDataStore& s) { return s.GetOcsps().GetSize(); }},
        {"signature time stamp",
         [](ValidationDataStore& s, int w, int64_t t) { s.AddSignatureTimeStamp(&tokens[w], t); },
         [](const ValidationDataStore& s, int w, int64_t* p) {
             return s.GetPOESignatureTimeStamp(&tokens[w], p);
         },
         [](const ValidationDataStore& s) { return s.GetTimeStamps().GetSize(); }},
        {"archive time stamp",
         [](ValidationDataStore& s, int w, int64_t t) { s.AddArchiveTimeStamp(&tokens[w], t); },
         [](const ValidationDataStore& s, int w, int64_t* p) {
             return s.GetPOEArchiveTimeStamp(&tokens[w], p);
         },
         [](const ValidationDataStore& s) { return s.GetArchiveTimeStamps().GetSize(); }},
        {"hash", [](ValidationDataStore& s, int w, int64_t t) { s.AddHash(&hashes[w], t); },
         [](const ValidationDataStore& s, int w, int64_t* p) {
             return s.GetPOEHash(&hashes[w], p);
         },
         [](const ValidationDataStore& s) { return s.GetHashes().GetSize(); }},
    };
}

struct PoeRow
{
    const char* name;
    std::vector<int64_t> times;  // given in this order for one value
    int64_t expected;
};

// A time of 0 means unknown and loses to any other time, whichever comes first. In the last row
// 100 is stored, 0 is ignored, 50 is earlier and replaces it, and the final 0 is ignored again,
// which leaves 50.
const PoeRow kPoeRows[] = {
    {"earlier lowers, later keeps", {200, 100, 300}, 100},
    {"a given 0 keeps a known time", {200, 100, 300, 0}, 100},
    {"a stored 0 takes any time", {0, 50}, 50},
    {"0 alone stays unknown", {0}, 0},
    {"0 between times", {100, 0, 50, 0}, 50},
};

// Runs each of the six kinds through each of the five rows, with a fresh store every time so that
// no entry carries over.
TEST(ValidationDataStore, EachListKeepsTheEarliestTime)
{
    for (const Kind& kind : Kinds()) {
        for (const PoeRow& row : kPoeRows) {
            SCOPED_TRACE(std::string(kind.name) + ": " + row.name);
            ValidationDataStore store;
            for (int64_t t : row.times)
                kind.add(store, 0, t);
            // No row uses -7, so a query that reports success without writing the time is caught,
            // even in the row that expects 0.
            int64_t poe = -7;
            EXPECT_EQ(1, kind.get(store, 0, &poe));
            EXPECT_EQ(row.expected, poe);
            // Up to four adds of one value have gone in, and they must have merged into a single
            // entry.
            EXPECT_EQ(1u, kind.count(store));
            // Another value of the kind is a second entry with its own time.
            int64_t other = -7;
            EXPECT_EQ(0, kind.get(store, 1, &other));
            EXPECT_EQ(-7, other);  // an absent value leaves the out value alone
            // 400 is later than any time in the rows. If the two entries shared a time, the
            // earlier one would win and the read below would not give 400.
            kind.add(store, 1, 400);
            EXPECT_EQ(2u, kind.count(store));
            EXPECT_EQ(1, kind.get(store, 1, &other));
            EXPECT_EQ(400, other);
        }
    }
}

TEST(ValidationDataStore, EqualityOfTokensHashesAndOpenSslObjects)
{
    ValidationDataStore store;
    const MirvanLib::TspTimeStamp token = PkiToken();
    // A second object with equal content, so the lookups below succeed only if the store compares
    // tokens by value and not by address.
    const MirvanLib::TspTimeStamp sameToken(token);
    store.AddSignatureTimeStamp(&token, 10);
    store.AddArchiveTimeStamp(&sameToken, 20);
    // Merges into the signature entry, where 10 is earlier than 30 and stays. The archive list
    // holds the same token separately and keeps its 20.
    store.AddSignatureTimeStamp(&sameToken, 30);
    ASSERT_EQ(1u, store.GetTimeStamps().GetSize());
    ASSERT_EQ(1u, store.GetArchiveTimeStamps().GetSize());
    int64_t poe = 0;
    EXPECT_EQ(1, store.GetPOESignatureTimeStamp(&sameToken, &poe));
    EXPECT_EQ(10, poe);
    EXPECT_EQ(1, store.GetPOEArchiveTimeStamp(&token, &poe));
    EXPECT_EQ(20, poe);
    const MirvanLib::TspTimeStamp other = FixtureToken("essv1.token.der");
    EXPECT_EQ(0, store.GetPOEArchiveTimeStamp(&other, &poe));

    // Two separate empty arrays count as the same value, while one zero byte is a different one.
    // Three adds therefore give two entries, and the empty one keeps 5, the earlier of 5 and 6.
    const Hash empty;
    const Hash emptyToo;
    const Hash one = Bytes({0});
    store.AddHash(&empty, 5);
    store.AddHash(&emptyToo, 6);
    store.AddHash(&one, 7);
    EXPECT_EQ(2u, store.GetHashes().GetSize());
    EXPECT_EQ(1, store.GetPOEHash(&emptyToo, &poe));
    EXPECT_EQ(5, poe);
    EXPECT_EQ(1, store.GetPOEHash(&one, &poe));
    EXPECT_EQ(7, poe);

    // The OpenSSL forms find the store's own copies.
    const X509Certificate leaf = Cert("leafA");
    const X509Crl crl = Crl("int-b");
    store.AddCertificate(&leaf, 100);
    store.AddCrl(&crl, 200);
    // Parsed a second time, so its X509 pointer differs from the one that was added and the match
    // has to come from the certificate's content.
    const X509Certificate reloaded = Cert("leafA");
    EXPECT_EQ(1, store.GetPOECertificate(reloaded.GetX509(), &poe));
    EXPECT_EQ(100, poe);
    // The temporary certificate lives until the end of the full expression, so the raw pointer
    // taken from it is valid during the query.
    EXPECT_EQ(0, store.GetPOECertificate(Cert("leafR").GetX509(), &poe));
    EXPECT_EQ(1, store.GetPOECrl(Crl("int-b").GetX509Crl(), &poe));
    EXPECT_EQ(200, poe);
    EXPECT_EQ(0, store.GetPOECrl(Crl("int-a").GetX509Crl(), &poe));
    // The cast selects the OpenSSL overload; a bare nullptr would fit the X509Crl pointer form as
    // well and be ambiguous.
    EXPECT_EQ(0, store.GetPOECrl(static_cast<const X509_CRL*>(nullptr), &poe));
    // Its own certificate object, holding its own reference to the X509.
    EXPECT_NE(&leaf, store.GetCertificates()[0].GetCertificate());
    EXPECT_EQ(0, X509_cmp(leaf.GetX509(), store.GetCertificates()[0].GetCertificate()->GetX509()));

    // Null values are neither added nor found.
    store.AddCertificate(nullptr, 1);
    store.AddOcsp(nullptr, 1);
    // The one entry is the leaf added earlier.
    EXPECT_EQ(1u, store.GetCertificates().GetSize());
    EXPECT_EQ(0u, store.GetOcsps().GetSize());
}

TEST(ValidationDataStore, ItemsAnswerOnlyForTheirKind)
{
    ValidationDataStore store;
    const X509Certificate leaf = Cert("leafA");
    store.AddCertificate(&leaf, 1);
    const ValidationDataPOEItem& item = store.GetCertificates()[0];
    EXPECT_EQ(nullptr, item.GetCrl());
    EXPECT_EQ(nullptr, item.GetOcsp());
    EXPECT_EQ(nullptr, item.GetSignatureTimeStamp());
    EXPECT_EQ(nullptr, item.GetHash());
    // The untyped accessor follows the same rule as the typed ones: it gives the value for the
    // item's own type and null for another type or for poeTypeNone.
    EXPECT_EQ(nullptr, item.GetValue(ValidationDataPOEItem::poeTypeCrl));
    EXPECT_EQ(nullptr, item.GetValue(ValidationDataPOEItem::poeTypeNone));
    ASSERT_NE(nullptr, item.GetCertificate());
    EXPECT_EQ(item.GetCertificate(), item.GetValue(ValidationDataPOEItem::poeTypeCertificate));
    EXPECT_EQ(1, item.GetCertificate()->Equals(leaf));
    // An item copy shares the value: it stays the store's.
    ValidationDataPOEItem copy = item;
    EXPECT_EQ(item.GetCertificate(), copy.GetCertificate());
}

// Fills a store with one value of every kind.
void Fill(ValidationDataStore& store)
{
    // These are locals that end with this function, so a filled store is readable afterwards only
    // through values of its own. The times 11 to 16 all differ, which makes a mix-up between lists
    // visible.
    const X509Certificate leaf = Cert("leafA");
    const X509Crl crl = Crl("int-b");
    const DostelLib::OcspResponse resp = Ocsp("leafA-good");
    const MirvanLib::TspTimeStamp token = PkiToken();
    const Hash hash = Bytes({9, 9});
    store.AddCertificate(&leaf, 11);
    store.AddCrl(&crl, 12);
    store.AddOcsp(&resp, 13);
    store.AddSignatureTimeStamp(&token, 14);
    store.AddArchiveTimeStamp(&token, 15);
    store.AddHash(&hash, 16);
}

// Every value is there and readable, with its time.
void ExpectFilled(const ValidationDataStore& store)
{
    // The size checks are ASSERTs because the lines after them index element 0. A failure leaves
    // this helper only; the calling test continues.
    ASSERT_EQ(1u, store.GetCertificates().GetSize());
    EXPECT_EQ(1, store.GetCertificates()[0].GetCertificate()->Equals(Cert("leafA")));
    EXPECT_EQ(11, store.GetCertificates()[0].GetPOE());
    ASSERT_EQ(1u, store.GetCrls().GetSize());
    EXPECT_EQ(1, store.GetCrls()[0].GetCrl()->Equals(Crl("int-b")));
    ASSERT_EQ(1u, store.GetOcsps().GetSize());
    EXPECT_EQ(1, store.GetOcsps()[0].GetOcsp()->Equals(Ocsp("leafA-good")));
    ASSERT_EQ(1u, store.GetTimeStamps().GetSize());
    // Encoding reads through the token's content, which a check of the pointer alone would not do.
    EXPECT_GT(store.GetTimeStamps()[0].GetSignatureTimeStamp()->Encode(0).GetSize(), 0u);
    ASSERT_EQ(1u, store.GetArchiveTimeStamps().GetSize());
    EXPECT_EQ(15, store.GetArchiveTimeStamps()[0].GetPOE());
    ASSERT_EQ(1u, store.GetHashes().GetSize());
    EXPECT_EQ(2u, store.GetHashes()[0].GetHash()->GetSize());
}

// Each block destroys one of two stores and then reads the other. If they shared values, the
// survivor would read freed memory or free it a second time.
TEST(ValidationDataStore, CopiesOwnTheirValues)
{
    {
        SCOPED_TRACE("copy outlives its source");
        std::unique_ptr<ValidationDataStore> source(new ValidationDataStore);
        Fill(*source);
        ValidationDataStore copy(*source);
        EXPECT_NE(source->GetCrls()[0].GetCrl(), copy.GetCrls()[0].GetCrl());
        source.reset();
        ExpectFilled(copy);
    }
    {
        SCOPED_TRACE("source outlives its copy");
        ValidationDataStore source;
        Fill(source);
        {
            ValidationDataStore copy(source);
        }
        ExpectFilled(source);
    }
    {
        SCOPED_TRACE("assigned store outlives its source, its old values freed");
        std::unique_ptr<ValidationDataStore> source(new ValidationDataStore);
        Fill(*source);
        ValidationDataStore target;
        const X509Certificate other = Cert("int");
        // Gives the target a value to lose. Were it left behind by the assignment, ExpectFilled
        // would count two certificates instead of one.
        target.AddCertificate(&other, 1);
        target = *source;
        source.reset();
        ExpectFilled(target);
    }
    {
        SCOPED_TRACE("source outlives the assigned store; self-assignment keeps all");
        ValidationDataStore source;
        Fill(source);
        {
            ValidationDataStore target;
            target = source;
        }
        ValidationDataStore& alias = source;
        // An assignment that freed its own values before copying from the source would have
        // nothing left to copy here.
        source = alias;
        ExpectFilled(source);
    }
}

}  // namespace
