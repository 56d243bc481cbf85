/*
 * Covers the exception classes within a single binary: the text they print, the descriptions of
 * their numbers, and what survives cloning, rethrowing, copying and assigning. ToString joins the
 * name of the dynamic class with the number, message and description, so comparing that text
 * checks all of them at once. The two helper classes stand in for subclasses from elsewhere. They
 * live in a named namespace because their qualified names are part of the expected texts.
 */
#include <brasko/StdLibException.h>
#include <brasko/TarnException.h>

#include "common/error_number.h"
#include "common/printers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarntest {

// A subclass as another library would write it, with no description text.
class QuietException : public tarnstd::TarnException
{
public:
    using TarnException::TarnException;
    // An empty description makes ToString print its <no description> placeholder.
    tarnstd::TarnStringW GetErrorDescription() const override { return tarnstd::TarnStringW(); }
    // The covariant return type lets callers keep the derived type, while a holder of the base
    // gets the same object; either way the caller must delete it.
    QuietException* Clone() const override { return new QuietException(*this); }
    void ReThrow() const override { throw QuietException(*this); }
};

// T is used nowhere in the body. It only makes the class name a template name with an argument,
// which ToString has to print in full.
template <class T>
class Wrapped : public QuietException
{
public:
    using QuietException::QuietException;
};

}  // namespace tarntest

