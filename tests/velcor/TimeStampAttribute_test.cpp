// The time-stamp attribute over the tokens of the ts_tokens fixture, and
// the exceptions that name an attribute: what they keep once the attribute
// they were thrown for is gone.
#include <velcor/CryptException.h>
#include <velcor/TarnExceptionStore.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/TimeStampException.h>

#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/tools.h"
#include "policy_test_util.h"
#include "velcor_start.h"

namespace {

using namespace policytest;
using VelcorLib::TimeStampAttribute;
using VelcorLib::TimeStampException;
using VelcorLib::TimeStampOcspException;

// Exercises the time-stamp attribute from token to encoding and back, then its comparison, its
// copies and the exceptions that carry it. Token loads a fixture and also starts the library, so
// the tests that begin with it need no start call of their own. AttributeOf builds the expected
// DER independently of the class under test. Much of the rest takes an encoding first, then
// destroys, resets or refuses something, and compares again.
std::string Token(const std::string& name)
{
    tarntest::StartVelcorForTests();
    return tarntest::ReadFile(std::string(TARN_TSTOKEN_DIR) + "/" + name);
}

// An attribute is a SEQUENCE of its type and a SET of values; 0x31 is the tag of that SET, which
// holds one value here.
std::string AttributeOf(const char* oid, const std::string& value)
{
    return Seq(Oid(oid) + Tlv(0x31, value));
}

TEST(TimeStampAttribute, CreateFromTokenKeepsTheTokenBytes)
{
    for (const char* name :
         {"real.token.der", "nononce.token.der", "attrcert.token.der", "crafted-base.der"}) {
        SCOPED_TRACE(name);
        const std::string token = Token(name);
        TimeStampAttribute attr = TimeStampAttribute::CreateFromToken(Bytes(token));
        EXPECT_EQ(0, attr.IsSigned());
        EXPECT_EQ("1.2.840.113549.1.9.16.2.14", std::string(attr.GetOID().c_str()));
        const std::string der = Str(attr.Encode());
        EXPECT_EQ(AttributeOf("1.2.840.113549.1.9.16.2.14", token), der);
        EXPECT_EQ(token, Str(attr.GetValue()));

        TimeStampAttribute read(Bytes(der));
        EXPECT_EQ(attr.GetTimeStamp().GetTime(), read.GetTimeStamp().GetTime());
        // Without this check the comparison above would also pass if both times were 0.
        EXPECT_NE(0, read.GetTimeStamp().GetTime());
    }
}

TEST(TimeStampAttribute, CreateFromTimeStampKeepsAttributeCertificates)
{
    const std::string token = Token("attrcert.token.der");
    MirvanLib::TspTimeStamp ts;
    ts.Decode(reinterpret_cast<const unsigned char*>(token.data()),
              static_cast<unsigned int>(token.size()));
    TimeStampAttribute attr = TimeStampAttribute::CreateFromTimeStamp(ts);
    // The bytes must equal the original token even though it passed through a decoded
    // TspTimeStamp, so the attribute certificates in it were not dropped or rewritten.
    EXPECT_EQ(AttributeOf("1.2.840.113549.1.9.16.2.14", token), Str(attr.Encode()));
    EXPECT_EQ(ts.GetTime(), attr.GetTimeStamp().GetTime());
    EXPECT_EQ(102,
              CodeOf([] { TimeStampAttribute::CreateFromTimeStamp(MirvanLib::TspTimeStamp()); }));
    // No attribute can be built around an empty token: 108 from both
    // forms of CreateFromToken, while an empty time stamp is 102.
    const unsigned char byte = 0x30;
    EXPECT_EQ(108, CodeOf([] { TimeStampAttribute::CreateFromToken(nullptr, 0); }));
    EXPECT_EQ(108, CodeOf([&] { TimeStampAttribute::CreateFromToken(&byte, 0); }));
    EXPECT_EQ(108, CodeOf([] {
                  TimeStampAttribute::CreateFromToken(tarnstd::TarnArray<unsigned char>());
              }));
}

TEST(TimeStampAttribute, DecodeAcceptsTheTwoTypesAndKeepsTheObjectOnFailure)
{
    const std::string token = Token("real.token.der");
    // The second accepted type, the archive time stamp. This object also serves as the state that
    // the failing calls below must not change.
    TimeStampAttribute archive(Bytes(AttributeOf("0.4.0.1733.2.4", token)));
    EXPECT_EQ("0.4.0.1733.2.4", std::string(archive.GetOID().c_str()));
    EXPECT_NE(0, archive.GetTimeStamp().GetTime());

    struct Row
    {
        const char* name;
        std::string der;
        int expected;
    };
    // Input with a wrong type or structure gives 109, and empty input gives 102. The third row
    // wraps the token in an OCTET STRING (0x04), so the type is accepted but its value is not.
    const Row rows[] = {
        {"a third type", AttributeOf("1.2.840.113549.1.9.16.2.15", token), 109},
        {"trailing bytes", AttributeOf("0.4.0.1733.2.4", token) + std::string(1, '\0'), 109},
        {"value not a SEQUENCE", AttributeOf("1.2.840.113549.1.9.16.2.14", Tlv(0x04, token)), 109},
        {"not an attribute", "\x05\x00", 109},
        {"empty", "", 102},
    };
    // Encoding and time are both recorded, because an object could keep its bytes and still lose
    // the decoded time stamp, or the reverse.
    const std::string before = Str(archive.Encode());
    const int64_t time = archive.GetTimeStamp().GetTime();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, CodeOf([&] { archive.Decode(Bytes(row.der)); }));
        EXPECT_EQ(before, Str(archive.Encode()));
        EXPECT_EQ(time, archive.GetTimeStamp().GetTime());
    }
    // a token mirvan cannot read fails with mirvan's exception, the object kept
    const std::string garbage = AttributeOf("1.2.840.113549.1.9.16.2.14", Seq(Tlv(0x02, "\x01")));
    // This input has an accepted type and a SEQUENCE as its value, so it fails only when the token
    // itself is read. An attribute that stored the new bytes before that point would fail the two
    // checks that follow.
    EXPECT_THROW(archive.Decode(Bytes(garbage)), MirvanLib::TspException);
    EXPECT_EQ(before, Str(archive.Encode()));
    EXPECT_EQ(time, archive.GetTimeStamp().GetTime());
}

