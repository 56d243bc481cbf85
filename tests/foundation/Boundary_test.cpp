// Exceptions crossing shared-library boundaries: thrown in libbrasko, in the
// probe library or here, and caught, cast, cloned and rethrown in another.
#include <brasko/StdLibException.h>
#include <brasko/TarnException.h>
#include <tarn_boundary_probe/boundary_probe.h>

#include "common/printers.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using tarnstd::StdLibException;
using tarnstd::TarnException;
using tarnstd::TarnStringW;

// Defined only in this test binary, so the probe library can know it solely through its
// TarnException base.
class LocalException : public TarnException
{
public:
    using TarnException::TarnException;
    TarnStringW GetErrorDescription() const override { return TarnStringW(u"local"); }
    LocalException* Clone() const override { return new LocalException(*this); }
    // Throws a copy with the static type LocalException, so a handler elsewhere can still tell it
    // from StdLibException.
    void ReThrow() const override { throw LocalException(*this); }
};

TEST(ExceptionsAcrossLibraries, BraskoThrowIsCaughtAndCastInAnotherLibrary)
{
    // The probe returns a raw owning pointer; the unique_ptr takes it over at once, so a failed
    // ASSERT below leaks nothing.
    std::unique_ptr<TarnException> clone(Probe_CatchBraskoThrow());
    ASSERT_NE(nullptr, clone) << "the probe's handler or its dynamic_cast missed";
    EXPECT_EQ(100, clone->GetErrorNumber());
    EXPECT_EQ(TarnStringW(u"class tarnstd::StdLibException (ErrorNumber: 100, ErrorMessage: "
                          u"<no message>, ErrorDescription: Out of bounds.)"),
              clone->ToString());
    // Works only if both libraries agree on the type information of StdLibException.
    EXPECT_NE(nullptr, dynamic_cast<StdLibException*>(clone.get()));
}

TEST(ExceptionsAcrossLibraries, TypesMadeHereAreRecognisedThere)
{
    EXPECT_EQ(1, Probe_IsStdLibException(StdLibException(101, nullptr)));
    // LocalException shares the base but not the derived class, so the cast in the probe has to
    // miss.
    EXPECT_EQ(0, Probe_IsStdLibException(LocalException(1, nullptr)));
    EXPECT_EQ(101, Probe_CatchReThrown(StdLibException(101, u"m")));
    // The result is -1 and not the exception's own 5, which separates this case from the 101
    // above.
    EXPECT_EQ(-1, Probe_CatchReThrown(LocalException(5, nullptr)));
}

TEST(ExceptionsAcrossLibraries, CloneThereReThrowHere)
{
    const StdLibException original(101, u"kept");
    std::unique_ptr<TarnException> clone(Probe_Clone(original));
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(original.ToString(), clone->ToString());
    try {
        clone->ReThrow();
        FAIL() << "ReThrow returned";
    } catch (const StdLibException& e) {
        EXPECT_EQ(101, e.GetErrorNumber());
        EXPECT_EQ(TarnStringW(u"kept"), e.GetErrorMessage());
    }
    clone.reset();  // deleted here through the virtual destructor
    // The clone owned its own text, so deleting it must leave the message of the original
    // readable.
    EXPECT_EQ(TarnStringW(u"kept"), original.GetErrorMessage());
}

TEST(ExceptionsAcrossLibraries, ThrowThereCatchHereAsTheBase)
{
    try {
        Probe_Throw(100, u"from the probe");
        FAIL() << "Probe_Throw returned";
    } catch (const TarnException& e) {
        EXPECT_EQ(100, e.GetErrorNumber());
        // The handler takes a reference, so the object is not sliced and its dynamic type can
        // still be asked for.
        ASSERT_NE(nullptr, dynamic_cast<const StdLibException*>(&e));
        EXPECT_EQ(TarnStringW(u"from the probe"), e.GetErrorMessage());
    }
}

}  // namespace
