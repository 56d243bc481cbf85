#pragma once
// One HTTP GET through libcurl for velcor's downloads (CRLs by URL,
// signature-policy documents). Internal to libvelcor; never installed.
//
// What every caller gets, whatever it sets:
// - http and https only (redirects too, and redirects are not followed);
//   no proxy from the environment (http_proxy, HTTPS_PROXY, ALL_PROXY are
//   ignored); no SIGALRM;
// - TLS verified: chain and host name against the system store (read
//   without the SSL_CERT_* variables, support/tls_trust.h) plus the
//   caller's CA certificates;
// - bounded waits: connect time-out as given, whole-transfer time-out as
//   given with 0 meaning 180 s;
// - a bounded body: a reply past `maxBytes` fails, announced or not;
// - log lines without userinfo in URLs, and remote bytes only as an
//   escaped, length-limited "HTTP body: " line.
#include <brasko/TarnArray.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include <openssl/x509.h>

class Logger;

namespace VelcorLib {

// The default bound on one download: 64 MiB, the same as pellam's CRL
// bound and the raw-socket layer's response bound.
constexpr size_t kCurlGetMaxBytes = size_t{64} << 20;

// The CryptException numbers one caller reports its failures with.
struct CurlGetCodes
{
    int timeout;        // libcurl gave up waiting (CURLE_OPERATION_TIMEDOUT)
    int communication;  // any other transfer failure, the size bound, no status
    int unavailable;    // the server answered 503
    int badStatus;      // any other status but 200
};

struct CurlGetSettings
{
    int32_t connectTimeout = 5;  // seconds; 0: only the whole-transfer bound
    int32_t timeout = 0;         // seconds for the whole transfer; 0: 180
    size_t maxBytes = kCurlGetMaxBytes;
    STACK_OF(X509) * caCertificates = nullptr;  // borrowed; trusted beside the system store
};

// Where the write callback puts the body. The callback never lets an
// exception through libcurl's C frames: it keeps it here, and CurlGet
// rethrows it once curl_easy_perform has returned.
struct CurlGetSink
{
    tarnstd::TarnArray<unsigned char>* out = nullptr;
    size_t limit = kCurlGetMaxBytes;
    bool tooLarge = false;
    std::exception_ptr failure;
};

// A libcurl write function over a CurlGetSink: appends size * count bytes
// and returns that number; 0 (libcurl then stops with CURLE_WRITE_ERROR)
// for a null sink, a body past the sink's limit or a failed append.
size_t CurlGetWrite(char* data, size_t size, size_t count, void* sink) noexcept;

using CurlGetWriteFunction = size_t (*)(char*, size_t, size_t, void*);

// GETs `url` into `out` (emptied first). Throws CryptException:
// 102 for a null or empty URL ("Server address not set") or a time-out
// out of range, 101 when libcurl cannot start, codes.timeout,
// codes.communication (also for a body past the bound and a reply without
// status), codes.unavailable for 503, codes.badStatus for other statuses;
// an exception the write function kept is rethrown as it was. `out`
// holds part of a body after a failure. `writer` is the write function
// handed to libcurl, called with a CurlGetSink.
void CurlGet(Logger& log, const char16_t* url, const CurlGetSettings& settings,
             const CurlGetCodes& codes, tarnstd::TarnArray<unsigned char>& out,
             CurlGetWriteFunction writer = &CurlGetWrite);

}  // namespace VelcorLib