TEST(TimeStampAttribute, CompareByTimeUsesWholeSeconds)
{
    // two crafted tokens of 20261217011500.5Z, the real one made now
    TimeStampAttribute a = TimeStampAttribute::CreateFromToken(Bytes(Token("crafted-base.der")));
    TimeStampAttribute b = TimeStampAttribute::CreateFromToken(Bytes(Token("crafted-nononce.der")));
    TimeStampAttribute now = TimeStampAttribute::CreateFromToken(Bytes(Token("real.token.der")));
    // If the times were equal, order would be 1 by the expression below and the test would expect
    // a wrong result, so it stops here instead.
    ASSERT_NE(a.GetTimeStamp().GetTime(), now.GetTimeStamp().GetTime());
    const int order = a.GetTimeStamp().GetTime() < now.GetTimeStamp().GetTime() ? -1 : 1;
    EXPECT_EQ(0, TimeStampAttribute::CompareByTime(&a, &b));
    // The sign follows the first argument: if a is the earlier one, order is -1, and swapping the
    // arguments must give 1.
    EXPECT_EQ(order, TimeStampAttribute::CompareByTime(&a, &now));
    EXPECT_EQ(-order, TimeStampAttribute::CompareByTime(&now, &a));
    EXPECT_EQ(102, CodeOf([&] { TimeStampAttribute::CompareByTime(nullptr, &a); }));
    EXPECT_EQ(102, CodeOf([&] { TimeStampAttribute::CompareByTime(&a, nullptr); }));
}

