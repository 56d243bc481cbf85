#include "curl_get.h"
#include "throw_logged.h"

#include <velcor/CryptException.h>

#include <cstring>
#include <string>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "clientkit/http_rules.h"
#include "support/logger.h"
#include "support/text.h"
#include "support/tls_trust.h"

namespace VelcorLib {

namespace {

// Runs on each connection's new SSL_CTX after libcurl's own set-up: the
// system store read the same way as by every other HTTPS path of the
// libraries, then the caller's CAs.
CURLcode SslContextCallback(CURL*, void* sslctx, void* userptr)
{
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    X509_STORE* store = ctx ? SSL_CTX_get_cert_store(ctx) : nullptr;
    if (!store)
        return CURLE_FAILED_INIT;
    TlsTrustAddSystemStore(store);
    auto* cas = static_cast<STACK_OF(X509)*>(userptr);
    if (cas && sk_X509_num(cas) > 0 && TlsTrustAddCertificates(store, cas) != 1)
        return CURLE_FAILED_INIT;
    return CURLE_OK;
}

}  // namespace

size_t CurlGetWrite(char* data, size_t size, size_t count, void* userptr) noexcept
{
    auto* sink = static_cast<CurlGetSink*>(userptr);
    if (!sink || !sink->out)
        return 0;
    if (count != 0 && size > SIZE_MAX / count) {
        sink->tooLarge = true;
        return 0;
    }
    const size_t n = size * count;
    if (n > sink->limit || sink->out->GetSize() > sink->limit - n) {
        sink->tooLarge = true;
        return 0;  // anything other than n stops the transfer
    }
    try {
        sink->out->Append(reinterpret_cast<const unsigned char*>(data), n);
    } catch (...) {
        sink->failure = std::current_exception();
        return 0;
    }
    return n;
}

void CurlGet(Logger& log, const char16_t* url, const CurlGetSettings& settings,
             const CurlGetCodes& codes, tarnstd::TarnArray<unsigned char>& out,
             CurlGetWriteFunction writer)
{
    if (!url || !*url)
        ThrowLogged(log, u"Server address not set", CryptException::kErrBadParameter);
    if (!clientkit::CurlTimeoutInRange(settings.connectTimeout) ||
        !clientkit::CurlTimeoutInRange(settings.timeout))
        ThrowLogged(log, u"Time-out out of range", CryptException::kErrBadParameter);
    const std::string narrowUrl = WideToString(url, false);  // "char" is UTF-8
    const std::u16string logUrl = clientkit::UrlForLog(url);

    char errorBuffer[CURL_ERROR_SIZE] = {};
    clientkit::CurlEasyPtr easy(curl_easy_init());
    if (!easy)
        ThrowLogged(log, u"CURL init failed", CryptException::kErrInternal);
    CURL* curl = easy.get();
    if (narrowUrl.empty() || !clientkit::SetCurlOption(curl, CURLOPT_URL, narrowUrl.c_str()))
        ThrowLogged(log, u"Server address error", CryptException::kErrBadParameter);
    if (log.IsDebugEnabled())
        log.DebugF(u"URL: %ls", logUrl.c_str());

    out.RemoveAll();
    CurlGetSink sink;
    sink.out = &out;
    sink.limit = settings.maxBytes;

    clientkit::CurlExchange exchange;
    exchange.errorBuffer = errorBuffer;
    exchange.connectTimeout = static_cast<long>(settings.connectTimeout);
    exchange.timeout = static_cast<long>(settings.timeout);
    exchange.write = writer;
    exchange.writeData = &sink;
    exchange.maxBytes = static_cast<curl_off_t>(settings.maxBytes);
    exchange.sslContext = &SslContextCallback;
    exchange.sslContextData = settings.caCertificates;
    // A CRL or policy document is fetched from the URL it is named by.
    exchange.followRedirects = false;
    const bool set = clientkit::SetCurlExchangeOptions(curl, exchange);
    if (!set)
        ThrowLogged(log, u"CURL option failed", CryptException::kErrInternal);

    // Leftovers on the calling thread's error queue must not fail the
    // handshake or be reported as its cause.
    ERR_clear_error();
    const CURLcode result = curl_easy_perform(curl);
    if (sink.failure) {
        ERR_clear_error();
        std::rethrow_exception(sink.failure);
    }
    if (result != CURLE_OK) {
        if (log.IsErrorEnabled()) {
            const char* message = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
            const std::u16string text = Utf8ToWideLenient(message, strlen(message));
            log.ErrorF(u"HTTP request failed. Result code=%d. Message=%ls",
                       static_cast<int>(result), text.c_str());
        }
        if ((sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) && log.IsErrorEnabled())
            log.ErrorF(u"HTTP reply larger than %zu bytes (URL=%ls)", settings.maxBytes,
                       logUrl.c_str());
        ThrowLogged(log, nullptr,
                    result == CURLE_OPERATION_TIMEDOUT ? codes.timeout : codes.communication);
    }
    if (log.IsDebugEnabled())
        log.Debug(u"HTTP request succesful.");

    long status = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 0)
        status = 0;
    if (status == 200)
        return;
    if (status == 0) {
        if (log.IsErrorEnabled())
            log.ErrorF(u"Can't get HTTP status code from reply (URL=%ls)", logUrl.c_str());
        ThrowLogged(log, nullptr, codes.communication, u"Can't get HTTP status code from reply");
    }
    if (log.IsErrorEnabled()) {
        log.ErrorF(u"Server HTTP reply contains HTTP status code %ld (URL=%ls)", status,
                   logUrl.c_str());
        const std::u16string line = clientkit::BodyLine(out.GetData(), out.GetSize());
        log.Error(line.c_str());
    }
    ThrowLogged(log, nullptr, status == 503 ? codes.unavailable : codes.badStatus);
}

}  // namespace VelcorLib
