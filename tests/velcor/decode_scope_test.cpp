// The per-call decode scope, white-box over libvelcor's objects: the same
// bytes share one decode only while a scope is open on this thread, bytes
// that differ never meet, and nothing is lent once the outermost scope
// closed.
#include "decode_scope.h"

#include <velcor/CryptException.h>
#include <velcor/X509Certificate.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pki/TestPki.h"

using namespace VelcorLib;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes CertDer(const char* role)
{
    return tarntest::TestPki::ForThisRun().Bytes(role);
}

X509Certificate Load(const Bytes& der)
{
    return X509Certificate(der.data(), static_cast<long>(der.size()));
}

int CodeOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const CryptException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

TEST(DecodeScope, SameBytesShareOneDecodeOnlyWhileOpen)
{
    const Bytes leaf = CertDer("leafA.cert.der");
    const Bytes other = CertDer("int.cert.der");
    EXPECT_NE(Load(leaf).GetX509(), Load(leaf).GetX509()) << "no scope, no sharing";

    X509Certificate kept;
    {
        DecodeScope outer;
        const X509Certificate first = Load(leaf);
        {
            DecodeScope inner;  // nested: the outer scope goes on
            EXPECT_EQ(first.GetX509(), Load(leaf).GetX509());
            const X509Certificate issuer = Load(other);
            EXPECT_NE(first.GetX509(), issuer.GetX509());
            EXPECT_EQ(issuer.Export().GetSize(), other.size());
        }
        EXPECT_EQ(first.GetX509(), Load(leaf).GetX509()) << "closing the inner scope closed it";
        kept = first;
    }
    // The object handed out keeps its reference; the scope lends it no more.
    const X509Certificate after = Load(leaf);
    EXPECT_NE(kept.GetX509(), after.GetX509());
    EXPECT_EQ(1, kept.Equals(after));
}

// Bytes that differ from a decoded certificate's, however little, get a
// decode of their own (or its failure), never the certificate decoded first.
struct VariantRow
{
    const char* name;
    Bytes (*make)(const Bytes&);
    int expected;          // the code of the decode, 0 for success
    bool sameCertificate;  // decodes to the same certificate (Import ignores trailing bytes)
};
const VariantRow kVariantRows[] = {
    {"trailing byte",
     [](const Bytes& d) {
         Bytes v(d);
         v.push_back(0);
         return v;
     },
     0, true},
    {"last signature byte flipped",
     [](const Bytes& d) {
         Bytes v(d);
         v.back() ^= 0x01;
         return v;
     },
     0, false},
    {"truncated", [](const Bytes& d) { return Bytes(d.begin(), d.end() - 1); },
     CryptException::kErrAsn1Decoding, false},
};

TEST(DecodeScope, BytesThatDifferNeverMeet)
{
    const Bytes leaf = CertDer("leafA.cert.der");
    for (const VariantRow& row : kVariantRows) {
        SCOPED_TRACE(row.name);
        DecodeScope scope;
        const X509Certificate exact = Load(leaf);
        const Bytes variant = row.make(leaf);
        for (int round = 0; round < 2; ++round) {  // a failure is not remembered as success
            X509Certificate decoded;
            EXPECT_EQ(row.expected, CodeOf([&] { decoded = Load(variant); }));
            if (row.expected != 0)
                continue;
            EXPECT_NE(exact.GetX509(), decoded.GetX509());
            EXPECT_EQ(row.sameCertificate ? 1 : 0, exact.Equals(decoded));
        }
    }
}

TEST(DecodeScope, OfferedCertificatesAreLentForTheirDerOnly)
{
    const Bytes leaf = CertDer("leafA.cert.der");
    const X509Certificate held = Load(leaf);  // decoded before the call
    DecodeScope::Offer(held.GetX509());       // no scope: nothing happens
    EXPECT_NE(held.GetX509(), Load(leaf).GetX509());

    DecodeScope scope;
    DecodeScope::Offer(held.GetX509());
    Bytes flipped(leaf);
    flipped.back() ^= 0x01;
    EXPECT_NE(held.GetX509(), Load(flipped).GetX509());
    EXPECT_EQ(held.GetX509(), Load(leaf).GetX509());
}

// OpenSSL's decoded objects are not safe to share between threads: a scope
// open on one thread lends nothing to another.
TEST(DecodeScope, AScopeLendsOnlyToItsThread)
{
    const Bytes leaf = CertDer("leafA.cert.der");
    DecodeScope scope;
    const X509Certificate mine = Load(leaf);
    const X509* theirs[2] = {nullptr, nullptr};
    X509Certificate kept[2];
    std::thread other([&] {
        for (int i = 0; i < 2; ++i) {
            kept[i] = Load(leaf);
            theirs[i] = kept[i].GetX509();
        }
    });
    other.join();
    EXPECT_NE(mine.GetX509(), theirs[0]);
    EXPECT_NE(theirs[0], theirs[1]) << "the other thread has no scope open";
}

struct BasicRow
{
    const char* name;
    bool trailingByte;
    bool scoped;
    bool decodes;
};
const BasicRow kBasicRows[] = {
    {"whole response, scope open", false, true, true},
    {"whole response, no scope", false, false, true},
    {"trailing byte, scope open", true, true, false},
    {"trailing byte, no scope", true, false, false},
};

TEST(DecodeScope, OcspBasicResponsesAreBorrowedFromTheScope)
{
    const Bytes response = tarntest::TestPki::ForThisRun().Bytes("ocsp.leafA-good.resp");
    for (const BasicRow& row : kBasicRows) {
        SCOPED_TRACE(row.name);
        Bytes der(response);
        if (row.trailingByte)
            der.push_back(0);
        std::unique_ptr<DecodeScope> scope(row.scoped ? new DecodeScope() : nullptr);
        DecodeScope::BasicPtr owned[2];
        OCSP_BASICRESP* basic[2];
        for (int i = 0; i < 2; ++i)
            basic[i] = DecodeScope::DecodeBasic(der.data(), der.size(), owned[i]);
        EXPECT_EQ(row.decodes, basic[0] != nullptr);
        if (!row.decodes)
            continue;
        EXPECT_EQ(1, OCSP_resp_count(basic[0]));
        EXPECT_EQ(row.scoped, basic[0] == basic[1]);
        EXPECT_EQ(!row.scoped, owned[0] != nullptr) << "the scope keeps what it lends";
    }
}

}  // namespace
