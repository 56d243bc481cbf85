#include "platform/internet/engine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include <arpa/inet.h>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/certstore/certstore_internal.h"

namespace tarnwin::internet {

namespace {

using certstore::EvpPkeyPtr;
using certstore::X509Ptr;

// A header block of a real server is a few hundred bytes; 64 KiB leaves
// room for long cookies and stops a server that sends header lines without
// end.
constexpr size_t kMaxHeaderBlockBytes = 64 * 1024;
// WinHTTP's own redirect limit; a loop of redirects ends here.
constexpr int kMaxRedirects = 10;
// A time-out of 0 means "no limit" on Windows; here every wait is bounded.
constexpr DWORD kUnsetWaitMs = 180000;
// Body bytes a send reads ahead of the caller's reads: a reply this small
// is whole when the send returns; of a larger one the rest stays on the
// wire until it is read, as with WinHTTP and WinINet, so a caller that
// stops reading holds no more than this.
constexpr size_t kReadAheadBytes = 64 * 1024;
// Longest single wait for the sockets; libcurl's own timers end it sooner.
constexpr int kPollMs = 1000;

struct CurlState
{
    bool usable = false;
    int sslIndex = -1;
};

// libcurl 7.88's global start-up, once and thread-safe; never cleaned up,
// since a host may use libcurl itself. CURLOPT_SSL_CTX_FUNCTION exists only
// with the OpenSSL backend (the GnuTLS and NSS flavours refuse it), so the
// engine refuses to run on another.
const CurlState& Curl()
{
    static std::once_flag once;
    static CurlState state;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        state.sslIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        state.usable = info && info->ssl_version &&
                       strncmp(info->ssl_version, "OpenSSL/", 8) == 0 && state.sslIndex >= 0;
    });
    return state;
}

bool IEquals(const std::string& a, const char* b)
{
    const size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
            return false;
    }
    return true;
}

bool IStartsWith(const std::string& text, const char* prefix)
{
    const size_t n = strlen(prefix);
    return text.size() >= n && IEquals(text.substr(0, n), prefix);
}

// RFC 6761 section 6.4: ".invalid" names never resolve, so no lookup is
// made (tests reach "name not resolved" without DNS traffic).
bool IsInvalidName(std::string host)
{
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    return IEquals(host, "invalid") ||
           (host.size() > 8 && IEquals(host.substr(host.size() - 8), ".invalid"));
}

bool IsIpLiteral(const std::string& host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string HostForUrl(const std::string& host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// OpenSSL's verification result as WinINet names it.
DWORD ClassifyVerifyError(int error)
{
    switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return kErrCertDateInvalid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return kErrCertCnInvalid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_CERT_UNTRUSTED:
        return kErrInvalidCa;
    default:
        return kErrSecInvalidCert;
    }
}

bool IsTlsFailure(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

// What the TLS set-up of every round of one send borrows.
struct TlsMaterial
{
    std::vector<X509Ptr> roots;
    X509Ptr certificate;
    EvpPkeyPtr key;
};

// The state of one libcurl transfer, reached from its C callbacks.
struct Transfer
{
    // In.
    std::string host;
    X509* clientCertificate = nullptr;  // borrowed from the TlsMaterial
    EVP_PKEY* clientKey = nullptr;
    const std::vector<X509Ptr>* roots = nullptr;
    size_t maxBody = 0;

    // The server's side of the handshake.
    bool certificateAsked = false;
    bool certificateGiven = false;
    int verifyError = 0;

    // The latest response header block.
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    size_t blockBytes = 0;
    bool blockComplete = false;
    bool blockAnswersRequest = false;  // not the answer to a CONNECT
    bool headerOverflow = false;

    std::vector<unsigned char> body;  // received and not yet handed on
    size_t bodyTotal = 0;             // of the whole body so far
    bool bodyTooLarge = false;
    bool paused = false;  // the read-ahead is full: the transfer waits for a read

    bool requestSent = false;  // a request other than CONNECT went out
    std::vector<control::SentRequest> requests;
};

Transfer* TransferOf(SSL* ssl)
{
    if (!ssl)
        return nullptr;
    return static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), Curl().sslIndex));
}

