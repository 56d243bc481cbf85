#include "platform/com/com_layer.h"

#include <atomic>

namespace tarn::com {
namespace {
std::atomic<bool> g_failNext{false};
}

HRESULT CoInitializeEx(void* /*reserved*/, uint32_t /*flags*/)
{
    if (g_failNext.exchange(false))
        return RPC_E_CHANGED_MODE;
    return S_OK;
}

void CoUninitialize() {}

void FailNextCoInitializeForTest()
{
    g_failNext.store(true);
}

} // namespace tarn::com
