#include "platform/kernel/call_faults.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/cryptnet/CryptNetControl.h"
#include "platform/kernel/kernel.h"

namespace tarnwin {

namespace {

struct Fault
{
    uint32_t left;  // calls until the failing one, that one included
    DWORD error;
};

struct Faults
{
    std::mutex mutex;
    std::map<std::string, Fault> byFunction;
};

// Process-wide and never destroyed, like the other stand-ins' state.
Faults& F()
{
    static Faults* faults = new Faults;
    return *faults;
}

}  // namespace

namespace faults {

DWORD CountCall(const char* function)
{
    Faults& f = F();
    std::lock_guard<std::mutex> lock(f.mutex);
    auto it = f.byFunction.find(function);
    if (it == f.byFunction.end())
        return 0;
    if (--it->second.left > 0)
        return 0;
    const DWORD error = it->second.error;
    f.byFunction.erase(it);
    return error;
}

}  // namespace faults

HLOCAL LocalAlloc(DWORD flags, size_t bytes)
{
    if ((flags & ~LMEM_ZEROINIT) != LMEM_FIXED) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (const DWORD error = faults::CountCall("LocalAlloc")) {
        SetLastError(error);
        return nullptr;
    }
    // LocalFree frees with free(); malloc(0) may give null, which would
    // read as a failure.
    const size_t size = bytes ? bytes : 1;
    void* memory = (flags & LMEM_ZEROINIT) ? calloc(1, size) : malloc(size);
    if (!memory)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

namespace control {

void FailNthCall(const char* function, uint32_t n, uint32_t error)
{
    if (!function)
        return;
    Faults& f = F();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (n == 0)
        f.byFunction.erase(function);
    else
        f.byFunction[function] = Fault{n, error};
}

void ResetCallFaults()
{
    Faults& f = F();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.byFunction.clear();
}

}  // namespace control

}  // namespace tarnwin
