#include "kits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <openssl/provider.h>

#include "common/printers.h"
#include "common/tools.h"

namespace kit {

// The handles stay reachable for the life of the process, as the
// libraries' own start-up keeps them; dropped handles read as leaks.
void LoadProviders()
{
    static OSSL_PROVIDER* const kDefault = OSSL_PROVIDER_load(nullptr, "default");
    static OSSL_PROVIDER* const kLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
    ASSERT_NE(nullptr, kDefault);
    ASSERT_NE(nullptr, kLegacy);
}

std::string EdgeDir()
{
    return std::string(TARN_EDGE_DIR) + "/";
}

}  // namespace kit

namespace {

template <class S>
void PrintNarrow(const S& s, std::ostream* os)
{
    if (!s.c_str())
        *os << "(absent)";
    else
        *os << '"' << s.c_str() << '"';
}

template <class S>
void PrintWide(const S& s, std::ostream* os)
{
    if (!s.c_str())
        *os << "(absent)";
    else
        *os << "u\"" << tarntest::ToUtf8(s.c_str()) << '"';
}

}  // namespace

namespace DostelLib {

void PrintTo(const StlString& s, std::ostream* os)
{
    PrintNarrow(s, os);
}

void PrintTo(const StlStringW& s, std::ostream* os)
{
    PrintWide(s, os);
}

}  // namespace DostelLib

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