namespace {

using tarnstd::StdLibException;
using tarnstd::TarnException;
using tarnstd::TarnStringW;
using tarntest::ErrorNumberOf;
using tarntest::ToUtf8;

// Yields a null pointer, because the count of 0 leaves the string without a text. The message
// therefore reaches the exception as null by way of a string object instead of a literal.
const char16_t* AbsentText()
{
    static const TarnStringW absent(u"x", 0);
    return absent.c_str();
}

TEST(TarnException, ToStringNamesClassNumberMessageAndDescription)
{
    struct Row
    {
        const char* name;
        std::unique_ptr<TarnException> e;
        const char* expected;
    };
    // Null, empty and absent messages all print as <no message>. The literal "Pr\xC3\xBC" is split
    // before "fung" because f is a hex digit and would be read as part of the escape. The lowest
    // int is written as -2147483647 - 1, since 2147483648 does not fit into an int before the
    // minus applies.
    Row rows[] = {
        {"bounds, no message", std::make_unique<StdLibException>(100, nullptr),
         "class tarnstd::StdLibException (ErrorNumber: 100, ErrorMessage: <no message>, "
         "ErrorDescription: Out of bounds.)"},
        {"memory, message x", std::make_unique<StdLibException>(101, u"x"),
         "class tarnstd::StdLibException (ErrorNumber: 101, ErrorMessage: x, "
         "ErrorDescription: Out of memory.)"},
        {"unknown number", std::make_unique<StdLibException>(7, u""),
         "class tarnstd::StdLibException (ErrorNumber: 7, ErrorMessage: <no message>, "
         "ErrorDescription: Unknown error.)"},
        {"negative number", std::make_unique<StdLibException>(-5, nullptr),
         "class tarnstd::StdLibException (ErrorNumber: -5, ErrorMessage: <no message>, "
         "ErrorDescription: Unknown error.)"},
        {"absent message", std::make_unique<StdLibException>(100, AbsentText()),
         "class tarnstd::StdLibException (ErrorNumber: 100, ErrorMessage: <no message>, "
         "ErrorDescription: Out of bounds.)"},
        {"non-ASCII message", std::make_unique<StdLibException>(100, u"Pr\u00FCfung \U0001F600"),
         "class tarnstd::StdLibException (ErrorNumber: 100, ErrorMessage: Pr\xC3\xBC"
         "fung \xF0\x9F\x98\x80, ErrorDescription: Out of bounds.)"},
        {"subclass without description", std::make_unique<tarntest::QuietException>(3, u"m"),
         "class tarntest::QuietException (ErrorNumber: 3, ErrorMessage: m, "
         "ErrorDescription: <no description>)"},
        {"template subclass",
         std::make_unique<tarntest::Wrapped<StdLibException>>(-2147483647 - 1, nullptr),
         "class tarntest::Wrapped<tarnstd::StdLibException> (ErrorNumber: -2147483648, "
         "ErrorMessage: <no message>, ErrorDescription: <no description>)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, ToUtf8(row.e->ToString().c_str()));
        // Even an exception built from a null message hands out a stored text, so callers may read
        // it without a check.
        ASSERT_NE(nullptr, row.e->GetErrorMessage().c_str());
    }
}

TEST(StdLibException, DescribesItsNumbers)
{
    // 99 and 102 sit right beside the two known numbers, so a range check in place of exact
    // matches would fail.
    const struct
    {
        int number;
        const char16_t* description;
    } rows[] = {
        {StdLibException::kErrOutOfBounds, u"Out of bounds."},
        {StdLibException::kErrOutOfMemory, u"Out of memory."},
        {0, u"Unknown error."},
        {99, u"Unknown error."},
        {102, u"Unknown error."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.number);
        EXPECT_EQ(TarnStringW(row.description),
                  StdLibException(row.number, nullptr).GetErrorDescription());
    }
    // Fixes the numeric values, since other tests and expected texts spell out 100 and 101.
    EXPECT_EQ(100, StdLibException::kErrOutOfBounds);
    EXPECT_EQ(101, StdLibException::kErrOutOfMemory);
}

// A holder keeps a clone beyond its handler and rethrows it later; the
// dynamic type survives both steps.
TEST(StdLibException, CloneAndReThrowKeepTheDynamicType)
{
    std::unique_ptr<TarnException> held;
    try {
        StdLibException::Throw(101, u"kept");
    } catch (const TarnException& e) {
        // The caught object ends with its handler, so only the clone can be kept. The handler sees
        // just the base, and the virtual Clone supplies the derived type.
        held.reset(e.Clone());
    }
    ASSERT_NE(nullptr, held);
    EXPECT_NE(nullptr, dynamic_cast<StdLibException*>(held.get()));

    std::unique_ptr<TarnException> second(held->Clone());
    // Taken before the second clone is deleted, as the reference for the comparison after it.
    const TarnStringW text = held->ToString();
    second.reset();  // deleting a clone leaves its source intact
    EXPECT_EQ(text, held->ToString());

    try {
        held->ReThrow();
        FAIL() << "ReThrow returned";
    } catch (const StdLibException& e) {
        EXPECT_EQ(101, e.GetErrorNumber());
        EXPECT_EQ(TarnStringW(u"kept"), e.GetErrorMessage());
        // Because a copy is in flight, the holder may be destroyed while the exception is still
        // being handled.
        EXPECT_NE(static_cast<const TarnException*>(&e), held.get()) << "a copy is thrown";
    }
    held.reset();

    const tarntest::QuietException quiet(3, u"q");
    // Goes through the base, as a holder would, and must still reach the override in
    // QuietException.
    std::unique_ptr<TarnException> quietClone(static_cast<const TarnException&>(quiet).Clone());
    EXPECT_EQ(quiet.ToString(), quietClone->ToString());
    EXPECT_EQ(3, ErrorNumberOf<tarntest::QuietException>([&] { quietClone->ReThrow(); }));
}

TEST(StdLibException, ThrowEqualsTheConstructedException)
{
    const StdLibException built(100, nullptr);
    try {
        StdLibException::Throw(100, nullptr);
        FAIL() << "Throw returned";
    } catch (const StdLibException& e) {
        EXPECT_EQ(built.GetErrorNumber(), e.GetErrorNumber());
        EXPECT_EQ(built.GetErrorMessage(), e.GetErrorMessage());
        // Also compares the class name, which the number and message alone would not show.
        EXPECT_EQ(built.ToString(), e.ToString());
    }
}

TEST(StdLibException, CopiesAndAssignmentsTakeNumberAndMessage)
{
    StdLibException a(100, u"first");
    StdLibException b(a);
    EXPECT_EQ(100, b.GetErrorNumber());
    EXPECT_EQ(TarnStringW(u"first"), b.GetErrorMessage());
    // Each exception owns its message; a shared pointer would be released twice.
    EXPECT_NE(a.GetErrorMessage().c_str(), b.GetErrorMessage().c_str());

    // Starts with another number and no message, so the assignment has to replace both.
    StdLibException c(7, nullptr);
    c = a;
    EXPECT_EQ(100, c.GetErrorNumber());
    EXPECT_EQ(TarnStringW(u"first"), c.GetErrorMessage());
    // Assigning an object to itself must not release the message before it has been read.
    StdLibException& alias = c;
    c = alias;
    EXPECT_EQ(TarnStringW(u"first"), c.GetErrorMessage());
}

}  // namespace
