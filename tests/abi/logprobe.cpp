// A test-only library carrying the support layer with a prefix of its own,
// standing in for a library whose classes log.
#include "support/logger.h"

const char16_t kLogNamePrefix[] = TARN_PROBE_PREFIX;

#define PROBE_API extern "C" __attribute__((visibility("default")))

PROBE_API int Probe_InitializeLogging(const LogCallbacks* table)
{
    return InstallLogCallbacks(table);
}

PROBE_API void* Probe_NewLogger(const char16_t* name)
{
    return new Logger(name);
}

PROBE_API void Probe_Info(void* logger, const char16_t* text)
{
    static_cast<Logger*>(logger)->InfoF(u"%ls", text);
}

PROBE_API void Probe_DeleteLogger(void* logger)
{
    delete static_cast<Logger*>(logger);
}
