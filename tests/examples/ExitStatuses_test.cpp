// The README's table of exit statuses against the "Exit status:" list of
// each host's --help. Both are parsed and must name the same statuses in
// the same words, so that neither can drift from the other; the statuses
// every host shares (3 for an error, 4 for a bad command line) are checked
// in each.
#include "host_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Status -> its meaning, with line breaks and runs of blanks as one blank.
using Statuses = std::map<int, std::string>;

const char* const kHosts[] = {"tarn-version", "tarn-timestamp", "tarn-ocsp",    "tarn-crl",
                              "tarn-sign",    "tarn-verify",    "tarn-validate"};

const char kSection[] = "## Exit statuses of the example hosts";

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Appends `more` to `meaning` with one blank between them.
void Continue(std::string& meaning, const std::string& more)
{
    const std::string text = Trimmed(more);
    if (!meaning.empty() && !text.empty())
        meaning += ' ';
    meaning += text;
}

bool IsStatus(const std::string& text)
{
    return !text.empty() && text.size() <= 3 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// The list after "Exit status:": lines "  N  meaning", each continued by
// the lines below it that are indented deeper; it ends at the first line
// that is neither.
Statuses FromHelp(const std::string& help)
{
    Statuses statuses;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line) && line != "Exit status:") {}
    std::string* meaning = nullptr;
    while (std::getline(lines, line)) {
        const size_t gap = line.find("  ", 2);
        if (line.compare(0, 2, "  ") == 0 && gap != std::string::npos &&
            IsStatus(line.substr(2, gap - 2))) {
            const int status = std::stoi(line.substr(2, gap - 2));
            EXPECT_EQ(0u, statuses.count(status)) << "status " << status << " twice";
            meaning = &statuses[status];
            Continue(*meaning, line.substr(gap));
        } else if (meaning && line.compare(0, 5, "     ") == 0) {
            Continue(*meaning, line);
        } else {
            break;
        }
    }
    return statuses;
}

// The cells of a Markdown table row; "\|" stands for a bar inside a cell.
std::vector<std::string> Cells(const std::string& row)
{
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (row[i] == '|') {
            cells.push_back(Trimmed(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

// The table of the README's section: rows "| `host` | N | meaning |"; a
// row with an empty host cell goes on with the host above it.
std::map<std::string, Statuses> FromReadme(const std::string& readme)
{
    std::map<std::string, Statuses> table;
    std::istringstream lines(readme);
    std::string line;
    while (std::getline(lines, line) && line != kSection) {}
    // Up to the table, then its header and the line under the header.
    while (std::getline(lines, line) && line.compare(0, 1, "|") != 0 &&
           line.compare(0, 3, "## ") != 0) {}
    if (line.compare(0, 1, "|") != 0 || !std::getline(lines, line))
        return table;
    std::string host;
    while (std::getline(lines, line) && line.compare(0, 1, "|") == 0) {
        const std::vector<std::string> cells = Cells(line);
        EXPECT_EQ(3u, cells.size()) << line;
        if (cells.size() != 3)
            continue;
        if (!cells[0].empty())
            host = cells[0].size() > 2 && cells[0].front() == '`' && cells[0].back() == '`'
                       ? cells[0].substr(1, cells[0].size() - 2)
                       : cells[0];
        EXPECT_TRUE(IsStatus(cells[1])) << line;
        if (!IsStatus(cells[1]))
            continue;
        const int status = std::stoi(cells[1]);
        EXPECT_EQ(0u, table[host].count(status)) << host << ": status " << status << " twice";
        Continue(table[host][status], cells[2]);
    }
    return table;
}

std::string Shown(const Statuses& statuses)
{
    std::string text;
    for (const auto& [status, meaning] : statuses)
        text += "\n  " + std::to_string(status) + "  " + meaning;
    return text;
}

TEST(ExampleHostStatuses, ReadmeTableMatchesEachHelp)
{
    std::ifstream file(TARN_README);
    ASSERT_TRUE(file) << TARN_README;
    std::ostringstream readme;
    readme << file.rdbuf();
    const std::map<std::string, Statuses> table = FromReadme(readme.str());

    std::vector<std::string> hosts(std::begin(kHosts), std::end(kHosts));
    for (const auto& [host, statuses] : table)
        EXPECT_NE(hosts.end(), std::find(hosts.begin(), hosts.end(), host))
            << "the table names '" << host << "', which is no host";
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        const tarntest::HostResult r = tarntest::RunHost(host, {"--help"});
        ASSERT_EQ(0, r.status) << r.err;
        const Statuses help = FromHelp(r.out);
        ASSERT_FALSE(help.empty()) << "no exit statuses in --help:\n" << r.out;
        const auto row = table.find(host);
        ASSERT_NE(table.end(), row) << "no rows in the README's table";
        EXPECT_EQ(Shown(help), Shown(row->second)) << "--help, then the README's table";

        // The statuses every host shares. tarn-version reads no file and
        // talks to no server: it has no error of that kind.
        ASSERT_EQ(1u, help.count(4));
        EXPECT_EQ("bad command line", help.at(4));
        EXPECT_EQ(host != "tarn-version", help.count(3) == 1);
    }
}

}  // namespace