// Records the first failure and returns OpenSSL's verdict unchanged: the
// engine never accepts what OpenSSL refused.
int OnVerify(int ok, X509_STORE_CTX* store)
{
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    Transfer* t = TransferOf(ssl);
    if (!ok && t && t->verifyError == 0)
        t->verifyError = X509_STORE_CTX_get_error(store);
    return ok;
}

// OpenSSL calls this when the server sent a CertificateRequest; what it
// returns in *x509 and *pkey it uses and then frees, so they are handed over
// with references of their own.
int OnClientCertificate(SSL* ssl, X509** x509, EVP_PKEY** pkey)
{
    Transfer* t = TransferOf(ssl);
    if (!t)
        return 0;
    t->certificateAsked = true;
    if (!t->clientCertificate || !t->clientKey)
        return 0;
    if (X509_up_ref(t->clientCertificate) != 1)
        return 0;
    if (EVP_PKEY_up_ref(t->clientKey) != 1) {
        X509_free(t->clientCertificate);
        return 0;
    }
    *x509 = t->clientCertificate;
    *pkey = t->clientKey;
    t->certificateGiven = true;
    return 1;
}

// libcurl's OpenSSL backend calls this on each connection's new SSL_CTX,
// after its own set-up (VERIFYPEER, its CA bundle) and before SSL_new.
CURLcode OnSslContext(CURL*, void* sslContext, void* user) noexcept
{
    auto* t = static_cast<Transfer*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    if (!t || !ctx || SSL_CTX_set_ex_data(ctx, Curl().sslIndex, t) != 1)
        return CURLE_FAILED_INIT;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (!store)
        return CURLE_FAILED_INIT;
    for (const X509Ptr& root : *t->roots)
        X509_STORE_add_cert(store, root.get());  // a duplicate is no failure in 3.0
    // libcurl checks the name only after the handshake; set on the context,
    // a mismatch is a verification error (62/64) that the callback sees.
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    int set = 0;
    if (IsIpLiteral(t->host)) {
        set = X509_VERIFY_PARAM_set1_ip_asc(param, t->host.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        set = X509_VERIFY_PARAM_set1_host(param, t->host.c_str(), t->host.size());
    }
    if (set != 1)
        return CURLE_FAILED_INIT;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &OnVerify);
    SSL_CTX_set_client_cert_cb(ctx, &OnClientCertificate);
    return CURLE_OK;
}

std::string Trim(std::string text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Each response line: a status line starts a block, an empty line ends it.
// libcurl delivers the lines of every response (CONNECT, 1xx, the 401 of an
// authentication round), so the last block is the final reply's.
size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        const std::string line(data, n);
        if (line.compare(0, 5, "HTTP/") == 0) {
            t->headers.clear();
            t->blockBytes = 0;
            t->blockComplete = false;
            t->blockAnswersRequest = t->requestSent;
            const size_t blank = line.find(' ');
            t->status = 0;
            if (blank != std::string::npos && blank + 4 <= line.size() &&
                std::all_of(line.begin() + static_cast<long>(blank) + 1,
                            line.begin() + static_cast<long>(blank) + 4,
                            [](char c) { return c >= '0' && c <= '9'; }))
                t->status = std::stol(line.substr(blank + 1, 3));
        } else if (Trim(line).empty()) {
            t->blockComplete = true;
        } else {
            const size_t colon = line.find(':');
            if (colon != std::string::npos)
                t->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        }
        t->blockBytes += n;
        if (t->blockBytes > kMaxHeaderBlockBytes) {
            t->headerOverflow = true;
            return 0;
        }
        return n;
    } catch (...) {
        return 0;  // nothing unwinds through libcurl; the transfer fails
    }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (n > t->maxBody - std::min(t->maxBody, t->bodyTotal)) {
        t->bodyTooLarge = true;
        return 0;
    }
    // libcurl keeps the block and hands it over again once unpaused.
    if (!t->body.empty() && t->body.size() + n > kReadAheadBytes) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    try {
        t->body.insert(t->body.end(), data, data + n);
    } catch (...) {
        t->bodyTooLarge = true;
        return 0;
    }
    t->bodyTotal += n;
    return n;
}

