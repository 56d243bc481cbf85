// What the README states that the code can check: its first program is the
// file in examples/, byte for byte, and its tables of error numbers are the
// libraries' own tables, every number with its text and no other.
#include <brasko/StdLibException.h>
#include <dostel/OcspException.h>
#include <gtest/gtest.h>
#include <mirvan/TspException.h>
#include <pellam/CrlException.h>
#include <velcor/CryptException.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "common/printers.h"
#include "common/tools.h"

namespace {

using Table = std::map<int, std::string>;

std::string Readme()
{
    return tarntest::ReadFile(TARN_README);
}

// The lines of the README from the line `heading` to the next heading of
// the same or a higher level; empty when the heading is not there.
std::string Section(const std::string& readme, const std::string& heading)
{
    const size_t start = readme.find("\n" + heading + "\n");
    if (start == std::string::npos)
        return {};
    const std::string marks = heading.substr(0, heading.find(' '));
    size_t end = start + heading.size() + 2;
    for (;;) {
        end = readme.find("\n#", end);
        if (end == std::string::npos)
            break;
        // "#include" inside a quoted program is no heading.
        const size_t after = readme.find_first_not_of('#', end + 1);
        const size_t level = after - (end + 1);
        if (after != std::string::npos && readme[after] == ' ' && level <= marks.size())
            break;
        ++end;
    }
    return readme.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

// The rows "| number | text |" of a section.
Table RowsOf(const std::string& section)
{
    Table rows;
    static const std::regex row(R"(^\| (\d+) \| (.*) \|$)");
    std::istringstream lines(section);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_match(line, m, row))
            rows[std::stoi(m[1])] = m[2];
    return rows;
}

// Every number whose text differs from the class's text for numbers it
// does not know.
Table TableOf(const std::function<std::string(int)>& text)
{
    const std::string unknown = text(99999);
    Table table;
    for (int code = 0; code < 1000; ++code) {
        const std::string t = text(code);
        if (t != unknown)
            table[code] = t;
    }
    return table;
}

std::string Markdown(const Table& table)
{
    std::string out = "| Number | Text |\n|---|---|\n";
    for (const auto& [code, text] : table)
        out += "| " + std::to_string(code) + " | " + text + " |\n";
    return out;
}

TEST(Readme, FirstProgramIsTheExampleFile)
{
    const std::string section = Section(Readme(), "## First program");
    ASSERT_FALSE(section.empty()) << "the README has no section \"## First program\"";
    const std::string open = "```cpp\n";
    const size_t start = section.find(open);
    ASSERT_NE(std::string::npos, start) << "the section quotes no C++ file";
    const size_t end = section.find("\n```\n", start);
    ASSERT_NE(std::string::npos, end);
    const std::string quoted = section.substr(start + open.size(), end + 1 - start - open.size());
    EXPECT_EQ(tarntest::ReadFile(TARN_FIRST_PROGRAM), quoted)
        << "the README's first program differs from examples/first-program/main.cpp";
}

TEST(Readme, ErrorTablesAreTheLibraries)
{
    struct Row
    {
        const char* heading;
        std::function<std::string(int)> text;
    };
    const Row rows[] = {
        {"#### `VelcorLib::CryptException` (libvelcor)",
         [](int code) {
             return tarntest::ToUtf8(VelcorLib::CryptException(code).GetErrorDescription().c_str());
         }},
        {"#### `MirvanLib::TspException` (libmirvan)",
         [](int code) {
             return tarntest::ToUtf8(MirvanLib::TspException(code).GetErrorDescription());
         }},
        {"#### `DostelLib::OcspException` (libdostel)",
         [](int code) {
             return tarntest::ToUtf8(DostelLib::OcspException(code).GetErrorDescription());
         }},
        {"#### `PellamLib::CrlException` (libpellam)",
         [](int code) {
             return tarntest::ToUtf8(PellamLib::CrlException(code).GetErrorDescription().c_str());
         }},
        {"#### `tarnstd::StdLibException` (libbrasko)",
         [](int code) {
             return tarntest::ToUtf8(
                 tarnstd::StdLibException(code, nullptr).GetErrorDescription().c_str());
         }},
    };
    const std::string readme = Readme();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.heading);
        const Table library = TableOf(row.text);
        ASSERT_FALSE(library.empty());
        const std::string section = Section(readme, row.heading);
        ASSERT_FALSE(section.empty()) << "the README has no such heading";
        EXPECT_EQ(library, RowsOf(section)) << "the table should read:\n" << Markdown(library);
    }
}

}  // namespace
