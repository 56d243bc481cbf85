/*
 * Exercises the library's entry points for the version text, start and stop. The version text is
 * converted to UTF-8, split by Lines and checked line by line, partly against fixed text and
 * partly by pattern where the value depends on the build. A second test compares two calls, so the
 * text must not vary within a run.
 */
#include <brasko/Brasko.h>

#include "common/printers.h"
#include "tarn_build_info.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tarnstd::TarnStringW;

// std::getline swallows a final line break, so "a\n" and "a" both give one line; the caller
// therefore tests the last character separately.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Brasko, VersionTextHasFiveLabelledLines)
{
    TarnStringW out;
    ASSERT_EQ(1, Brasko_GetVersionString(out));
    const std::string text = tarntest::ToUtf8(out.c_str());
    EXPECT_NE('\n', text.back()) << "no line break after the last line";
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(5u, lines.size()) << text;

    EXPECT_EQ("Product: Brasko", lines[0]);
    EXPECT_EQ("Version: v1.1.1.0", lines[1]);
    EXPECT_EQ(std::string("Revision: ") + TARN_BUILD_REVISION, lines[2]);
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(Revision: \S.* \(linux-\S+ .+\))")))
        << lines[2];
    // __DATE__ pads a one-digit day with a blank: "Jan  2 1970".
    EXPECT_TRUE(std::regex_match(
        lines[3], std::regex(R"(Build date: (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                             R"(( [1-9]|[12][0-9]|3[01]) [0-9]{4})")))
        << lines[3];
    EXPECT_TRUE(std::regex_match(
        lines[4], std::regex(R"(Build time: ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9])")))
        << lines[4];
}

TEST(Brasko, VersionTextIsAppendedBehindWhatOutHolds)
{
    // Serves as the reference: appending to "X" must give "X" followed by exactly this text.
    TarnStringW fresh;
    Brasko_GetVersionString(fresh);
    TarnStringW out(u"X");
    ASSERT_EQ(1, Brasko_GetVersionString(out));
    TarnStringW expected(u"X");
    expected += fresh;
    EXPECT_EQ(expected, out);

    // A count of 0 leaves the wide string without any text, c_str() being null, and appending must
    // cope with that start.
    TarnStringW absent(u"", 0);
    ASSERT_EQ(1, Brasko_GetVersionString(absent));
    EXPECT_EQ(fresh, absent);
}

TEST(Brasko, StartAndStopAlwaysSucceed)
{
    // A braced list is evaluated from left to right, so this really stops before the first start,
    // then starts twice and stops twice.
    const int order[] = {Brasko_Uninitialize(), Brasko_Initialize(), Brasko_Initialize(),
                         Brasko_Uninitialize(), Brasko_Uninitialize()};
    for (int result : order)
        EXPECT_EQ(1, result);
}

}  // namespace
