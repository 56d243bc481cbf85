// The client strings (clientkit/String.ipp) over every library that carries
// them, narrow and wide. Rows are written in 16-bit units below 0x100 and
// converted to the class's unit, so one table serves both.
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

#include "kits.h"

namespace {

template <class Kit, class S, class U>
struct Case
{
    using String = S;
    using Unit = U;
    static std::string Name()
    {
        return std::string(Kit::kName) + (sizeof(U) == 1 ? "_narrow" : "_wide");
    }
};

using Cases = ::testing::Types<Case<kit::Mirvan, kit::Mirvan::String, char>,
                               Case<kit::Mirvan, kit::Mirvan::StringW, char16_t>,
                               Case<kit::Dostel, kit::Dostel::String, char>,
                               Case<kit::Dostel, kit::Dostel::StringW, char16_t>>;

struct CaseNames
{
    template <class C>
    static std::string GetName(int)
    {
        return C::Name();
    }
};

template <class C>
class ClientString : public ::testing::Test
{
protected:
    using S = typename C::String;
    using U = typename C::Unit;
    using Text = std::basic_string<U>;

    static Text T(const std::u16string& units)
    {
        Text out;
        for (char16_t u : units)
            out += static_cast<U>(u);
        return out;
    }
    // The text, or nullopt while it is absent.
    static std::optional<Text> Held(const S& s)
    {
        if (!s.c_str())
            return std::nullopt;
        return Text(s.c_str());
    }
    static S Absent()
    {
        S s;
        s = static_cast<const U*>(nullptr);
        return S(s);  // copying an absent text keeps it absent
    }
};
TYPED_TEST_SUITE(ClientString, Cases, CaseNames);

// Each change leaves a well-formed text; a wrong order of build and release
// reads freed memory, which the sanitizer build reports.
TYPED_TEST(ClientString, Changes)
{
    using S = typename TestFixture::S;
    using U = typename TestFixture::U;
    using Text = typename TestFixture::Text;
    const auto T = TestFixture::T;
    struct Row
    {
        const char* name;
        std::optional<std::u16string> start;  // nullopt: absent
        void (*op)(S&);
        std::optional<std::u16string> expected;
    };
    const Row rows[] = {
        {"assign stops at a zero unit", u"q",
         [](S& s) {
             const U units[3] = {U('a'), U(0), U('b')};
             s.assign(units, 3);
         },
         u"a"},
        {"assign of null is present and empty", u"q", [](S& s) { s.assign(nullptr, 5); }, u""},
        {"assign count 0", u"q", [](S& s) { s.assign(s.c_str(), 0); }, u""},
        {"unit assignment", u"q", [](S& s) { s = U('x'); }, u"x"},
        {"zero unit assignment is present and empty", std::nullopt, [](S& s) { s = U(0); }, u""},
        {"null assignment makes it absent", u"q", [](S& s) { s = static_cast<const U*>(nullptr); },
         std::nullopt},
        {"+= zero unit changes nothing", u"x", [](S& s) { s += U(0); }, u"x"},
        {"+= unit", u"x", [](S& s) { s += U('y'); }, u"xy"},
        {"append to absent", std::nullopt,
         [](S& s) {
             const U abc[4] = {U('a'), U('b'), U('c'), U(0)};
             s.append(abc);
         },
         u"abc"},
        {"append null keeps absent", std::nullopt, [](S& s) { s.append(nullptr); }, std::nullopt},
        {"append absent changes nothing", u"ab",
         [](S& s) {
             S absent;
             absent = static_cast<const U*>(nullptr);
             s.append(absent);
         },
         u"ab"},
        {"clear", std::nullopt, [](S& s) { s.clear(); }, u""},
        {"self assignment", u"ab",
         [](S& s) {
             S& alias = s;
             s = alias;
         },
         u"ab"},
        {"self append", u"ab", [](S& s) { s.append(s); }, u"abab"},
        {"self +=", u"ab", [](S& s) { s += s; }, u"abab"},
        {"assign own tail", u"abc", [](S& s) { s = s.c_str() + 1; }, u"bc"},
        {"append own tail", u"abc", [](S& s) { s.append(s.c_str() + 2); }, u"abcc"},
        {"assign counted own tail", u"abc", [](S& s) { s.assign(s.c_str() + 1, 1); }, u"b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        S s;
        if (row.start)
            s = T(*row.start).c_str();
        else
            s = static_cast<const U*>(nullptr);
        row.op(s);
        std::optional<Text> expected;
        if (row.expected)
            expected = T(*row.expected);
        EXPECT_EQ(expected, TestFixture::Held(s));
    }
}

// An absent text reads as the empty text everywhere but in the three
// accessors of the pointer.
TYPED_TEST(ClientString, AbsentAndEmptyTexts)
{
    using S = typename TestFixture::S;
    using U = typename TestFixture::U;
    S fresh;
    EXPECT_NE(nullptr, fresh.c_str());
    EXPECT_EQ(1, static_cast<int>(fresh));
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(0u, fresh.length());

    S absent = TestFixture::Absent();
    EXPECT_EQ(nullptr, absent.c_str());
    EXPECT_EQ(nullptr, static_cast<U*>(absent));
    EXPECT_EQ(0, static_cast<int>(absent));
    EXPECT_TRUE(absent.empty());
    EXPECT_EQ(0u, absent.size());
    const U empty[1] = {U(0)};
    EXPECT_EQ(0, absent.compare(empty));
    EXPECT_EQ(0, absent.icompare(empty));
    EXPECT_TRUE(absent.equals(empty));
    EXPECT_TRUE(absent == fresh);
    EXPECT_FALSE(absent != fresh);
    EXPECT_EQ(0, absent.compare(static_cast<const U*>(nullptr)));

    // operator T**() is the address of the member itself.
    U** member = static_cast<U**>(fresh);
    EXPECT_EQ(fresh.c_str(), *member);
}

// The tests run in the "C" locale, where only A-Z fold: a byte or unit 0xE9
// orders above "z" both ways, and 0xC9 does not fold to 0xE9.
TYPED_TEST(ClientString, Comparisons)
{
    using S = typename TestFixture::S;
    const auto T = TestFixture::T;
    ASSERT_STREQ("C", std::setlocale(LC_CTYPE, nullptr));
    struct Row
    {
        std::u16string left, right;
        int compare, icompare;
    };
    const Row rows[] = {
        {u"a", u"ab", -1, -1},
        {u"ab", u"a", 1, 1},
        {u"abc", u"AB", 1, 1},
        {u"ABC", u"abd", -1, -1},
        {u"Sha256", u"SHA256", 1, 0},
        {u"\u00e9", u"z", 1, 1},
        {u"\u00c9", u"\u00e9", -1, -1},
        {u"", u"", 0, 0},
        {u"", u"a", -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.left.begin(), row.left.end())) +
                     " vs " +
                     testing::PrintToString(std::string(row.right.begin(), row.right.end())));
        S left(T(row.left).c_str());
        S right(T(row.right).c_str());
        EXPECT_EQ(row.compare, left.compare(right));
        EXPECT_EQ(row.compare, left.compare(right.c_str()));
        EXPECT_EQ(row.icompare, left.icompare(right));
        EXPECT_EQ(row.icompare, left.icompare(right.c_str()));
        EXPECT_EQ(row.compare == 0, left.equals(right));
        EXPECT_EQ(row.icompare == 0, left.iequals(right.c_str()));
        EXPECT_EQ(row.compare == 0, left == right);
        EXPECT_EQ(row.compare != 0, left != right);
    }
}

// Lengths count 16-bit units: a character outside the BMP is two.
TEST(ClientStringWide, SurrogatePairCountsTwoUnits)
{
    const char16_t gclef[] = u"\U0001D11E";
    kit::Mirvan::StringW s(gclef);
    EXPECT_EQ(2u, s.length());
    s += s;
    EXPECT_EQ(4u, s.size());
    EXPECT_EQ(0, s.compare(u"\U0001D11E\U0001D11E"));
}

}  // namespace
