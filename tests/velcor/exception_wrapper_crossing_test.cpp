// The first-failure routine with failures that really come from the other
// libraries: mirvan's TspException from a token it cannot read, dostel's
// OcspException from a response it cannot read, velcor's own
// TimeStampOcspException, and std::bad_alloc. Each is kept, rethrown and
// caught by its exact type with its number and texts; copies outlive the
// originals.
#include "exception_wrapper.h"

#include <velcor/TarnExceptionStore.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/TimeStampException.h>

#include <dostel/OcspException.h>
#include <dostel/OcspResponse.h>
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>

#include "common/printers.h"
#include "velcor/run_step.h"

namespace {

using tarntest::RunStep;
using tarntest::ToUtf8;
using VelcorLib::TarnExceptionStore;
using VelcorLib::TimeStampOcspException;

const unsigned char kGarbage[] = {0x30, 0x03, 0x02, 0x01};

std::string Text(const char16_t* text)
{
    return text ? ToUtf8(text) : std::string();
}

struct Seen
{
    std::string kind;
    int number = 0;
    std::string message;
    std::string description;
};

template <class E>
Seen SeenOf(const char* kind, const E& e)
{
    return {kind, e.GetErrorNumber(), Text(e.GetErrorMessage()), Text(e.GetErrorDescription())};
}

// Calls `fail` and reports what escaped it, by exact type.
Seen Catch(const std::function<void()>& fail)
{
    try {
        fail();
    } catch (const TimeStampOcspException& e) {
        return SeenOf("TimeStampOcspException", e);
    } catch (const DostelLib::OcspException& e) {
        return SeenOf("OcspException", e);
    } catch (const MirvanLib::TspException& e) {
        return SeenOf("TspException", e);
    } catch (const std::exception&) {
        return {"std::exception", 0, "", ""};
    }
    return {"nothing", 0, "", ""};
}

void DecodeGarbageToken()
{
    MirvanLib::TspTimeStamp ts;
    ts.Decode(kGarbage, sizeof kGarbage);
}

void DecodeGarbageResponse()
{
    DostelLib::OcspResponse response;
    response.Decode(kGarbage, sizeof kGarbage);
}

void ThrowTimeStampOcsp()
{
    TimeStampOcspException::Throw(nullptr, 121, u"responder unreachable");
}

TEST(ExceptionWrapperAcrossLibraries, RealFailuresComeBackWithTheirTypeAndTexts)
{
    struct Row
    {
        const char* name;
        std::function<void()> fail;
        const char* kind;
    };
    const Row rows[] = {
        {"mirvan: token it cannot read", DecodeGarbageToken, "TspException"},
        {"dostel: response it cannot read", DecodeGarbageResponse, "OcspException"},
        {"velcor: time-stamp OCSP failure", ThrowTimeStampOcsp, "TimeStampOcspException"},
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, "std::exception"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Seen original = Catch(row.fail);
        ASSERT_EQ(row.kind, original.kind);

        TarnExceptionStore store;
        RunStep(store, row.fail);
        ASSERT_FALSE(store.IsEmpty());
        const Seen again = Catch([&] { store.ReThrow(); });
        EXPECT_EQ(original.kind, again.kind);
        EXPECT_EQ(original.number, again.number);
        EXPECT_EQ(original.message, again.message);
        EXPECT_EQ(original.description, again.description);
        if (original.kind == "std::exception") {
            EXPECT_EQ(101, store.GetException()->GetErrorNumber());
            EXPECT_TRUE(store.GetException()->GetErrorDescription().empty());
        } else {
            EXPECT_NE(0, original.number);
            EXPECT_EQ(original.number, store.GetException()->GetErrorNumber());
            EXPECT_EQ(original.description,
                      ToUtf8(store.GetException()->GetErrorDescription().c_str()));
        }
    }
}

TEST(ExceptionWrapperAcrossLibraries, AFirstFailureIsNotReplacedByAnotherKind)
{
    TarnExceptionStore store;
    RunStep(store, DecodeGarbageToken);
    RunStep(store, DecodeGarbageResponse);
    RunStep(store, ThrowTimeStampOcsp);
    RunStep(store, [] { throw std::bad_alloc(); });
    EXPECT_EQ("TspException", Catch([&] { store.ReThrow(); }).kind);

    TarnExceptionStore second;
    RunStep(second, ThrowTimeStampOcsp);
    RunStep(second, DecodeGarbageToken);
    EXPECT_EQ("TimeStampOcspException", Catch([&] { second.ReThrow(); }).kind);
}

TEST(ExceptionWrapperAcrossLibraries, ClonesOutliveTheOriginals)
{
    for (const auto& fail :
         {std::function<void()>(DecodeGarbageToken), std::function<void()>(DecodeGarbageResponse),
          std::function<void()>(ThrowTimeStampOcsp)}) {
        const Seen original = Catch(fail);
        std::unique_ptr<tarnstd::TarnException> clone;
        {
            auto store = std::make_unique<TarnExceptionStore>();
            RunStep(*store, fail);
            clone.reset(store->GetException()->Clone());
        }  // the store and the wrapper it held are gone
        ASSERT_NE(nullptr, clone);
        const Seen again = Catch([&] { clone->ReThrow(); });
        EXPECT_EQ(original.kind, again.kind);
        EXPECT_EQ(original.number, again.number);
        EXPECT_EQ(original.message, again.message);
    }
}

}  // namespace
