#include "mirvan/tsp_clock.h"

#include <ctime>

namespace MirvanLib {

namespace {

int64_t SystemNow()
{
    return static_cast<int64_t>(std::time(nullptr));
}

struct ClockState
{
    TspClockSource source;
};
ClockState g_clock{SystemNow};

}  // namespace

int64_t TspNow()
{
    return g_clock.source();
}

TspClockSource SetTspClockSource(TspClockSource source)
{
    TspClockSource previous = g_clock.source;
    g_clock.source = source ? source : SystemNow;
    return previous;
}

}  // namespace MirvanLib
