#include "TLoadLibrary.h"

#include "platform/dl/dl_layer.h"

namespace fenrow {

bool TLoadLibrary::LoadModule(const std::string& path)
{
    if (m_module == nullptr)
        m_module = tarn::dl::LoadLibrary(path);
    return m_module != nullptr;
}

void* TLoadLibrary::Symbol(const char* name) const
{
    return tarn::dl::GetProcAddress(m_module, name);
}

void TLoadLibrary::FreeModule()
{
    if (m_module != nullptr)
        tarn::dl::FreeLibrary(m_module);
    m_module = nullptr;
}

} // namespace fenrow
