#include "kits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <openssl/provider.h>

#include "common/printers.h"

namespace kit {

std::string RunTool(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run: " << command;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(0, status) << command;
    return out;
}

std::string WriteTempFile(const std::string& name, const std::string& bytes)
{
    const std::string path = ::testing::TempDir() + "clientkit-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void LoadProviders()
{
    ASSERT_NE(nullptr, OSSL_PROVIDER_load(nullptr, "default"));
    ASSERT_NE(nullptr, OSSL_PROVIDER_load(nullptr, "legacy"));
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string EdgeDir()
{
    return std::string(TARN_EDGE_DIR) + "/";
}

}  // namespace kit

namespace MirvanLib {

void PrintTo(const StlString& s, std::ostream* os)
{
    if (!s.c_str())
        *os << "(absent)";
    else
        *os << '"' << s.c_str() << '"';
}

void PrintTo(const StlStringW& s, std::ostream* os)
{
    if (!s.c_str())
        *os << "(absent)";
    else
        *os << "u\"" << tarntest::ToUtf8(s.c_str()) << '"';
}

}  // namespace MirvanLib
