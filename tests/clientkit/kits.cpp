#include "kits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <openssl/provider.h>

#include "common/printers.h"
#include "common/tools.h"

namespace kit {

void LoadProviders()
{
    ASSERT_NE(nullptr, OSSL_PROVIDER_load(nullptr, "default"));
    ASSERT_NE(nullptr, OSSL_PROVIDER_load(nullptr, "legacy"));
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
