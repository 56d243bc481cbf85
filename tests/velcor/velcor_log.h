#pragma once
// A recording log host installed in velcor while alive (every level on).
#include <velcor/Velcor.h>

#include <string>

#include "support/log_capture.h"

namespace tarntest {

class VelcorLog : public LibraryLogCapture
{
public:
    VelcorLog()
        : LibraryLogCapture([](const LogCallbacks* t) { return Velcor_InitializeLogging(t, false); })
    {}
    // Whether an Error line starts with `start`.
    bool HasErrorStarting(const std::string& start) const
    {
        for (const std::string& line : Lines("error"))
            if (line.compare(0, start.size(), start) == 0)
                return true;
        return false;
    }
};

}  // namespace tarntest
