#pragma once
// What the WinHTTP and WinINet transports of the client libraries share
// (clientkit/WinHttpClient.ipp, WinINetHttpClient.ipp): the "MY" store
// search, the last-error and status texts, the media-type comparison, the
// body reader and the handle test. Neither interface's header is included
// here: a source includes only one of them, as on Windows, where their
// constants clash.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "clientkit/reply_body.h"
#include "platform/certstore/certstore.h"
#include "platform/kernel/kernel.h"

namespace clientkit {

// Every transport names itself to the server this way.
constexpr char16_t kWinAgent[] = u"Mozilla/4.0 (compatible; )";
// Windows' own "no limit" of 0 is never used: connect, send and receive
// each wait at most this long.
constexpr unsigned long kWinWaitMs = 180000;
// Sends per request (WinINet: counted sends).
constexpr int kWinMaxSends = 3;
// Current user, existing store only.
constexpr uint32_t kWinDefaultOpenStoreFlags = 0x14000;

// Neither null nor all bits set (what the open calls return on failure).
inline bool IsOpenHandle(const void* handle)
{
    return handle != nullptr && reinterpret_cast<uintptr_t>(handle) != ~uintptr_t{0};
}

// A header name or value without CR or LF (null counts as empty).
inline bool IsOneHeaderLine(const char16_t* text)
{
    for (const char16_t* unit = text; unit && *unit; ++unit)
        if (*unit == u'\r' || *unit == u'\n')
            return false;
    return true;
}

// "0x%08X (%u)" of the calling thread's last error, then "- " and the
// system's text of it when there is one; empty for 0. The last error is
// left as it was: FormatMessageW's own failure for a code without text
// (every 12xxx code) sets it to 317, which would make the next
// GetErrorMessage name the wrong error.
inline std::u16string LastErrorText()
{
    const tarnwin::DWORD code = tarnwin::GetLastError();
    if (code == 0)
        return std::u16string();
    char head[40];
    snprintf(head, sizeof head, "0x%08X (%u)", static_cast<unsigned>(code),
             static_cast<unsigned>(code));
    std::u16string text(head, head + strlen(head));
    char16_t* message = nullptr;
    const tarnwin::DWORD units = tarnwin::FormatMessageW(
        tarnwin::FORMAT_MESSAGE_ALLOCATE_BUFFER | tarnwin::FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
        code, tarnwin::LANG_USER_DEFAULT, reinterpret_cast<char16_t*>(&message), 0, nullptr);
    if (units != 0 && message) {
        std::u16string system(message, units);
        // System texts end in CR LF; a log line must not.
        while (!system.empty() &&
               (system.back() == u'\r' || system.back() == u'\n' || system.back() == u' '))
            system.pop_back();
        text += u"- " + system;
    }
    tarnwin::LocalFree(message);
    tarnwin::SetLastError(code);
    return text;
}

// One line of a transport's internal-status table; a null text is the
// "HTTP status: " line.
struct WinStatusText
{
    int status;
    const char16_t* text;
};

// The internal statuses both transports name alike; each adds its own from
// -14 on.
constexpr WinStatusText kWinStatusTexts[] = {
    {0, u"OK"},
    {-1, u"INT_LAST_ERR"},
    {-3, nullptr},
    {-4, u"INT_INVALID_HANDLE"},
    {-5, u"INT_OPEN_REQ_ERR"},
    {-6, u"INT_SEND_REQ_ERR"},
    {-7, u"INT_READ_REQ_ERR"},
    {-8, u"Wrong Content-Type in HTTP reply."},
    {-9, u"INT_NO_CERT"},
    {-10, u"INT_NO_SERVER_URL"},
    {-11, u"INT_CRACK_URL_ERR"},
    {-12, u"INT_OPEN_ERR"},
    {-13, u"INT_CONNECT_TO_SERVER_ERR"},
};

// "Status: <status>", for a status in the shared table or the transport's
// own a line break and its text, then ", " and LastErrorText() when it is
// not empty.
template <size_t N>
std::u16string WinStatusMessage(int status, unsigned long httpStatus, const WinStatusText (&own)[N])
{
    const std::string number = std::to_string(status);
    std::u16string text = u"Status: " + std::u16string(number.begin(), number.end());
    const WinStatusText* entry = nullptr;
    for (const WinStatusText& row : kWinStatusTexts)
        if (row.status == status)
            entry = &row;
    for (const WinStatusText& row : own)
        if (row.status == status)
            entry = &row;
    if (entry && entry->text) {
        text += u"\n";
        text += entry->text;
    } else if (entry) {
        const std::string code = std::to_string(httpStatus);
        text += u"\nHTTP status: " + std::u16string(code.begin(), code.end());
    }
    const std::u16string lastError = LastErrorText();
    if (!lastError.empty())
        text += u", " + lastError;
    return text;
}

// The media type of a Content-Type value: before any ";" (RFC 9110 section
// 8.3), without surrounding blanks, ASCII letters in lower case (type and
// subtype compare without regard to case).
inline std::u16string MediaTypeOf(const char16_t* value, size_t units)
{
    std::u16string type(value, units);
    type = type.substr(0, type.find(u';'));
    const size_t first = type.find_first_not_of(u" \t");
    if (first == std::u16string::npos)
        return std::u16string();
    type = type.substr(first, type.find_last_not_of(u" \t") - first + 1);
    for (char16_t& unit : type)
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit - u'A' + u'a');
    return type;
}

