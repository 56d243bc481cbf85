#include "support/logger.h"

#include <cstring>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/err.h>

#include "support/ossl_ptr.h"
#include "support/text.h"
#include "support/wide_format.h"

namespace {

constexpr size_t kPrefixRoom = 64;
constexpr size_t kLineRoom = 1024;  // units, terminator included
const char16_t kMessageTooLong[] = u"Message too long.";

// The library's logging state. Constant-initialised (a POD table, a fixed
// prefix array and std::mutex's constexpr constructor) and trivially
// destroyed: a Logger made during another object's static initialisation,
// or destroyed while the library unloads, still finds it intact.
struct LogState
{
    std::mutex mutex;
    LogCallbacks table;
    char16_t prefix[kPrefixRoom];
};
LogState g_log{};

size_t WideLength(const char16_t* text)
{
    return text ? std::char_traits<char16_t>::length(text) : 0;
}

}  // namespace

void SetLogCallbacks(const LogCallbacks* table)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    if (table)
        g_log.table = *table;
    else
        g_log.table = LogCallbacks{};
}

void SetLogNamePrefix(const char16_t* prefix)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    size_t n = WideLength(prefix);
    if (n >= kPrefixRoom)
        n = kPrefixRoom - 1;
    if (n)
        memcpy(g_log.prefix, prefix, n * sizeof(char16_t));
    g_log.prefix[n] = 0;
}

int InstallLogCallbacks(const LogCallbacks* table)
{
    SetLogCallbacks(table);
    SetLogNamePrefix(kLogNamePrefix);
    return 1;
}

Logger::Logger(const char16_t* name) : m_pHandle(nullptr), m_callbacks{}
{
    char16_t prefix[kPrefixRoom] = {};
    {
        std::lock_guard<std::mutex> lock(g_log.mutex);
        if (g_log.table.open) {
            m_callbacks = g_log.table;
            memcpy(prefix, g_log.prefix, sizeof prefix);
        }
    }
    if (!m_callbacks.open || !name || !name[0] || (name[0] == u'.' && !name[1]))
        return;

    std::u16string fullName;
    if (name[0] == u'.') {
        fullName = name + 1;
    } else if (prefix[0]) {
        fullName = prefix;
        fullName += u'.';
        fullName += name;
    } else {
        fullName = name;
    }
    void* handle = nullptr;
    if (m_callbacks.open(fullName.c_str(), &handle))
        m_pHandle = handle;
}

Logger::~Logger()
{
    Close();
}

void Logger::Close()
{
    void* handle = m_pHandle;
    m_pHandle = nullptr;
    if (handle && m_callbacks.close)
        m_callbacks.close(handle);
}

int Logger::IsErrorEnabled() const
{
    return m_pHandle && m_callbacks.isErrorEnabled ? m_callbacks.isErrorEnabled(m_pHandle) : 0;
}

int Logger::IsWarningEnabled() const
{
    return m_pHandle && m_callbacks.isWarningEnabled ? m_callbacks.isWarningEnabled(m_pHandle) : 0;
}

int Logger::IsInfoEnabled() const
{
    return m_pHandle && m_callbacks.isInfoEnabled ? m_callbacks.isInfoEnabled(m_pHandle) : 0;
}

int Logger::IsDebugEnabled() const
{
    return m_pHandle && m_callbacks.isDebugEnabled ? m_callbacks.isDebugEnabled(m_pHandle) : 0;
}

void Logger::Error(const char16_t* text)
{
    if (m_pHandle && m_callbacks.writeError)
        m_callbacks.writeError(m_pHandle, text);
}

void Logger::Warning(const char16_t* text)
{
    if (m_pHandle && m_callbacks.writeWarning)
        m_callbacks.writeWarning(m_pHandle, text);
}

void Logger::Info(const char16_t* text)
{
    if (m_pHandle && m_callbacks.writeInfo)
        m_callbacks.writeInfo(m_pHandle, text);
}

void Logger::Debug(const char16_t* text)
{
    if (m_pHandle && m_callbacks.writeDebug)
        m_callbacks.writeDebug(m_pHandle, text);
}

void Logger::WriteFormatted(WriteSlot slot, const char16_t* format, va_list args)
{
    if (!m_pHandle || !slot)
        return;  // a closed logger formats nothing
    char16_t line[kLineRoom];
    int n = FormatWideV(line, kLineRoom, format, args);
    slot(m_pHandle, n > 0 ? line : kMessageTooLong);
}

void Logger::ErrorF(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteFormatted(m_callbacks.writeError, format, args);
    va_end(args);
}

void Logger::WarningF(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteFormatted(m_callbacks.writeWarning, format, args);
    va_end(args);
}

void Logger::InfoF(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteFormatted(m_callbacks.writeInfo, format, args);
    va_end(args);
}

void Logger::DebugF(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteFormatted(m_callbacks.writeDebug, format, args);
    va_end(args);
}

void Logger::LogOpenSslErrors(const char* message)
{
    if (message && message[0] && m_pHandle && m_callbacks.writeError) {
        BioPtr bio(BIO_new(BIO_s_mem()));
        if (bio) {
            BIO_puts(bio.get(), message);
            BIO_puts(bio.get(), " openssl errors:\n");
            ERR_print_errors(bio.get());
            char* data = nullptr;
            long size = BIO_get_mem_data(bio.get(), &data);
            // One bad byte in an error's data string (a file name, bytes
            // copied from a certificate) must not lose the whole dump.
            std::u16string text =
                size > 0 ? Utf8ToWideLenient(data, static_cast<size_t>(size)) : std::u16string();
            if (!text.empty())
                Error(text.c_str());
        }
    }
    ERR_clear_error();
}