// Credentials never reach a record: only their scheme.
std::string RecordedHeader(const std::string& line)
{
    for (const char* name : {"Authorization:", "Proxy-Authorization:"}) {
        if (IStartsWith(line, name)) {
            std::string value = Trim(line.substr(strlen(name)));
            return std::string(name) + " " + value.substr(0, value.find(' '));
        }
    }
    return line;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) noexcept
{
    if (type != CURLINFO_HEADER_OUT)
        return 0;
    auto* t = static_cast<Transfer*>(user);
    try {
        const std::string block(data, size);
        control::SentRequest sent;
        size_t start = 0;
        while (start < block.size()) {
            size_t end = block.find("\r\n", start);
            if (end == std::string::npos)
                end = block.size();
            std::string line = block.substr(start, end - start);
            start = end + 2;
            if (line.empty())
                continue;
            if (sent.line.empty())
                sent.line = line;
            else
                sent.headers.push_back(RecordedHeader(line));
        }
        if (sent.line.compare(0, 8, "CONNECT ") != 0)
            t->requestSent = true;
        t->requests.push_back(std::move(sent));
    } catch (...) {
        // The record loses a line; the transfer itself is unaffected.
    }
    return 0;
}

struct CurlEasyFree
{
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct CurlMultiFree
{
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct CurlListFree
{
    void operator()(curl_slist* list) const noexcept
    {
        // A line may carry credentials a caller added.
        for (curl_slist* node = list; node; node = node->next)
            if (node->data)
                OPENSSL_cleanse(node->data, strlen(node->data));
        curl_slist_free_all(list);
    }
};

// The request of one round (it changes when a redirect is followed).
struct Round
{
    std::string method;
    bool secure = false;
    std::string host;
    uint16_t port = 0;
    std::string target;
    bool withBody = false;
    bool credentials = true;  // the server credentials still apply
    std::vector<std::string> headers;
};

// What one libcurl transfer left, classified.
struct RoundResult
{
    DWORD sendError = 0;
    DWORD receiveError = 0;
    std::optional<Reply> reply;
    std::string redirectUrl;
};

// The read error of a body that ended with `code`.
DWORD BodyErrorOf(CURLcode code, const Transfer& t)
{
    if (code == CURLE_OK)
        return 0;
    if (code == CURLE_OPERATION_TIMEDOUT)
        return kErrTimeout;
    if (t.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return kErrResponseDrainOverflow;
    return kErrConnectionAborted;
}

template <class T>
bool Set(CURL* curl, CURLoption option, T value)
{
    return curl_easy_setopt(curl, option, value) == CURLE_OK;
}

bool HasHeader(const std::vector<std::string>& headers, const char* name)
{
    const std::string prefix = std::string(name) + ":";
    for (const std::string& line : headers)
        if (IStartsWith(line, prefix.c_str()))
            return true;
    return false;
}

}  // namespace

// A transfer whose reply body is still on the wire.
struct BodyStream
{
    std::shared_ptr<const TlsMaterial> material;
    Transfer transfer;  // the callbacks' user data: a stream is never moved
    std::unique_ptr<curl_slist, CurlListFree> headers;
    std::unique_ptr<CURLM, CurlMultiFree> multi;
    std::unique_ptr<CURL, CurlEasyFree> easy;
    bool added = false;  // easy is in multi

    BodyStream() = default;
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;
    // libcurl wants the easy handle out of the multi handle before either
    // is cleaned up; the members then go in the order easy, multi, headers.
    ~BodyStream()
    {
        if (added)
            curl_multi_remove_handle(multi.get(), easy.get());
    }
};

namespace {

// Runs the transfer until it ends (true, with its result in `code`) or
// its read-ahead is full (false).
bool Drive(BodyStream& s, CURLcode& code)
{
    for (;;) {
        int running = 0;
        // Leftovers on this thread's error queue must not fail the
        // handshake, and the transfer's own stay inside it.
        ERR_clear_error();
        const CURLMcode performed = curl_multi_perform(s.multi.get(), &running);
        ERR_clear_error();
        if (performed != CURLM_OK) {
            code = performed == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
            return true;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(s.multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                code = message->data.result;
                return true;
            }
        }
        if (s.transfer.paused)
            return false;
        if (curl_multi_poll(s.multi.get(), nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            return true;
        }
    }
}

// The URL a 3xx reply's Location leads to, or empty.
std::string RedirectTarget(const std::string& base, const Transfer& t);

void RunRound(const ExchangeSpec& spec, const Round& round, long remainingMs,
              const std::shared_ptr<const TlsMaterial>& material, RoundResult& result,
              control::ExchangeRecord& record)
{
    auto stream = std::make_shared<BodyStream>();
    stream->material = material;
    Transfer& t = stream->transfer;
    X509* const certificate = material->certificate.get();
    EVP_PKEY* const key = material->key.get();
    t.host = round.host;
    t.clientCertificate = certificate;
    t.clientKey = key;
    t.roots = &material->roots;
    t.maxBody = spec.maxBody;

    stream->easy.reset(curl_easy_init());
    stream->multi.reset(curl_multi_init());
    if (!stream->easy || !stream->multi) {
        result.sendError = kErrInternal;
        return;
    }
    CURL* curl = stream->easy.get();
    const std::string url = std::string(round.secure ? "https://" : "http://") +
                            HostForUrl(round.host) + ":" + std::to_string(round.port) +
                            round.target;

    curl_slist* rawList = nullptr;
    std::unique_ptr<curl_slist, CurlListFree>& list = stream->headers;
    bool built = true;
    auto append = [&](const std::string& line) {
        curl_slist* head = curl_slist_append(rawList, line.c_str());
        if (!head) {
            built = false;
            return;
        }
        rawList = head;
        list.release();
        list.reset(rawList);
    };
    for (const std::string& line : round.headers)
        append(line);
    // What libcurl would add of its own: no Accept unless the request has
    // one (WinHTTP's default accept types send none), no form Content-Type
    // on a POST without one, and never "Expect: 100-continue" (libcurl
    // 7.88 adds it to bodies over 1 MiB and waits for the interim reply).
    if (!HasHeader(round.headers, "Accept"))
        append("Accept:");
    if (round.withBody && !HasHeader(round.headers, "Content-Type"))
        append("Content-Type:");
    append("Expect:");

    const DWORD connectMs = spec.connectMs ? spec.connectMs : kUnsetWaitMs;
    const DWORD sendMs = spec.sendMs ? spec.sendMs : kUnsetWaitMs;
    const DWORD receiveMs = spec.receiveMs ? spec.receiveMs : kUnsetWaitMs;
    const long stallSeconds = static_cast<long>((std::max(sendMs, receiveMs) + 999) / 1000);

    bool set =
        built && Set(curl, CURLOPT_URL, url.c_str()) &&
        Set(curl, CURLOPT_PROTOCOLS_STR, "http,https") && Set(curl, CURLOPT_NOSIGNAL, 1L) &&
        Set(curl, CURLOPT_FORBID_REUSE, 1L) && Set(curl, CURLOPT_FOLLOWLOCATION, 0L) &&
        Set(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L) && Set(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L) &&
        Set(curl, CURLOPT_HTTP_VERSION,
            spec.http10 ? static_cast<long>(CURL_HTTP_VERSION_1_0)
                        : static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
        Set(curl, CURLOPT_SSL_VERIFYPEER, 1L) && Set(curl, CURLOPT_SSL_VERIFYHOST, 2L) &&
        Set(curl, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext) &&
        Set(curl, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&t)) &&
        Set(curl, CURLOPT_HEADERFUNCTION, &OnHeader) &&
        Set(curl, CURLOPT_HEADERDATA, static_cast<void*>(&t)) &&
        Set(curl, CURLOPT_WRITEFUNCTION, &OnBody) &&
        Set(curl, CURLOPT_WRITEDATA, static_cast<void*>(&t)) &&
        Set(curl, CURLOPT_DEBUGFUNCTION, &OnDebug) &&
        Set(curl, CURLOPT_DEBUGDATA, static_cast<void*>(&t)) && Set(curl, CURLOPT_VERBOSE, 1L) &&
        Set(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(spec.maxBody)) &&
        Set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs)) &&
        Set(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) && Set(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds) &&
        Set(curl, CURLOPT_TIMEOUT_MS, std::max(1L, remainingMs)) &&
        Set(curl, CURLOPT_HTTPHEADER, rawList);
    if (!spec.agent.empty())
        set = set && Set(curl, CURLOPT_USERAGENT, spec.agent.c_str());
    if (spec.proxy) {
        const std::string proxy =
            "http://" + HostForUrl(spec.proxy->host) + ":" + std::to_string(spec.proxy->port);
        // An empty no-proxy list: the environment's no_proxy must not
        // bypass a proxy the caller chose.
        set = set && Set(curl, CURLOPT_PROXY, proxy.c_str()) &&
              Set(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)) &&
              Set(curl, CURLOPT_NOPROXY, "");
        if (spec.proxyCredentials.curlAuth)
            set = set &&
                  Set(curl, CURLOPT_PROXYAUTH,
                      static_cast<unsigned long>(spec.proxyCredentials.curlAuth)) &&
                  Set(curl, CURLOPT_PROXYUSERNAME, spec.proxyCredentials.user.Text().c_str()) &&
                  Set(curl, CURLOPT_PROXYPASSWORD, spec.proxyCredentials.password.Text().c_str());
    } else {
        // No proxy at all, whatever http_proxy, https_proxy or ALL_PROXY say.
        set = set && Set(curl, CURLOPT_PROXY, "");
    }
    if (round.credentials && spec.server.curlAuth)
        set = set &&
              Set(curl, CURLOPT_HTTPAUTH, static_cast<unsigned long>(spec.server.curlAuth)) &&
              Set(curl, CURLOPT_USERNAME, spec.server.user.Text().c_str()) &&
              Set(curl, CURLOPT_PASSWORD, spec.server.password.Text().c_str());
    if (round.withBody) {
        // Copied: the caller's buffer is theirs again when the send returns,
        // and the transfer may go on while the body is read.
        set = set && Set(curl, CURLOPT_POST, 1L) &&
              Set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.bodyLength)) &&
              Set(curl, CURLOPT_COPYPOSTFIELDS,
                  static_cast<const void*>(spec.body ? spec.body
                                                     : reinterpret_cast<const unsigned char*>("")));
    } else if (round.method == "GET") {
        set = set && Set(curl, CURLOPT_HTTPGET, 1L);
    } else {
        set = set && Set(curl, CURLOPT_CUSTOMREQUEST, round.method.c_str());
    }
    if (!set) {
        result.sendError = kErrInternal;
        return;
    }

    if (curl_multi_add_handle(stream->multi.get(), curl) != CURLM_OK) {
        result.sendError = kErrInternal;
        return;
    }
    stream->added = true;
    CURLcode code = CURLE_OK;
    const bool done = Drive(*stream, code);

    long connectCode = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    long osErrno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);

    record.curlResult = static_cast<int>(code);
    record.certificateAsked = record.certificateAsked || t.certificateAsked;
    record.certificateGiven = record.certificateGiven || t.certificateGiven;
    if (t.verifyError && !record.verifyError)
        record.verifyError = t.verifyError;
    for (control::SentRequest& sent : t.requests)
        record.requests.push_back(std::move(sent));

    const bool finalBlock = t.blockComplete && t.blockAnswersRequest && t.status >= 200;
    auto fail = [&](DWORD error) {
        (t.requestSent ? result.receiveError : result.sendError) = error;
    };
    auto replyFrom = [&](long status, bool withBody) {
        Reply reply;
        reply.status = status;
        reply.headers = std::move(t.headers);
        if (withBody)
            reply.body = std::move(t.body);
        result.reply = std::move(reply);
    };

    if (!done) {
        // Body bytes came, so the final reply's header block is in: a reply
        // whose body is still on the wire. What the handshake showed fails
        // the send as it would after the whole transfer.
        if (t.certificateAsked && !spec.clientCertificateSet) {
            fail(kErrClientAuthCertNeeded);
        } else if (t.certificateAsked && certificate && !key) {
            fail(kErrClientCertNoPrivateKey);
        } else {
            result.redirectUrl = RedirectTarget(url, t);
            replyFrom(t.status, true);
            result.reply->stream = std::move(stream);
        }
        return;
    }
    result.redirectUrl = RedirectTarget(url, t);
    // libcurl 7.88 refuses one header line over 100 KiB itself, as
    // CURLE_OUT_OF_MEMORY, before the callback sees it.
    const bool lineTooLong = code == CURLE_OUT_OF_MEMORY && t.status != 0 && !t.blockComplete;
    // An announced Content-Length past the bound stops libcurl while it
    // reads that header line: the status is known, the body is refused.
    const bool announcedTooLarge =
        code == CURLE_FILESIZE_EXCEEDED && t.blockAnswersRequest && t.status >= 200;
    if (t.headerOverflow || lineTooLong) {
        fail(kErrHeaderSizeOverflow);
    } else if (t.certificateAsked && !spec.clientCertificateSet) {
        // Whatever the server did next (nginx's "optional_no_ca" answers
        // 200, "on" answers 400): WinHTTP and WinINet stop here.
        fail(kErrClientAuthCertNeeded);
    } else if (t.certificateAsked && certificate && !key) {
        fail(kErrClientCertNoPrivateKey);
    } else if (code == CURLE_OK) {
        if (t.status > 0)
            replyFrom(t.status, true);
        else
            fail(kErrInvalidServerResponse);
    } else if (connectCode != 0 && (connectCode < 200 || connectCode > 299)) {
        // The proxy refused the tunnel; its answer (a 407 with its
        // Proxy-Authenticate) is the reply, as WinHTTP and WinINet give it.
        replyFrom(connectCode, false);
    } else if (finalBlock || announcedTooLarge) {
        replyFrom(t.status, false);
        result.reply->bodyError = BodyErrorOf(code, t);
    } else if (t.verifyError) {
        fail(spec.api == Api::WinHttp ? kErrSecureFailure : ClassifyVerifyError(t.verifyError));
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        fail(kErrTimeout);
    } else if (IsTlsFailure(code)) {
        fail(kErrSecureChannel);
    } else {
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            fail(kErrNameNotResolved);
            break;
        case CURLE_COULDNT_CONNECT:
            fail(kErrCannotConnect);
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:  // a reply without status line (HTTP/0.9)
            fail(kErrInvalidServerResponse);
            break;
        default:
            // WinHTTP has no code of its own for a reset.
            fail(osErrno == ECONNRESET && spec.api == Api::WinInet ? kErrConnectionReset
                                                                   : kErrConnectionAborted);
            break;
        }
    }
    if (!record.tlsError && (result.sendError || result.receiveError)) {
        const DWORD error = result.sendError ? result.sendError : result.receiveError;
        if (error == kErrSecureFailure || error == kErrSecureChannel ||
            error == kErrCertDateInvalid || error == kErrCertCnInvalid || error == kErrInvalidCa ||
            error == kErrSecInvalidCert)
            record.tlsError = error;
    }
}

