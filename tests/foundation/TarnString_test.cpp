/*
 * Checks the narrow and wide string classes side by side. Rules they share are typed tests that
 * run the same ASCII or UTF-8 rows over both, with Units converting the text and Text reading it
 * back. The comparison tests have separate rows, since bytes and UTF-16 units order differently,
 * but pass through one common check. The end covers the one difference in state: the narrow string
 * stores a text in every case tried, while the wide one can have none, with c_str() returning
 * null.
 */
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>

#include "common/printers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

namespace {

using tarnstd::TarnString;
using tarnstd::TarnStringW;
using tarntest::ToUtf16;

// Both classes share their rules but for the absent wide text; the typed
// tests below run the same rows over each, written in ASCII/UTF-8 and
// converted to the class's unit type.
template <class S>
struct Units;
// The primary template is only declared, so running the typed tests over a further class fails to
// compile until it has its own specialisation.
template <>
struct Units<TarnString>
{
    using T = char;
    static std::string Of(const std::string& s) { return s; }
};
template <>
struct Units<TarnStringW>
{
    using T = char16_t;
    static std::u16string Of(const std::string& s) { return ToUtf16(s); }
};

// Maps a null c_str() to the empty string, since constructing a std::basic_string from null is
// undefined. It stops at the first zero unit and so sees only the visible text.
template <class S>
std::basic_string<typename Units<S>::T> Text(const S& s)
{
    using T = typename Units<S>::T;
    return s.c_str() ? std::basic_string<T>(s.c_str()) : std::basic_string<T>();
}

template <class S>
class StringRules : public ::testing::Test
{};
using StringTypes = ::testing::Types<TarnString, TarnStringW>;
// Must come before the first TYPED_TEST of this suite; each of those is then instantiated once per
// listed class.
TYPED_TEST_SUITE(StringRules, StringTypes);

// Every change builds the new text before it releases the old one; a wrong
// order reads freed memory, which ASan reports.
TYPED_TEST(StringRules, ArgumentsMayPointIntoTheOwnText)
{
    using S = TypeParam;
    using U = Units<S>;
    struct Row
    {
        const char* name;
        void (*op)(S&);
        const char* expected;
    };
    // Each source points into the buffer that is being replaced. The counted append takes 2 units
    // from index 1 of "abc", so "bc" is added and the result is "abcbc"; &s[1] reads as the text
    // "bc" up to the terminating zero.
    const Row rows[] = {
        {"self append", [](S& s) { s.append(s); }, "abcabc"},
        {"self +=", [](S& s) { s += s; }, "abcabc"},
        {"append own pointer", [](S& s) { s.append(s.c_str()); }, "abcabc"},
        {"counted append of own tail", [](S& s) { s.append(s.c_str() + 1, 2); }, "abcbc"},
        {"self assign",
         [](S& s) {
             S& alias = s;
             s = alias;
         },
         "abc"},
        {"assign own second unit", [](S& s) { s = &s[1]; }, "bc"},
        {"counted assign of own tail", [](S& s) { s.assign(s.c_str() + 1, 1); }, "b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = U::Of("abc");
        S s(start.c_str());
        row.op(s);
        EXPECT_EQ(U::Of(row.expected), Text(s));
        // The length must match the visible text after each change, not just the text itself.
        EXPECT_EQ(U::Of(row.expected).size(), s.length());
    }
}

// Counted forms copy exactly n units and the visible text ends at the first
// zero; appends re-copy the result up to its first zero unit.
TYPED_TEST(StringRules, ZeroUnitsEndTheVisibleText)
{
    using S = TypeParam;
    using U = Units<S>;
    using T = typename U::T;
    // Has no terminating zero, so only the counted forms may be given this array.
    const T aZeroB[] = {T('a'), T(0), T('b')};
    struct Row
    {
        const char* name;
        void (*op)(S&, const T*);
        const char* expected;
    };
    // The counted append copies a, 0, b behind "xy", but the text ends at the zero: "xya", length
    // 3. T(0) and the cast null pointers select the unit and the pointer overload, where a bare 0
    // could mean either. A counted assign of null is left to the separate tests below, because the
    // two classes answer it differently.
    const Row rows[] = {
        {"assign a,0,b", [](S& s, const T* p) { s.assign(p, 3); }, "a"},
        {"counted append a,0,b", [](S& s, const T* p) { s.append(p, 3); }, "xya"},
        {"+= zero unit", [](S& s, const T*) { s += T(0); }, "xy"},
        {"= unit", [](S& s, const T*) { s = T('q'); }, "q"},
        {"= zero unit", [](S& s, const T*) { s = T(0); }, ""},
        {"+= unit", [](S& s, const T*) { s += T('z'); }, "xyz"},
        {"append null", [](S& s, const T*) { s.append(static_cast<const T*>(nullptr)); }, "xy"},
        {"counted append null", [](S& s, const T*) { s.append(static_cast<const T*>(nullptr), 4); },
         "xy"},
        {"= null", [](S& s, const T*) { s = static_cast<const T*>(nullptr); }, ""},
        {"clear", [](S& s, const T*) { s.clear(); }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = U::Of("xy");
        S s(start.c_str());
        row.op(s, aZeroB);
        // Holds for the wide class too: assigning a null pointer without a count, or clearing,
        // leaves a stored empty text.
        ASSERT_NE(nullptr, s.c_str());
        EXPECT_EQ(U::Of(row.expected), Text(s));
        EXPECT_EQ(U::Of(row.expected).size(), s.length());
        EXPECT_EQ(s.length(), s.size());
        EXPECT_EQ(s.length() == 0, s.empty());
    }
}

// A count of SIZE_MAX cannot be n + 1 units: std::bad_alloc, not a
// wrapped zero-unit buffer written past its end. The text stays.
TYPED_TEST(StringRules, CountsThatCannotExistThrowBadAlloc)
{
    using S = TypeParam;
    using U = Units<S>;
    const auto xy = U::Of("xy");
    S s(xy.c_str());
    EXPECT_THROW(S(xy.c_str(), SIZE_MAX), std::bad_alloc);
    EXPECT_THROW(s.assign(xy.c_str(), SIZE_MAX), std::bad_alloc);
    EXPECT_THROW(s.append(xy.c_str(), SIZE_MAX), std::bad_alloc);
    // Here the sum itself does not wrap: 2 + (SIZE_MAX - 2) is SIZE_MAX. Only the extra unit for
    // the terminating zero takes it to 0, so a check on the sum alone would miss it.
    EXPECT_THROW(s.append(xy.c_str(), SIZE_MAX - 2), std::bad_alloc);
    EXPECT_EQ(xy, Text(s));
}

TYPED_TEST(StringRules, CopiesOwnTheirText)
{
    using S = TypeParam;
    using U = Units<S>;
    const auto abc = U::Of("abc");
    S original(abc.c_str());
    S copy(original);
    // Constructed first and assigned afterwards, so that the assignment operator is tested and not
    // the copy constructor.
    S assigned;
    assigned = original;
    // Writes through operator[] into each copy; if a buffer were shared, the original would change
    // as well.
    copy[0] = 'X';
    assigned[1] = 'Y';
    EXPECT_EQ(U::Of("abc"), Text(original));
    EXPECT_EQ(U::Of("Xbc"), Text(copy));
    EXPECT_EQ(U::Of("aYc"), Text(assigned));
    EXPECT_NE(original.c_str(), copy.c_str());
}

// The expected results are exactly -1, 0 or 1, not merely a sign, because the checks compare them
// for equality.
struct CompareRow
{
    const char* a;  // UTF-8; nullptr is a null text
    const char* b;
    int compare;
    int icompare;
};

// The comparisons agree with each other on every row: equals/== follow
// compare, iequals follows icompare, operator< is compare == -1.
template <class S, class P>
void CheckComparisons(const CompareRow& row, const S& a, const P* bPtr, const S& b)
{
    // The pointer overload gets the raw pointer, which may be null, and the object overload gets a
    // string built from it; both must agree.
    EXPECT_EQ(row.compare, a.compare(bPtr));
    EXPECT_EQ(row.compare, a.compare(b));
    EXPECT_EQ(row.icompare, a.icompare(bPtr));
    EXPECT_EQ(row.icompare, a.icompare(b));
    EXPECT_EQ(row.compare == 0, a.equals(bPtr));
    EXPECT_EQ(row.compare == 0, a.equals(b));
    EXPECT_EQ(row.icompare == 0, a.iequals(bPtr));
    EXPECT_EQ(row.icompare == 0, a.iequals(b));
    EXPECT_EQ(row.compare == 0, a == b);
    EXPECT_EQ(row.compare == 0, a == bPtr);
    EXPECT_EQ(row.compare != 0, a != b);
    EXPECT_EQ(row.compare != 0, a != bPtr);
    EXPECT_EQ(row.compare == -1, a < b);
    // Swapping the sides negates the result, which catches an order that is not symmetric.
    EXPECT_EQ(-row.compare, b.compare(a));
    EXPECT_EQ(-row.icompare, b.icompare(a));
}

// The tests make no locale call, so the "C" locale folds A-Z only.
TEST(TarnString, ComparesBytesAsUnsignedAndFoldsAsciiOnly)
{
    // The "[" row shows which way case is folded. 0x5B is above "A" (0x41), so compare gives 1;
    // icompare gives -1 because "A" becomes "a" (0x61), which lies above it. Folding to upper case
    // would give 1. In "Sha256" the first difference is "h" (0x68) against "H" (0x48), which
    // folding removes.
    const CompareRow rows[] = {
        {"a", "b", -1, -1},
        {"b", "a", 1, 1},
        {"a", "ab", -1, -1},
        {"\xE9", "a", 1, 1},     // 0xE9 is above every ASCII byte
        {"\x80", "\x7F", 1, 1},  // would be -1 with signed char
        {"ABC", "abd", -1, -1},
        {"abc", "AB", 1, 1},
        {"Sha256", "SHA256", 1, 0},
        {"[", "A", 1, -1},                 // '[' sits between 'Z' and 'a'
        {"\xC3\x89", "\xC3\xA9", -1, -1},  // UTF-8 E-acute never folds
        {"", "", 0, 0},
        {"", nullptr, 0, 0},
        {"x", nullptr, 1, 1},
    };
    for (const CompareRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.a << " vs " << (row.b ? row.b : "(null)"));
        const TarnString a(row.a);
        const TarnString b(row.b);
        CheckComparisons(row, a, row.b, b);
    }
}

TEST(TarnStringW, ComparesUnitsAsUnsignedAndFoldsInTheCLocale)
{
    // The order is by unit, not by code point. U+1F600 is greater than U+FFFF, but its first unit
    // 0xD83D is less than 0xFFFF, so the result is -1.
    const CompareRow rows[] = {
        {"a", "b", -1, -1},
        {"a", "ab", -1, -1},
        {"\xC3\xA9", "a", 1, 1},                       // U+00E9
        {"\xC3\x89", "\xC3\xA9", -1, -1},              // U+00C9 stays in the C locale
        {"\xF0\x9F\x98\x80", "\xEF\xBF\xBF", -1, -1},  // surrogate 0xD83D < U+FFFF
        {"ABC", "abd", -1, -1},
        {"abc", "AB", 1, 1},
        {"Sha256", "SHA256", 1, 0},
        {"", "", 0, 0},
        {"", nullptr, 0, 0},
        {"x", nullptr, 1, 1},
    };
    for (const CompareRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.a << " vs " << (row.b ? row.b : "(null)"));
        const std::u16string a16 = ToUtf16(row.a);
        const std::u16string b16 = row.b ? ToUtf16(row.b) : std::u16string();
        // Keeps a null text null for the pointer overloads; b16 must outlive this pointer, which
        // refers to its buffer.
        const char16_t* bPtr = row.b ? b16.c_str() : nullptr;
        const TarnStringW a(a16.c_str());
        const TarnStringW b(bPtr);
        CheckComparisons(row, a, bPtr, b);
    }
}

TEST(TarnString, NeverHoldsANullText)
{
    const char abc[] = "abc";
    struct Row
    {
        const char* name;
        TarnString s;
        const char* expected;
    };
    // A null pointer wins over its count: 3 units from null give the empty text, with nothing
    // read.
    const Row rows[] = {
        {"default", TarnString(), ""},           {"from null", TarnString(nullptr), ""},
        {"counted 0", TarnString(abc, 0), ""},   {"counted null", TarnString(nullptr, 3), ""},
        {"counted 2", TarnString(abc, 2), "ab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(nullptr, row.s.c_str());
        EXPECT_STREQ(row.expected, row.s.c_str());
    }
    TarnString s("abc");
    // Starts from a non-empty text, so the old content must go. The same call on a TarnStringW
    // leaves it with a null c_str().
    s.assign(nullptr, 5);
    ASSERT_NE(nullptr, s.c_str());
    EXPECT_TRUE(s.empty());
}

// An absent wide text reads as the empty text everywhere but c_str().
TEST(TarnStringW, AbsentTextReadsAsEmpty)
{
    // Static, so the lambdas in the rows need no capture and can convert to plain function
    // pointers.
    static const char16_t abc[] = u"abc";
    struct Row
    {
        const char* name;
        // A function instead of a stored string, because a copy made from the row would hold a
        // stored text and lose the very state under test.
        TarnStringW (*make)();  // returned in place: no copy is made
    };
    const Row rows[] = {
        {"counted constructor, n = 0", [] { return TarnStringW(abc, 0); }},
        {"counted constructor, null", [] { return TarnStringW(nullptr, 5); }},
        {"assign null, 5",
         [] {
             TarnStringW s(u"old");
             s.assign(nullptr, 5);
             return s;
         }},
        {"assign n = 0",
         [] {
             TarnStringW s(u"old");
             s.assign(abc, 0);
             return s;
         }},
    };
    const TarnStringW empty(u"");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TarnStringW s = row.make();
        // Everything below relies on this state; without it the checks would merely test an
        // ordinary empty string.
        ASSERT_EQ(nullptr, s.c_str());
        // Selects the const operator[], which must yield a zero unit although there is no buffer
        // to read from.
        const TarnStringW& cs = s;
        EXPECT_EQ(u'\0', cs[0]);
        EXPECT_EQ(0u, s.length());
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(0, s.compare(empty));
        EXPECT_EQ(0, s.compare(u""));
        EXPECT_EQ(0, s.icompare(empty));
        EXPECT_EQ(0, empty.compare(s));
        EXPECT_TRUE(s.equals(empty));
        EXPECT_TRUE(s == empty);
        EXPECT_TRUE(s == static_cast<const char16_t*>(nullptr));
        // Neither side is less than the other, so absent and empty texts count as equivalent in a
        // sorted order too.
        EXPECT_FALSE(s < empty);
        EXPECT_FALSE(empty < s);
        EXPECT_EQ(-1, s.compare(u"a"));

        TarnStringW kept(s);  // copies always store a text
        EXPECT_NE(nullptr, kept.c_str());
        TarnStringW assigned(u"z");
        assigned = s;
        EXPECT_NE(nullptr, assigned.c_str());
        EXPECT_TRUE(assigned.empty());

        s.append(static_cast<const char16_t*>(nullptr));
        // The argument is itself an absent text, so both sides of this append have a null c_str().
        s.append(TarnStringW(abc, 0));
        s += static_cast<const char16_t*>(nullptr);
        EXPECT_EQ(nullptr, s.c_str()) << "appending nothing keeps the text absent";

        // The copy begins with a stored empty text, the counted assign of null makes it absent,
        // and clear() has to bring a stored text back.
        TarnStringW cleared(s);
        cleared.assign(nullptr, 0);
        cleared.clear();
        ASSERT_NE(nullptr, cleared.c_str());
        EXPECT_TRUE(cleared.empty());

        // The first real append has no old text to copy and must allocate one: nothing plus "x"
        // gives "x".
        s.append(u"x");
        EXPECT_EQ(u"x", Text(s));
    }
}

}  // namespace
