#pragma once
// The sample manifest (MANIFEST.tsv): one row per file, tab-separated, the
// first line naming the columns. Expected outcomes are read from it, never
// written into test code.
#include <map>
#include <string>
#include <vector>

namespace interop {

struct ManifestRow
{
    std::map<std::string, std::string> columns;  // by the header's names

    const std::string& operator[](const std::string& name) const;
};

// The folder named at configure time; empty when it was not found.
std::string SampleDir();
// Every row; an empty list when the manifest cannot be read.
std::vector<ManifestRow> ReadManifest(const std::string& dir);
// The rows whose `kind` is one of `kinds`.
std::vector<ManifestRow> RowsOfKinds(const std::vector<ManifestRow>& rows,
                                     const std::vector<std::string>& kinds);
// The number after `key=` in `text` ("certs=4"); -1 when the key is absent.
long NumberAfter(const std::string& text, const std::string& key);
// The text after `key=` up to the next ';' ("detached=yes"); empty when absent.
std::string ValueAfter(const std::string& text, const std::string& key);

}  // namespace interop