struct CurlUrlFree
{
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

std::string UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return std::string();
    std::string out(text);
    curl_free(text);
    return out;
}

std::string RedirectTarget(const std::string& base, const Transfer& t)
{
    if (t.status < 300 || t.status > 399)
        return std::string();
    const std::string* location = nullptr;
    for (const auto& [name, value] : t.headers) {
        if (IEquals(name, "Location")) {
            location = &value;
            break;
        }
    }
    // RFC 9110 section 10.2.2: a reference, resolved against the request's
    // URL when it is relative.
    std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    if (!location || location->empty() || !url ||
        curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location->c_str(), CURLU_URLENCODE) != CURLUE_OK)
        return std::string();
    return UrlPart(url.get(), CURLUPART_URL);
}

// The next round after a 3xx, or false when the 3xx is handed back.
bool FollowRedirect(const ExchangeSpec& spec, long status, const std::string& location,
                    Round& round, DWORD& error)
{
    std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return false;
    const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
    const bool secure = scheme == "https";
    if (!secure && scheme != "http")
        return false;
    if (round.secure && !secure) {
        // WinINet refuses the downgrade; WinHTTP's default policy hands
        // the redirect back unfollowed.
        if (spec.api == Api::WinInet)
            error = kErrHttpsToHttpOnRedirect;
        return false;
    }
    std::string host = UrlPart(url.get(), CURLUPART_HOST);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string port = UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::string target = UrlPart(url.get(), CURLUPART_PATH);
    const std::string query = UrlPart(url.get(), CURLUPART_QUERY);
    if (host.empty() || port.empty() || target.empty())
        return false;
    if (!query.empty())
        target += "?" + query;
    const uint16_t newPort = static_cast<uint16_t>(std::stoul(port));
    if (secure != round.secure || newPort != round.port || !IEquals(host, round.host.c_str()))
        round.credentials = false;
    if (status != 307 && status != 308 && round.method != "GET") {
        round.method = "GET";
        round.withBody = false;
        std::vector<std::string> kept;
        for (const std::string& line : round.headers)
            if (!IStartsWith(line, "Content-Type:") && !IStartsWith(line, "Content-Length:"))
                kept.push_back(line);
        round.headers = std::move(kept);
    }
    round.secure = secure;
    round.host = host;
    round.port = newPort;
    round.target = target;
    return true;
}

}  // namespace

