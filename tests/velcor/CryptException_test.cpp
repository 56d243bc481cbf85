// libvelcor's error model: the code table's texts, the one-line form, the
// exception caught by its exported type across the library boundary, the
// clone macro for subclasses, and the store that keeps a first failure -
// also when cloning runs out of memory.
#include <velcor/CryptException.h>
#include <velcor/TarnExceptionStore.h>

#include <brasko/StdLibException.h>

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <typeinfo>

#include "common/printers.h"
#include "common/vtable_slot.h"

namespace {

using tarntest::ToUtf8;
using VelcorLib::CryptException;
using VelcorLib::TarnExceptionStore;

std::string DescriptionOf(int code)
{
    return ToUtf8(CryptException(code).GetErrorDescription().c_str());
}

struct TextRow
{
    int code;
    const char* text;
};

TEST(CryptException, DescriptionTable)
{
    const TextRow rows[] = {
        {101, "An internal error."},
        {102, "Invalid parameter value."},
        {113, "Algorithm not supported."},
        {116, "Hash generation error."},
        {131, "Password contains invalid characters"},
        {164, "Certificate POE is higher than certificate's issuer revocatiom time."},
        {174, "Signature policy revocation mode is no supported."},
        {175, "Signature policy format mistmatch."},
        {176, "OID of signature policy in CMS is not equal to used verifier signature policy."},
        {180, "Not yet implemented."},
        {500, "Error while communicating with the CRL service."},
        {505, "CRL or one of the CRLs in the certificate chain does not have a valid signature."},
        {600, "Connection to get signature policy exceeded time out."},
        {604, "Error in response to signature policy download request."},
        // Outside the three ranges and in their gaps.
        {100, "Unspecified error"},
        {177, "Unspecified error"},
        {178, "Unspecified error"},
        {179, "Unspecified error"},
        {181, "Unspecified error"},
        {499, "Unspecified error"},
        {506, "Unspecified error"},
        {599, "Unspecified error"},
        {605, "Unspecified error"},
        {-1, "Unspecified error"},
        {0, "Unspecified error"},
    };
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(row.text, DescriptionOf(row.code));
    }
}

TEST(CryptException, DefaultsAndOneLineForm)
{
    const CryptException plain;
    EXPECT_EQ(100, plain.GetErrorNumber());
    EXPECT_TRUE(plain.GetErrorMessage().empty());
    EXPECT_EQ("Unspecified error", ToUtf8(plain.GetErrorDescription().c_str()));

    const CryptException e(102, u"pCert=NULL");
    EXPECT_STREQ("class VelcorLib::CryptException", e.GetClassNameW().c_str());
    EXPECT_EQ("class VelcorLib::CryptException (ErrorNumber: 102, ErrorMessage: pCert=NULL, "
              "ErrorDescription: Invalid parameter value.)",
              ToUtf8(e.ToString().c_str()));

    // Assignment copies number, message and description; to itself nothing.
    CryptException assigned(505, u"x");
    assigned = e;
    EXPECT_EQ(102, assigned.GetErrorNumber());
    EXPECT_EQ(u"pCert=NULL", std::u16string(assigned.GetErrorMessage().c_str()));
    EXPECT_EQ("Invalid parameter value.", ToUtf8(assigned.GetErrorDescription().c_str()));
    CryptException& self = assigned;
    assigned = self;
    EXPECT_EQ(102, assigned.GetErrorNumber());
    EXPECT_EQ("Invalid parameter value.", ToUtf8(assigned.GetErrorDescription().c_str()));
}

// A probe reaches the protected members: the described-by-hand
// constructor and the table slot, which must stay the sixth.
class Described : public CryptException
{
public:
    Described() : CryptException(116, u"m", u"own text") {}
    static ptrdiff_t TableSlot()
    {
        return tarntest::SlotOf(&Described::GetInternalErrorDescription);
    }
    std::u16string Table(int code) const { return GetInternalErrorDescription(code).c_str(); }
};

TEST(CryptException, GivenDescriptionAndSlotOrder)
{
    const Described d;
    EXPECT_EQ(u"own text", std::u16string(d.GetErrorDescription().c_str()));
    EXPECT_EQ(u"Hash generation error.", d.Table(116));
    EXPECT_EQ(2, tarntest::SlotOf(&CryptException::GetErrorDescription));
    EXPECT_EQ(3, tarntest::SlotOf(&CryptException::ToString));
    EXPECT_EQ(4, tarntest::SlotOf(&CryptException::Clone));
    EXPECT_EQ(5, tarntest::SlotOf(&CryptException::ReThrow));
    EXPECT_EQ(6, Described::TableSlot());
}

// Throw runs inside libvelcor: the handler here matches by the exported
// typeinfo, also after a clone rethrown through the foundation's base.
TEST(CryptException, ThrowCaughtByTypeAcrossTheLibrary)
{
    try {
        CryptException::Throw(102, u"pCert=NULL");
        FAIL() << "no exception";
    } catch (const CryptException& e) {
        EXPECT_EQ(102, e.GetErrorNumber());
        EXPECT_EQ(u"pCert=NULL", std::u16string(e.GetErrorMessage().c_str()));
        EXPECT_EQ("Invalid parameter value.", ToUtf8(e.GetErrorDescription().c_str()));
        std::unique_ptr<tarnstd::TarnException> kept(e.Clone());
        EXPECT_EQ(typeid(CryptException), typeid(*kept));
        EXPECT_THROW(kept->ReThrow(), CryptException);
    } catch (...) {
        FAIL() << "not caught as VelcorLib::CryptException";
    }
}

