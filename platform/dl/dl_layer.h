#pragma once
// Run-time loading of shared libraries: the LoadLibrary / GetProcAddress /
// FreeLibrary trio over dlopen. Paths are UTF-8 (the narrow code page).
#include <string>

namespace tarn::dl {

// dlopen with RTLD_NOW | RTLD_LOCAL: every symbol is resolved at once, so a
// library with a missing dependency fails here rather than at a later call,
// and nothing it exports leaks into the global namespace. A name without a
// '/' is searched as ld.so searches (LD_LIBRARY_PATH, the caller's RUNPATH,
// the cache, the system folders), never in the current directory. Null on
// failure.
void* LoadLibrary(const std::string& path);
// The address of `name` in `module`; null when either is missing.
void* GetProcAddress(void* module, const char* name);
// dlclose; false for a null module or a failed close.
bool FreeLibrary(void* module);

} // namespace tarn::dl