void RunExchange(const ExchangeSpec& spec, ExchangeOutcome& outcome,
                 control::ExchangeRecord& record)
{
    record.api = spec.api == Api::WinHttp ? "WinHTTP" : "WinINet";
    record.method = spec.method;
    record.httpVersion = spec.http10 ? "HTTP/1.0" : "HTTP/1.1";
    record.url = std::string(spec.secure ? "https://" : "http://") + HostForUrl(spec.host) + ":" +
                 std::to_string(spec.port) + spec.target;
    record.bodyLength = spec.method == "POST" ? spec.bodyLength : 0;
    if (spec.proxy)
        record.proxy = HostForUrl(spec.proxy->host) + ":" + std::to_string(spec.proxy->port);
    auto finish = [&](DWORD sendError, DWORD receiveError) {
        outcome.sendError = sendError;
        outcome.receiveError = receiveError;
        record.error = sendError       ? sendError
                       : receiveError  ? receiveError
                       : outcome.reply ? outcome.reply->bodyError
                                       : 0;
        record.status = outcome.reply ? outcome.reply->status : 0;
    };

    if (!Curl().usable)
        return finish(kErrInternal, 0);
    if (IsInvalidName(spec.host) || (spec.proxy && IsInvalidName(spec.proxy->host)))
        return finish(kErrNameNotResolved, 0);

    auto material = std::make_shared<TlsMaterial>();
    if (spec.clientCertificateSet && spec.clientCertificate &&
        !certstore::ContextMaterial(spec.clientCertificate, material->certificate, material->key))
        return finish(kErrClientCertNoPrivateKey, 0);
    material->roots = certstore::TrustedRoots();

    const DWORD connectMs = spec.connectMs ? spec.connectMs : kUnsetWaitMs;
    const DWORD sendMs = spec.sendMs ? spec.sendMs : kUnsetWaitMs;
    const DWORD receiveMs = spec.receiveMs ? spec.receiveMs : kUnsetWaitMs;
    // A server that trickles one byte a second never trips the stall bound.
    // The whole send, its body reads included, ends within the longest
    // time-out set: a caller who set them all to 2 s waits 2 s, not 6.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::max({connectMs, sendMs, receiveMs}));

    Round round;
    round.method = spec.method;
    round.secure = spec.secure;
    round.host = spec.host;
    round.port = spec.port;
    round.target = spec.target;
    round.withBody = spec.method == "POST";
    round.headers = spec.headers;

    for (int redirects = 0;; ++redirects) {
        const long remaining =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count());
        if (remaining <= 0)
            return finish(0, kErrTimeout);
        if (IsInvalidName(round.host))
            return finish(0, kErrNameNotResolved);
        RoundResult result;
        RunRound(spec, round, remaining, material, result, record);
        if (result.sendError || result.receiveError || !result.reply) {
            // A failure after a followed redirect belongs to the reply.
            if (redirects > 0 && result.sendError)
                return finish(0, result.sendError);
            return finish(result.sendError, result.receiveError);
        }
        const long status = result.reply->status;
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        DWORD refused = 0;
        if (redirect && !result.redirectUrl.empty() && redirects < kMaxRedirects &&
            FollowRedirect(spec, status, result.redirectUrl, round, refused)) {
            record.redirects = redirects + 1;
            continue;
        }
        if (refused)
            return finish(0, refused);
        outcome.reply = std::move(result.reply);
        return finish(0, 0);
    }
}

bool PullBody(Reply& reply, int& curlResult)
{
    BodyStream& s = *reply.stream;
    reply.body.clear();
    s.transfer.body.clear();
    s.transfer.paused = false;
    CURLcode code = CURLE_OK;
    // Unpausing hands libcurl's held block to the callback at once.
    const CURLcode resumed = curl_easy_pause(s.easy.get(), CURLPAUSE_CONT);
    const bool done = resumed != CURLE_OK || Drive(s, code);
    if (resumed != CURLE_OK)
        code = resumed;
    reply.body.swap(s.transfer.body);
    if (!done)
        return false;
    reply.bodyError = BodyErrorOf(code, s.transfer);
    curlResult = static_cast<int>(code);
    reply.stream.reset();
    return true;
}

}  // namespace tarnwin::internet
