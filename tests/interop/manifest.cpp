/*
 * Reads the tab-separated manifest into rows keyed by the header's column names and picks values
 * out of them. ReadManifest splits the first line into names and pairs each later non-empty line
 * with them by position; RowsOfKinds then filters on the `kind` column. NumberAfter and ValueAfter
 * take apart the `key=value` text of a cell.
 */
#include "manifest.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace interop {

namespace {

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    // An empty cell between two tabs is kept, one after a final tab is not: three cells from
    // "a\t\tb", one from "a\t".
    while (std::getline(in, cell, '\t'))
        out.push_back(cell);
    return out;
}

}  // namespace

const std::string& ManifestRow::operator[](const std::string& name) const
{
    // Static, because the reference returned for an absent column must outlive the call.
    static const std::string kEmpty;
    auto it = columns.find(name);
    return it == columns.end() ? kEmpty : it->second;
}

std::string SampleDir()
{
    return TARN_INTEROP_DIR;
}

std::vector<ManifestRow> ReadManifest(const std::string& dir)
{
    std::vector<ManifestRow> rows;
    std::ifstream in(dir + "/MANIFEST.tsv");
    std::string line;
    if (!std::getline(in, line))
        return rows;
    const std::vector<std::string> names = SplitTabs(line);
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> cells = SplitTabs(line);
        ManifestRow row;
        // A short row lacks its last columns, which then read as empty; surplus cells are dropped.
        for (size_t i = 0; i < names.size() && i < cells.size(); ++i)
            row.columns[names[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

std::vector<ManifestRow> RowsOfKinds(const std::vector<ManifestRow>& rows,
                                     const std::vector<std::string>& kinds)
{
    std::vector<ManifestRow> out;
    for (const ManifestRow& row : rows) {
        for (const std::string& kind : kinds) {
            if (row["kind"] == kind)
                out.push_back(row);
        }
    }
    return out;
}

long NumberAfter(const std::string& text, const std::string& key)
{
    size_t at = text.find(key + "=");
    if (at == std::string::npos)
        return -1;
    return std::strtol(text.c_str() + at + key.size() + 1, nullptr, 10);
}

std::string ValueAfter(const std::string& text, const std::string& key)
{
    size_t at = text.find(key + "=");
    if (at == std::string::npos)
        return std::string();
    // For "detached=yes;certs=4" and key "detached", at becomes 9 and end 12, giving "yes".
    at += key.size() + 1;
    size_t end = text.find(';', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace interop
