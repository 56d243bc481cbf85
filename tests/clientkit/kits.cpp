#include "kits.h"

#include "common/printers.h"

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
