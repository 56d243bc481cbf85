#pragma once
// A module loaded at run time.
//
// The destructor does not unload: it runs at process exit too, after the
// C++ destructors of the loaded module may already have run, and unloading
// a module with live threads or exit handlers crashes later. A module is
// unloaded only on request (Free).
#include <string>

namespace fenrow {

class TLoadLibrary {
public:
    TLoadLibrary() = default;
    virtual ~TLoadLibrary() = default;
    TLoadLibrary(const TLoadLibrary&) = delete;
    TLoadLibrary& operator=(const TLoadLibrary&) = delete;

    bool IsModuleLoaded() const { return m_module != nullptr; }

protected:
    // False when the module cannot be loaded; a loaded module stays.
    bool LoadModule(const std::string& path);
    void* Symbol(const char* name) const;
    void FreeModule();

    void* m_module = nullptr;
};

} // namespace fenrow
