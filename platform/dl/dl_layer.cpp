#include "platform/dl/dl_layer.h"

#include <dlfcn.h>

namespace tarn::dl {

void* LoadLibrary(const std::string& path)
{
    // An empty path would hand back the main program.
    if (path.empty())
        return nullptr;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(void* module, const char* name)
{
    if (module == nullptr || name == nullptr)
        return nullptr;
    return dlsym(module, name);
}

bool FreeLibrary(void* module)
{
    return module != nullptr && dlclose(module) == 0;
}

} // namespace tarn::dl