// A subclass with extra data, cloned through the macro, and one without:
// only the first comes back from a store with its class and data.
class WithDetail : public CryptException
{
public:
    WithDetail(int code, int detail) : CryptException(code), m_nDetail(detail) {}
    VELCOR_EXCEPTION_CLONE(WithDetail);
    int m_nDetail;
};
VELCOR_EXCEPTION_CLONE_DEFINE(WithDetail)

class WithoutMacro : public CryptException
{
public:
    explicit WithoutMacro(int code) : CryptException(code) {}
};

TEST(TarnExceptionStore, SubclassKeepsItsTypeOnlyThroughTheCloneMacro)
{
    TarnExceptionStore store;
    store.SetException(WithDetail(117, 42));
    try {
        store.ReThrow();
        FAIL() << "no exception";
    } catch (const WithDetail& e) {
        EXPECT_EQ(117, e.GetErrorNumber());
        EXPECT_EQ(42, e.m_nDetail);
    }

    store.SetException(WithoutMacro(118));
    EXPECT_EQ(typeid(CryptException), typeid(*store.GetException()));
}

// The pattern of a multi-step check: the first failure is kept (store only
// while empty), later ones dropped, and the rethrow gives class and code.
TEST(TarnExceptionStore, KeepsTheFirstOfTwoFailures)
{
    TarnExceptionStore store;
    EXPECT_TRUE(store.IsEmpty());
    EXPECT_NO_THROW(store.ReThrow());  // empty: returns normally

    const auto step = [&store](auto&& thrower) {
        try {
            thrower();
        } catch (const tarnstd::TarnException& e) {
            if (store.IsEmpty())
                store.SetException(e);
        }
    };
    step([] { tarnstd::StdLibException::Throw(100, u"first"); });
    step([] { CryptException::Throw(119, u"second"); });
    try {
        store.ReThrow();
        FAIL() << "no exception";
    } catch (const tarnstd::StdLibException& e) {
        EXPECT_EQ(100, e.GetErrorNumber());
        EXPECT_EQ(u"first", std::u16string(e.GetErrorMessage().c_str()));
    }
}

TEST(TarnExceptionStore, CopiesAreIndependent)
{
    TarnExceptionStore source;
    source.SetException(CryptException(147, u"kept"));
    TarnExceptionStore copy(source);
    TarnExceptionStore assigned;
    assigned.SetException(CryptException(101));
    assigned = source;
    source.Reset();
    EXPECT_TRUE(source.IsEmpty());
    for (const TarnExceptionStore* store : {&copy, &assigned}) {
        ASSERT_FALSE(store->IsEmpty());
        EXPECT_EQ(147, store->GetException()->GetErrorNumber());
        EXPECT_EQ(u"kept", std::u16string(store->GetException()->GetErrorMessage().c_str()));
    }
    // Assigning an empty store empties; to itself nothing changes.
    assigned = source;
    EXPECT_TRUE(assigned.IsEmpty());
    copy = copy;
    EXPECT_EQ(147, copy.GetException()->GetErrorNumber());
    // Storing the held exception itself again keeps it intact.
    copy.SetException(*copy.GetException());
    EXPECT_EQ(u"kept", std::u16string(copy.GetException()->GetErrorMessage().c_str()));
}

// A failure whose clone cannot be made: the store's member lets
// std::bad_alloc out and still holds what it held, so a later ReThrow
// cannot report success.
class CloneFails : public CryptException
{
public:
    CloneFails() : CryptException(122) {}
    CloneFails* Clone() const override { throw std::bad_alloc(); }
};

TEST(TarnExceptionStore, CloneOutOfMemoryKeepsWhatWasHeld)
{
    TarnExceptionStore store;
    store.SetException(CryptException(140, u"held"));
    EXPECT_THROW(store.SetException(CloneFails()), std::bad_alloc);
    ASSERT_FALSE(store.IsEmpty());
    EXPECT_EQ(140, store.GetException()->GetErrorNumber());

    TarnExceptionStore failing;
    // The first failure itself cannot be kept: the handler fails loudly.
    EXPECT_THROW(failing.SetException(CloneFails()), std::bad_alloc);
    EXPECT_TRUE(failing.IsEmpty());

    // Copy and assignment from a store holding an unclonable failure.
    TarnExceptionStore unclonable;
    {
        // Hand the store a failure whose own clone works but whose clone's
        // clone fails: a CloneFails held through a working first clone.
        struct OnceClonable : CryptException
        {
            OnceClonable() : CryptException(122) {}
            CryptException* Clone() const override { return new CloneFails(); }
        };
        unclonable.SetException(OnceClonable());
    }
    EXPECT_THROW(TarnExceptionStore copy(unclonable), std::bad_alloc);
    EXPECT_THROW(store = unclonable, std::bad_alloc);
    EXPECT_EQ(140, store.GetException()->GetErrorNumber());
}

}  // namespace