// Whether a received Content-Type carries the expected media type.
// "text/html; note=application/timestamp-reply" does not;
// "Application/Timestamp-Reply; charset=binary" does.
inline bool MediaTypeMatches(const char16_t* received, size_t units, const char16_t* expected)
{
    size_t expectedUnits = 0;
    while (expected && expected[expectedUnits])
        ++expectedUnits;
    const std::u16string want = MediaTypeOf(expected ? expected : u"", expectedUnits);
    return !want.empty() && MediaTypeOf(received, units) == want;
}

// Whether a reply's Content-Length value (as the query gives it) announces
// more than `limit` bytes. A value that is not a plain decimal announces
// nothing here: the interface has already refused a framing it cannot
// follow.
inline bool AnnouncesMoreThan(const char16_t* value, size_t units, size_t limit)
{
    size_t length = 0;
    size_t digits = 0;
    for (size_t i = 0; i < units; ++i) {
        const char16_t unit = value[i];
        if (unit == u' ' || unit == u'\t')
            continue;
        if (unit < u'0' || unit > u'9')
            return false;
        const size_t digit = static_cast<size_t>(unit - u'0');
        if (length > (SIZE_MAX - digit) / 10)
            return true;  // past any size, so past the limit
        length = length * 10 + digit;
        ++digits;
    }
    return digits > 0 && length > limit;
}

enum class BodyRead
{
    kWhole,
    kFailed,    // a call failed (its last error says why)
    kTooLarge,  // more than the limit came
};

// Reads what remains of a reply body through the interface's
// query-available and read calls (each a callable taking the request), at
// most `limit` bytes: the piece that passes it ends the read, so a server
// that sends without end costs at most the limit and one piece. `out` null
// discards, under the same limit. A body that cannot grow fails with
// ERROR_NOT_ENOUGH_MEMORY as the last error.
template <class Available, class Read>
BodyRead ReadWholeBody(Available&& available, Read&& read, std::vector<unsigned char>* out,
                       size_t limit)
try {
    size_t total = 0;
    for (;;) {
        tarnwin::DWORD size = 0;
        if (!available(&size))
            return BodyRead::kFailed;
        if (size == 0)
            return BodyRead::kWhole;
        std::vector<unsigned char> piece(static_cast<size_t>(size) + 1, 0);
        tarnwin::DWORD got = 0;
        if (!read(piece.data(), size, &got))
            return BodyRead::kFailed;
        if (got == 0)
            return BodyRead::kWhole;  // nothing more to read, whatever was announced
        total += got;
        if (total > limit || (out && !AppendWithin(*out, piece.data(), got, limit)))
            return BodyRead::kTooLarge;
    }
} catch (const std::bad_alloc&) {
    tarnwin::SetLastError(tarnwin::ERROR_NOT_ENOUGH_MEMORY);
    return BodyRead::kFailed;
}

struct OpenSslBytesFree
{
    void operator()(unsigned char* p) const noexcept { OPENSSL_free(p); }
};

// The "MY" store's context whose DER equals `certificate`'s, or null (also
// for a null certificate, one without X.509 object, a store that cannot be
// opened with `flags`). The store is closed before returning; the context
// stays valid and the caller frees it.
inline tarnwin::PCCERT_CONTEXT FindInMyStore(X509* certificate, unsigned long flags)
{
    if (!certificate)
        return nullptr;
    unsigned char* raw = nullptr;
    const int length = i2d_X509(certificate, &raw);
    std::unique_ptr<unsigned char, OpenSslBytesFree> der(raw);
    if (length <= 0) {
        ERR_clear_error();
        return nullptr;
    }
    tarnwin::HCERTSTORE store = tarnwin::CertOpenStore(tarnwin::CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                                       static_cast<tarnwin::DWORD>(flags), u"MY");
    if (!store)
        return nullptr;
    tarnwin::PCCERT_CONTEXT context = nullptr;
    tarnwin::PCCERT_CONTEXT found = nullptr;
    // The walk frees each context it leaves; the one found is kept.
    while ((context = tarnwin::CertEnumCertificatesInStore(store, context)) != nullptr) {
        if (context->cbCertEncoded == static_cast<tarnwin::DWORD>(length) &&
            memcmp(context->pbCertEncoded, der.get(), static_cast<size_t>(length)) == 0) {
            found = context;
            break;
        }
    }
    tarnwin::CertCloseStore(store, 0);
    return found;
}

// Makes `found` the transport's client-certificate context. The context it
// held is released first, so a server that asks on every request costs no
// context per request; one with the same DER is kept and `found` released.
inline void AdoptCertContext(tarnwin::PCCERT_CONTEXT& held, tarnwin::PCCERT_CONTEXT found)
{
    if (held && found && held->cbCertEncoded == found->cbCertEncoded &&
        memcmp(held->pbCertEncoded, found->pbCertEncoded, held->cbCertEncoded) == 0) {
        tarnwin::CertFreeCertificateContext(found);
        return;
    }
    tarnwin::CertFreeCertificateContext(held);
    held = found;
}

}  // namespace clientkit
