/*
 * Runs each throw, catch, cast and clone in this library's own code, so that a matching handler or
 * dynamic_cast shows the exception types agree across the library boundary.
 */
#include "boundary_probe.h"

#include <brasko/StdLibException.h>
#include <brasko/TarnVector.h>

tarnstd::TarnException* Probe_CatchBraskoThrow()
{
    tarnstd::TarnVector<int> empty;
    try {
        empty.GetAt(0);  // an exported member: the throw happens in libbrasko
    } catch (const tarnstd::TarnException& e) {
        const auto* typed = dynamic_cast<const tarnstd::StdLibException*>(&e);
        // The caught object may end with this handler, so a clone is what leaves the function.
        return typed ? typed->Clone() : nullptr;
    }
    return nullptr;
}

int Probe_IsStdLibException(const tarnstd::TarnException& e)
{
    return dynamic_cast<const tarnstd::StdLibException*>(&e) ? 1 : 0;
}

int Probe_CatchReThrown(const tarnstd::TarnException& held)
{
    try {
        held.ReThrow();
    } catch (const tarnstd::StdLibException& e) {
        // Reached only if ReThrow keeps the dynamic type of held.
        return e.GetErrorNumber();
    } catch (...) {
        // Any other handler reached means the typeinfo did not match.
    }
    return -1;
}

tarnstd::TarnException* Probe_Clone(const tarnstd::TarnException& e)
{
    return e.Clone();
}

void Probe_Throw(int number, const char16_t* message)
{
    throw tarnstd::StdLibException(number, message);
}
