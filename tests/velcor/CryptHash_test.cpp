// velcor's digest class: known answers against the openssl tool (also fed
// in odd-sized chunks), copies mid-stream, Finish into a used array, the
// lookups by name, OID and NID with their failures, a spent context, and an
// exception thrown inside libvelcor caught by its type here.
#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include <openssl/evp.h>
#include <openssl/objects.h>

#include "common/printers.h"
#include "common/tools.h"

namespace {

using Hash = VelcorLib::CryptHash;
using VelcorLib::CryptException;
using Bytes = tarnstd::TarnArray<unsigned char>;

// Number and message of the CryptException a call throws.
template <class F>
std::optional<std::pair<int, std::string>> FailureOf(F&& call)
{
    try {
        call();
    } catch (const CryptException& e) {
        return std::make_pair(e.GetErrorNumber(), tarntest::ToUtf8(e.GetErrorMessage().c_str()));
    }
    return std::nullopt;
}

std::string Hex(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.GetSize(); ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

const unsigned char* Data(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string ToolDigest(const char* option, const std::string& data)
{
    const std::string path = tarntest::WriteTempFile("velcor-hash-input", data);
    return tarntest::RunTool(std::string("openssl dgst ") + option + " -r '" + path + "'");
}

std::string ToolHex(const char* option, const std::string& data)
{
    const std::string line = ToolDigest(option, data);
    return line.substr(0, line.find(' '));
}

struct AlgorithmRow
{
    Hash::cptHashAlgorithm algorithm;
    const char* toolOption;
    size_t length;
};
const AlgorithmRow kAlgorithms[] = {
    {Hash::cptHashSHA1, "-sha1", 20},     {Hash::cptHashSHA224, "-sha224", 28},
    {Hash::cptHashSHA256, "-sha256", 32}, {Hash::cptHashSHA384, "-sha384", 48},
    {Hash::cptHashSHA512, "-sha512", 64},
};

TEST(CryptHash, KnownAnswersAgainstTheTool)
{
    std::string mebibyte(1 << 20, '\0');
    for (size_t i = 0; i < mebibyte.size(); ++i)
        mebibyte[i] = static_cast<char>((i * 131 + 7) & 0xff);
    for (const AlgorithmRow& row : kAlgorithms) {
        SCOPED_TRACE(row.toolOption);
        for (const std::string& data : {std::string(), std::string("abc")}) {
            Hash hash(row.algorithm);
            hash.Update(Data(data), data.size());
            Bytes out;
            EXPECT_EQ(row.length, hash.Finish(out));
            EXPECT_EQ(ToolHex(row.toolOption, data), Hex(out));
        }
        // 1 MiB in odd chunks (a zero-length one among them) through both
        // Update forms.
        Hash hash(row.algorithm);
        size_t offset = 0, chunk = 1;
        while (offset < mebibyte.size()) {
            const size_t n = std::min(chunk, mebibyte.size() - offset);
            if (chunk % 2)
                hash.Update(Data(mebibyte) + offset, n);
            else
                hash.Update(Bytes(Data(mebibyte) + offset, n));
            offset += n;
            chunk = chunk * 3 + 1;
        }
        hash.Update(nullptr, 0);
        Bytes out;
        hash.Finish(out);
        EXPECT_EQ(ToolHex(row.toolOption, mebibyte), Hex(out));
    }
}

TEST(CryptHash, CopyMidStreamAndFinishIntoUsedArray)
{
    Hash first(Hash::cptHashSHA256);
    first.Update(Data("ab"), 2);
    Hash copy(first);
    Hash assigned(Hash::cptHashSHA1);
    assigned = first;
    first.Update(Data("c"), 1);
    copy.Update(Data("c"), 1);
    assigned.Update(Data("x"), 1);  // goes its own way

    Bytes used(Data("leftover bytes here, more than a digest holds..........."), 56);
    Bytes a, c;
    EXPECT_EQ(32u, first.Finish(a));
    EXPECT_EQ(32u, copy.Finish(used));
    EXPECT_EQ(32u, used.GetSize());
    EXPECT_EQ(Hex(a), Hex(used));
    EXPECT_EQ(ToolHex("-sha256", "abc"), Hex(a));
    assigned.Finish(c);
    EXPECT_EQ(ToolHex("-sha256", "abx"), Hex(c));
    EXPECT_EQ(Hash::cptHashSHA256, assigned.GetHashAlgorithm());
    EXPECT_NE(first.GetHashContext(), copy.GetHashContext());
}

TEST(CryptHash, SpentContextNeedsReset)
{
    Hash hash(Hash::cptHashSHA384);
    Bytes out(Data("keep"), 4);
    hash.Finish(out);
    const std::string empty384 = Hex(out);

    Bytes untouched(Data("keep"), 4);
    EXPECT_EQ(CryptException::kErrHashGeneration,
              FailureOf([&] { hash.Update(Data("a"), 1); })->first);
    EXPECT_EQ(CryptException::kErrHashGeneration,
              FailureOf([&] { hash.Finish(untouched); })->first);
    EXPECT_EQ(4u, untouched.GetSize());  // a failed Finish leaves it alone
    EXPECT_EQ((std::make_pair(102, std::string())), FailureOf([&] {
                                                        hash.Update(nullptr, 1);
                                                    }).value_or(std::make_pair(0, std::string())));

    hash.Reset();
    hash.Finish(out);
    EXPECT_EQ(empty384, Hex(out));
}

TEST(CryptHash, Lookups)
{
    using A = Hash::cptHashAlgorithm;
    // By name: the table only, upper-cased character by character.
    EXPECT_EQ(Hash::cptHashSHA512, Hash::GetHashAlgorithmByName("sha512"));
    EXPECT_EQ(Hash::cptHashSHA1, Hash::GetHashAlgorithmByName("Sha1"));
    // By OID, exact text, both ways.
    EXPECT_EQ(Hash::cptHashSHA224, Hash::GetHashAlgorithmByOID("2.16.840.1.101.3.4.2.4"));
    EXPECT_STREQ("2.16.840.1.101.3.4.2.4", Hash::GetHashAlgorithmOID(Hash::cptHashSHA224).c_str());
    EXPECT_STREQ("1.3.14.3.2.26", Hash::GetHashAlgorithmOID(Hash::cptHashSHA1).c_str());
    // By NID.
    EXPECT_EQ(Hash::cptHashSHA256, Hash::GetHashAlgorithmByNID(NID_sha256));
    EXPECT_EQ(Hash::cptHashSHA384, Hash::GetHashAlgorithmByNID(NID_sha384));
    EXPECT_EQ(Hash::cptHashSHA1, Hash::GetHashAlgorithmByNID(NID_sha1));
    // Names and OIDs outside 1-5 are empty; the digest for 0 is null.
    EXPECT_STREQ("", Hash::GetHashAlgorithmName(Hash::cptHashNone).c_str());
    EXPECT_STREQ("SHA384", Hash::GetHashAlgorithmName(Hash::cptHashSHA384).c_str());
    EXPECT_STREQ("", Hash::GetHashAlgorithmOID(static_cast<A>(9)).c_str());
    EXPECT_EQ(nullptr, Hash::GetHashEVP(Hash::cptHashNone));
    EXPECT_EQ(EVP_get_digestbyname("SHA256"), Hash::GetHashEVPByName("sha256"));

    using Failure = std::optional<std::pair<int, std::string>>;
    const struct
    {
        const char* name;
        Failure failure;
    } rows[] = {
        {"name SHA-512", FailureOf([] { Hash::GetHashAlgorithmByName("SHA-512"); })},
        {"name with a blank", FailureOf([] { Hash::GetHashAlgorithmByName("SHA 256"); })},
        {"name null", FailureOf([] { Hash::GetHashAlgorithmByName(nullptr); })},
        {"EVP by name MD5", FailureOf([] { Hash::GetHashEVPByName("MD5"); })},
        {"OID with a trailing blank",
         FailureOf([] { Hash::GetHashAlgorithmByOID("2.16.840.1.101.3.4.2.4 "); })},
        {"OID of MD5", FailureOf([] { Hash::GetHashAlgorithmByOID("1.2.840.113549.2.5"); })},
        {"OID null", FailureOf([] { Hash::GetHashAlgorithmByOID(nullptr); })},
        {"NID 0", FailureOf([] { Hash::GetHashAlgorithmByNID(NID_undef); })},
        {"NID md5", FailureOf([] { Hash::GetHashAlgorithmByNID(NID_md5); })},
        {"digest 0", FailureOf([] { Hash h(Hash::cptHashNone); })},
        {"digest 6", FailureOf([] { Hash h(static_cast<A>(6)); })},
    };
    const Failure expected[] = {
        std::make_pair(113, ""),
        std::make_pair(113, ""),
        std::make_pair(102, "CryptHash - pszName == NULL"),
        std::make_pair(113, ""),
        std::make_pair(113, ""),
        std::make_pair(113, ""),
        std::make_pair(102, "CryptHash - pszOID == NULL"),
        std::make_pair(102, "CryptHash - nid == NID_undef"),
        std::make_pair(113, ""),
        std::make_pair(116, "CryptHash - Error loading Message Digest"),
        std::make_pair(116, "CryptHash - Error loading Message Digest"),
    };
    static_assert(sizeof rows / sizeof rows[0] == sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(expected[i], rows[i].failure);
    }
}

// The lookup throws inside libvelcor; this executable catches it by the
// exported type, with the library's description.
TEST(CryptHash, FailureCaughtByTypeAcrossTheLibrary)
{
    try {
        Hash::GetHashAlgorithmByName("SHA-256");
        FAIL() << "no exception";
    } catch (const CryptException& e) {
        EXPECT_EQ(113, e.GetErrorNumber());
        EXPECT_EQ("class VelcorLib::CryptException (ErrorNumber: 113, ErrorMessage: <no message>, "
                  "ErrorDescription: Algorithm not supported.)",
                  tarntest::ToUtf8(e.ToString().c_str()));
    } catch (...) {
        FAIL() << "not caught as VelcorLib::CryptException";
    }
}

}  // namespace
