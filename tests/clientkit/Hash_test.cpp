// The client hash class (clientkit/Hash.ipp) over every library that has
// it: digests against the openssl tool, the lookups, copies mid-stream and
// the failures of a spent or missing digest.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/printers.h"
#include "kits.h"

namespace {

template <class E, class F>
std::optional<int> NumberOf(F&& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const E& e) {
        if (detail)
            *detail = e.GetErrorMessage() ? tarntest::ToUtf8(e.GetErrorMessage()) : "(null)";
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

std::string Hex(const unsigned char* p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

template <class Kit>
class ClientHash : public ::testing::Test
{
protected:
    using H = typename Kit::Hash;
    using A = typename Kit::HashAlgorithm;
    using E = typename Kit::Exception;
    using Bytes = typename Kit::Bytes;

    static std::string DigestHex(A algorithm, const std::string& data)
    {
        H hash(algorithm);
        hash.Update(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        Bytes digest;
        hash.Finish(digest);
        return Hex(digest.GetData(), digest.GetSize());
    }
};
using Kits = ::testing::Types<kit::Mirvan, kit::Dostel>;
TYPED_TEST_SUITE(ClientHash, Kits, kit::Names);

TYPED_TEST(ClientHash, DigestsMatchTheOpensslTool)
{
    using A = typename TestFixture::A;
    std::string mebibyte(1 << 20, '\0');
    for (size_t i = 0; i < mebibyte.size(); ++i)
        mebibyte[i] = static_cast<char>((i * 131) % 251);
    const struct
    {
        const char* name;
        std::string data;
    } inputs[] = {{"abc", "abc"}, {"1 MiB", mebibyte}, {"empty", ""}};
    const struct
    {
        int number;
        const char* tool;
    } algorithms[] = {{1, "sha1"}, {2, "sha224"}, {3, "sha256"}, {4, "sha384"}, {5, "sha512"}};
    for (const auto& input : inputs) {
        const std::string path =
            kit::WriteTempFile(std::string("digest-input-") + TypeParam::kName, input.data);
        for (const auto& algorithm : algorithms) {
            SCOPED_TRACE(std::string(input.name) + " " + algorithm.tool);
            std::string expected =
                kit::RunTool(std::string("openssl dgst -") + algorithm.tool + " -r '" + path + "'");
            expected = expected.substr(0, expected.find(' '));
            EXPECT_EQ(expected,
                      TestFixture::DigestHex(static_cast<A>(algorithm.number), input.data));
        }
    }
}

TYPED_TEST(ClientHash, FinishReplacesTheArrayAndReturnsTheUpperBound)
{
    using Bytes = typename TestFixture::Bytes;
    typename TestFixture::H hash(static_cast<typename TestFixture::A>(1));
    const unsigned char before[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                    14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
    Bytes digest(before, sizeof before);
    hash.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(19u, hash.Finish(digest));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", Hex(digest.GetData(), digest.GetSize()));
}

// A copy made mid-stream carries the intermediate state; both go on alone.
TYPED_TEST(ClientHash, CopiesContinueIndependently)
{
    using H = typename TestFixture::H;
    using A = typename TestFixture::A;
    using Bytes = typename TestFixture::Bytes;
    const auto* ab = reinterpret_cast<const unsigned char*>("ab");
    const auto* c = reinterpret_cast<const unsigned char*>("c");
    H first(static_cast<A>(3));
    first.Update(ab, 2);
    H copy(first);
    H assigned(static_cast<A>(1));
    assigned = first;
    H& alias = assigned;
    assigned = alias;
    first.Update(c, 1);
    copy.Update(c, 1);
    assigned.Update(c, 1);
    Bytes d1, d2, d3;
    first.Finish(d1);
    copy.Finish(d2);
    assigned.Finish(d3);
    EXPECT_TRUE(d1 == d2);
    EXPECT_TRUE(d1 == d3);
    EXPECT_EQ(TestFixture::DigestHex(static_cast<A>(3), "abc"), Hex(d1.GetData(), d1.GetSize()));
    EXPECT_EQ(static_cast<A>(3), copy.GetHashAlgorithm());
    EXPECT_NE(first.GetHashContext(), copy.GetHashContext());

    // Reset starts over; the spent context takes no more data until then.
    EXPECT_EQ(TypeParam::kHash, NumberOf<typename TestFixture::E>([&] { first.Update(c, 1); }));
    EXPECT_EQ(TypeParam::kHash, NumberOf<typename TestFixture::E>([&] { first.Finish(d1); }));
    first.Reset();
    first.Update(c, 1);
    first.Finish(d1);
    EXPECT_EQ(TestFixture::DigestHex(static_cast<A>(3), "c"), Hex(d1.GetData(), d1.GetSize()));
}

TYPED_TEST(ClientHash, Lookups)
{
    using H = typename TestFixture::H;
    using A = typename TestFixture::A;
    using E = typename TestFixture::E;
    const std::string prefix = TypeParam::kHashPrefix;
    struct Row
    {
        const char* name;
        std::optional<int> number;  // nullopt: throws
        std::optional<int> error;
        std::string detail;
    };
    const Row byName[] = {
        {"SHA1", 1, {}, ""},
        {"sha224", 2, {}, ""},
        {"sha256", 3, {}, ""},
        {"Sha256", 3, {}, ""},
        {"SHA384", 4, {}, ""},
        {"sha512", 5, {}, ""},
        {"SHA-256", {}, TypeParam::kAlgorithm, "(null)"},  // an alias OpenSSL knows
        {"sha-256", {}, TypeParam::kAlgorithm, "(null)"},
        {"SHA256 ", {}, TypeParam::kAlgorithm, "(null)"},
        {"", {}, TypeParam::kAlgorithm, "(null)"},
        {nullptr, {}, TypeParam::kBadParameter, prefix + "pszName == NULL"},
    };
    for (const Row& row : byName) {
        SCOPED_TRACE(row.name ? row.name : "(null)");
        int got = 0;
        std::string detail;
        EXPECT_EQ(row.error,
                  NumberOf<E>([&] { got = H::GetHashAlgorithmByName(row.name); }, &detail));
        if (row.number) {
            EXPECT_EQ(*row.number, got);
        } else {
            // A thrower without detail: null in mirvan, "" where the
            // exception stores an empty text.
            const bool none = row.detail == "(null)";
            EXPECT_EQ(none && !TypeParam::kNullDetailIsNull ? "" : row.detail, detail);
        }
    }
    const Row byOid[] = {
        {"1.3.14.3.2.26", 1, {}, ""},
        {"2.16.840.1.101.3.4.2.4", 2, {}, ""},
        {"2.16.840.1.101.3.4.2.1", 3, {}, ""},
        {"2.16.840.1.101.3.4.2.2", 4, {}, ""},
        {"2.16.840.1.101.3.4.2.3", 5, {}, ""},
        {"1.2.840.113549.1.1.14", {}, TypeParam::kAlgorithm, ""},    // sha224WithRSAEncryption
        {"2.16.840.1.101.3.4.2.01", {}, TypeParam::kAlgorithm, ""},  // not normalised
        {nullptr, {}, TypeParam::kBadParameter, prefix + "pszOID == NULL"},
    };
    for (const Row& row : byOid) {
        SCOPED_TRACE(row.name ? row.name : "(null)");
        int got = 0;
        std::string detail;
        EXPECT_EQ(row.error,
                  NumberOf<E>([&] { got = H::GetHashAlgorithmByOID(row.name); }, &detail));
        if (row.number) {
            EXPECT_EQ(*row.number, got);
        } else if (!row.detail.empty()) {
            EXPECT_EQ(row.detail, detail);
        }
    }

    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const A a = static_cast<A>(n);
        EXPECT_EQ(a, H::GetHashAlgorithmByName(H::GetHashAlgorithmName(a).c_str()));
        ASSERT_NE(nullptr, H::GetHashEVP(a));
        EXPECT_EQ(H::GetHashEVP(a), H::GetHashEVPByName(H::GetHashAlgorithmName(a).c_str()));
    }
    EXPECT_EQ(nullptr, H::GetHashEVP(static_cast<A>(0)));
    EXPECT_EQ(nullptr, H::GetHashEVP(static_cast<A>(6)));
    EXPECT_STREQ("", H::GetHashAlgorithmName(static_cast<A>(6)).c_str());

    std::string detail;
    EXPECT_EQ(TypeParam::kHash, NumberOf<E>([] { H hash(static_cast<A>(0)); }, &detail));
    EXPECT_EQ(prefix + "Error loading Message Digest", detail);
    EXPECT_EQ(TypeParam::kHash, NumberOf<E>([] { H hash(static_cast<A>(6)); }));
    EXPECT_EQ(TypeParam::kBadParameter, NumberOf<E>([] {
                  H hash(static_cast<A>(1));
                  hash.Update(nullptr, 1);
              }));
}

}  // namespace