TEST(TimeStampAttribute, CopiesOutliveTheirSourceInEitherOrder)
{
    const std::string der =
        Str(TimeStampAttribute::CreateFromToken(Bytes(Token("real.token.der"))).Encode());
    // Held by pointer so that the source can be destroyed while its copies are still in use.
    auto source = std::make_unique<TimeStampAttribute>(Bytes(der));
    TimeStampAttribute copy(*source);
    TimeStampAttribute assigned;
    assigned = *source;
    TimeStampAttribute& alias = assigned;
    // A self-assignment through a reference. An operator that released its old content before
    // copying would lose the attribute here.
    assigned = alias;
    source.reset();
    for (const TimeStampAttribute* a : {&copy, &assigned}) {
        EXPECT_EQ(der, Str(a->Encode()));
        EXPECT_NE(0, a->GetTimeStamp().GetTime());
    }
    // The opposite order: now the object that was copied from is reset, and the copy must keep its
    // encoding.
    auto first = std::make_unique<TimeStampAttribute>(copy);
    copy.Reset();
    EXPECT_EQ(der, Str(first->Encode()));
}

TEST(TimeStampException, AnExceptionKeepsItsAttributeAfterTheHolderIsGone)
{
    const std::string der =
        Str(TimeStampAttribute::CreateFromToken(Bytes(Token("real.token.der"))).Encode());
    // Declared outside the try blocks, so it outlives both handlers and the exception first
    // thrown.
    VelcorLib::TarnExceptionStore store;
    try {
        try {
            // The holder lives inside the try block, so stack unwinding destroys it before the
            // handler runs. An exception that kept just the raw pointer would be left dangling.
            auto holder = std::make_unique<TimeStampAttribute>(Bytes(der));
            TimeStampException::Throw(holder.get(), 117, u"chain");
        } catch (const TimeStampException& e) {
            store.SetException(e);
            throw;  // the holder is destroyed by now
        }
    } catch (const TimeStampException& e) {
        ASSERT_NE(nullptr, e.GetTimeStamp());
        EXPECT_EQ(der, Str(e.GetTimeStamp()->Encode()));
    }
    try {
        // The first exception object is gone once its handler has ended, so what is thrown here
        // has to come from the store, with its type, number and attribute intact.
        store.ReThrow();
        // Reached if ReThrow returns normally; without it the checks in the handler would be
        // skipped unnoticed.
        ADD_FAILURE() << "nothing was rethrown";
    } catch (const TimeStampException& e) {
        EXPECT_EQ(117, e.GetErrorNumber());
        ASSERT_NE(nullptr, e.GetTimeStamp());
        EXPECT_EQ(der, Str(e.GetTimeStamp()->Encode()));
    }

    std::unique_ptr<TimeStampOcspException> ocsp;
    {
        TimeStampAttribute holder(Bytes(der));
        // The exception is built from a holder that goes out of scope at the closing brace, so
        // from there on it depends on what it kept itself.
        ocsp = std::make_unique<TimeStampOcspException>(&holder, 120, u"responder");
    }
    TimeStampOcspException copy(*ocsp);
    // Starts with no attribute and another number, so the assignment has to replace both.
    TimeStampOcspException assigned(nullptr, 101, nullptr);
    assigned = *ocsp;
    TimeStampOcspException& alias = assigned;
    assigned = alias;
    // Destroys the source before the copies are examined, so they cannot rely on its attribute or
    // its message text.
    ocsp.reset();
    for (const TimeStampOcspException* e : {&copy, &assigned}) {
        EXPECT_EQ(120, e->GetErrorNumber());
        // Converted to strings to compare the text and not the addresses.
        EXPECT_EQ(std::u16string(u"responder"), std::u16string(e->GetErrorMessage()));
        ASSERT_NE(nullptr, e->GetTimeStamp());
        EXPECT_EQ(der, Str(e->GetTimeStamp()->Encode()));
    }
    // An exception may be made without an attribute; the getter then returns null, which a handler
    // has to allow for.
    EXPECT_EQ(nullptr, TimeStampException(nullptr, 152, nullptr).GetTimeStamp());
}

}  // namespace
