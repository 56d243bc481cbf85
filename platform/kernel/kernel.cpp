/*
 * Looks up a message code in a fixed table of UTF-16 texts and hands back a copy, either in the
 * caller's buffer or in a block from malloc. Failures in the lookup are recorded in a per-thread
 * error slot that SetLastError also writes and GetLastError reads. Blocks handed out go back
 * through LocalFree, so allocation and release must stay on the same C heap functions.
 */
#include "platform/kernel/kernel.h"

#include <cstdlib>
#include <cstring>

namespace tarnwin {

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

struct SystemText
{
    DWORD code;
    const char16_t* text;
};

// Our own wording of the system texts the transports can meet; each ends
// in CR LF, as the system's do.
const SystemText kSystemTexts[] = {
    {ERROR_FILE_NOT_FOUND, u"The file or store was not found.\r\n"},
    {ERROR_INVALID_HANDLE, u"The handle is not valid.\r\n"},
    {ERROR_INVALID_PARAMETER, u"A parameter is not valid.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, u"The buffer is too small for the data.\r\n"},
    {ERROR_CANCELLED, u"The user cancelled the operation.\r\n"},
};

// A linear search is enough for a handful of entries. Null means the code has no text, which
// FormatMessageW turns into ERROR_MR_MID_NOT_FOUND.
const char16_t* FindText(DWORD code)
{
    for (const SystemText& entry : kSystemTexts)
        if (entry.code == code)
            return entry.text;
    return nullptr;
}

size_t UnitCount(const char16_t* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Any address that is never null and never read: the stand-in has no
// windows.
char g_desktop;

}  // namespace

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD error)
{
    t_lastError = error;
}

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPWSTR buffer, DWORD size,
                     va_list*)
{
    constexpr DWORD kServed =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    // This check comes before the lookup, so a bad call reports ERROR_INVALID_PARAMETER even when
    // the code is unknown too.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (flags & ~kServed) != 0 || source || !buffer) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    const char16_t* text = FindText(messageId);
    if (!text) {
        t_lastError = ERROR_MR_MID_NOT_FOUND;
        return 0;
    }
    const size_t units = UnitCount(text);
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // `buffer` is really where the new text's address goes.
        auto* out = static_cast<char16_t*>(malloc((units + 1) * sizeof(char16_t)));
        if (!out) {
            t_lastError = ERROR_NOT_ENOUGH_MEMORY;
            return 0;
        }
        memcpy(out, text, (units + 1) * sizeof(char16_t));
        // Stores the block's address, not text, in the caller's pointer variable; `size` plays no
        // part in this branch.
        memcpy(static_cast<void*>(buffer), &out, sizeof out);
        return static_cast<DWORD>(units);
    }
    // The terminator needs room but is not in the returned count: the ERROR_INVALID_HANDLE text
    // has 26 units, so `size` must be at least 27 and 26 is returned.
    if (size < units + 1) {
        t_lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    memcpy(buffer, text, (units + 1) * sizeof(char16_t));
    return static_cast<DWORD>(units);
}

HLOCAL LocalFree(HLOCAL memory)
{
    free(memory);
    return nullptr;
}

HWND GetDesktopWindow()
{
    return reinterpret_cast<HWND>(&g_desktop);
}

}  // namespace tarnwin
