// The first-failure routine of multi-step checks: what it keeps of each kind
// of failure, that the kept failure comes back with its own type and texts,
// that the first one wins, and that a copy that cannot be made never leaves
// an empty store reporting success.
#include "exception_wrapper.h"

#include <velcor/CryptException.h>
#include <velcor/TarnExceptionStore.h>

#include <dostel/OcspException.h>
#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "common/printers.h"
#include "velcor/run_step.h"

namespace {

using tarntest::RunStep;
using tarntest::ToUtf8;
using VelcorLib::CryptException;
using VelcorLib::KeepFirstFailure;
using VelcorLib::TarnExceptionStore;

std::string Text(const char16_t* text)
{
    return text ? ToUtf8(text) : std::string();
}

// What came back from the store's ReThrow: the class and the three texts.
struct Thrown
{
    std::string kind;
    int number = 0;
    std::string message;
    std::string description;
};

Thrown ReThrown(const TarnExceptionStore& store)
{
    Thrown out;
    try {
        store.ReThrow();
        out.kind = "nothing";
    } catch (const CryptException& e) {
        out = {"CryptException", e.GetErrorNumber(), ToUtf8(e.GetErrorMessage().c_str()),
               ToUtf8(e.GetErrorDescription().c_str())};
    } catch (const MirvanLib::TspException& e) {
        out = {"TspException", e.GetErrorNumber(), Text(e.GetErrorMessage()),
               Text(e.GetErrorDescription())};
    } catch (const DostelLib::OcspException& e) {
        out = {"OcspException", e.GetErrorNumber(), Text(e.GetErrorMessage()),
               Text(e.GetErrorDescription())};
    } catch (const std::exception&) {
        out.kind = "std::exception";
    } catch (...) {
        out.kind = "other";
    }
    return out;
}

struct KindRow
{
    const char* name;
    std::function<void()> fail;
    const char* kind;  // what ReThrow throws; "nothing" when not kept
    int number;        // the kept number
    const char* message;
};

TEST(ExceptionWrapper, EachKindComesBackAsItWasThrown)
{
    const KindRow rows[] = {
        {"CryptException", [] { throw CryptException(118, u"expired"); }, "CryptException", 118,
         "expired"},
        {"TspException", [] { throw MirvanLib::TspException(110, u"policy"); }, "TspException",
         110, "policy"},
        {"TspException without detail", [] { throw MirvanLib::TspException(107); },
         "TspException", 107, ""},
        {"OcspException", [] { throw DostelLib::OcspException(138, u"too old"); },
         "OcspException", 138, "too old"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "std::exception", 101, ""},
        {"runtime_error", [] { throw std::runtime_error("x"); }, "std::exception", 101, ""},
        {"an int", [] { throw 5; }, "nothing", 0, ""},
    };
    for (const KindRow& row : rows) {
        SCOPED_TRACE(row.name);
        TarnExceptionStore store;
        RunStep(store, row.fail);
        const Thrown back = ReThrown(store);
        EXPECT_EQ(row.kind, back.kind);
        if (store.IsEmpty())
            continue;
        const tarnstd::TarnException* kept = store.GetException();
        EXPECT_EQ(row.number, kept->GetErrorNumber());
        EXPECT_EQ(row.message, ToUtf8(kept->GetErrorMessage().c_str()));
        if (back.kind != "std::exception") {
            // the client libraries' description travels with the failure
            EXPECT_EQ(row.number, back.number);
            EXPECT_EQ(row.message, back.message);
            EXPECT_EQ(back.description, ToUtf8(kept->GetErrorDescription().c_str()));
            EXPECT_FALSE(back.description.empty());
        } else {
            EXPECT_TRUE(ToUtf8(kept->GetErrorDescription().c_str()).empty());
        }
    }
}

TEST(ExceptionWrapper, TheFirstFailureStays)
{
    TarnExceptionStore store;
    RunStep(store, [] { throw DostelLib::OcspException(118, u"first"); });
    RunStep(store, [] { throw CryptException(146, u"second"); });
    RunStep(store, [] { throw std::bad_alloc(); });
    const Thrown back = ReThrown(store);
    EXPECT_EQ("OcspException", back.kind);
    EXPECT_EQ(118, back.number);
    EXPECT_EQ("first", back.message);

    // A copied store owns its own wrapper: the original can go first.
    auto copy = std::make_unique<TarnExceptionStore>(store);
    store.Reset();
    EXPECT_EQ("nothing", ReThrown(store).kind);
    EXPECT_EQ("first", ReThrown(*copy).message);
}

// A TarnException of another library whose Clone runs out of memory and
// answers null instead of throwing.
class NullCloning : public tarnstd::TarnException
{
public:
    NullCloning() : tarnstd::TarnException(150, u"lost") {}
    tarnstd::TarnStringW GetErrorDescription() const override { return tarnstd::TarnStringW(); }
    tarnstd::TarnException* Clone() const override { return nullptr; }
    void ReThrow() const override { throw *this; }
};

TEST(ExceptionWrapper, ANullCopyIsAFailureNotAnEmptyStore)
{
    TarnExceptionStore store;
    std::string reached;
    try {
        try {
            throw NullCloning();
        } catch (...) {
            KeepFirstFailure(store);
            throw;
        }
    } catch (const std::bad_alloc&) {
        reached = "bad_alloc";
    } catch (const NullCloning&) {
        reached = "the original";
    }
    EXPECT_EQ("bad_alloc", reached);
}

}  // namespace
