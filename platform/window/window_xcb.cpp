#include "platform/window/window_layer.h"

namespace tarn::window {

// The X11 backend is not carried in this build: a display name selects the
// null backend.
std::shared_ptr<WindowBackend> MakeXcbBackend(const std::string& /*displayName*/)
{
    return nullptr;
}

} // namespace tarn::window
