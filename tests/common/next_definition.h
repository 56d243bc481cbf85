#pragma once
// For tests that define a C library or libcurl function themselves to watch
// the calls the libraries make (the dynamic linker binds this program's
// definition ahead of the real one, for the libraries too).
#include <cstdlib>

#include <dlfcn.h>

namespace tarntest {

// The real definition of `name`, the next one after this program's
// (RTLD_NEXT). Ends the program when there is none: nothing can be
// forwarded then.
template <class Fn>
Fn NextDefinition(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol)
        std::abort();
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace tarntest
