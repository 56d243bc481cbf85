// One HTTPS exchange: TLS (OpenSSL 3.0) over the layer's non-blocking
// socket, directly or through a proxy's CONNECT tunnel, with the server's
// chain and host name always verified and an optional client certificate.
#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/sockets/socket_layer.h"
#include "support/http_response_tracker.h"
#include "support/httpint.h"
#include "support/ossl_ptr.h"
#include "support/tarn_bt.h"
#include "support/tarn_http.h"
#include "support/tls_trust.h"

namespace {

constexpr size_t kSendChunk = 4096;
constexpr size_t kReceiveBlock = 16384;
// A proxy's answer to CONNECT is a status line and a few header lines;
// anything longer without its empty line is not a proxy we can talk to.
constexpr size_t kConnectAnswerMax = 8 * 1024;

using SslCtxPtr = OsslPtr<SSL_CTX, SSL_CTX_free>;
using SslPtr = OsslPtr<SSL, SSL_free>;
using BioMethodPtr = OsslPtr<BIO_METHOD, BIO_meth_free>;

unsigned int ClampToUnsigned(size_t n)
{
    return n > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(n);
}

bool WriteOut(BIO* out, std::string_view bytes)
{
    while (!bytes.empty()) {
        int chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<int>(bytes.size());
        if (BIO_write(out, bytes.data(), chunk) != chunk) {
            RaiseHttpError(EIO, "cannot write the response");
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(chunk));
    }
    return true;
}

// --- the socket BIO ---------------------------------------------------------------
//
// libcrypto's socket BIO writes with write(), so a request or close_notify
// written to a peer that has reset raises SIGPIPE and kills the host. This
// one sends with MSG_NOSIGNAL and keeps the socket BIO's retry semantics
// (so SSL_get_error says WANT_READ/WANT_WRITE, not SYSCALL) and its EOF
// flag (so an unclean close is SSL_R_UNEXPECTED_EOF_WHILE_READING).

int SocketOf(BIO* bio)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int SocketBioWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    long n = SocketSend(SocketOf(bio), data, static_cast<size_t>(length));
    if (n > 0)
        return static_cast<int>(n);
    if (n == kSocketWouldBlock)
        BIO_set_retry_write(bio);
    else
        RaiseSocketError(errno, "send");
    return -1;
}

int SocketBioRead(BIO* bio, char* data, int length)
{
    BIO_clear_retry_flags(bio);
    long n = SocketReceive(SocketOf(bio), data, static_cast<size_t>(length));
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0) {
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
        return 0;
    }
    if (n == kSocketWouldBlock)
        BIO_set_retry_read(bio);
    else
        RaiseSocketError(errno, "recv");
    return -1;
}

long SocketBioCtrl(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    default:
        return 0;
    }
}

int SocketBioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

// The socket belongs to the exchange, which closes it after the SSL.
int SocketBioDestroy(BIO*)
{
    return 1;
}

BIO_METHOD* NewSocketBioMethod()
{
    BioMethodPtr method(BIO_meth_new(BIO_TYPE_SOURCE_SINK, "tarn socket"));
    if (!method || !BIO_meth_set_write(method.get(), SocketBioWrite) ||
        !BIO_meth_set_read(method.get(), SocketBioRead) ||
        !BIO_meth_set_ctrl(method.get(), SocketBioCtrl) ||
        !BIO_meth_set_create(method.get(), SocketBioCreate) ||
        !BIO_meth_set_destroy(method.get(), SocketBioDestroy))
        return nullptr;
    return method.release();
}

// --- the TLS material of the record --------------------------------------------------

// The CA stack, client certificate and key as the record gives them,
// closed again in read mode (which frees what was decoded, never the
// caller's own objects).
struct TlsMaterial
{
    const TARN_HTTP_Request& record;
    STACK_OF(X509) * cas = nullptr;
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;

    explicit TlsMaterial(const TARN_HTTP_Request& r) : record(r) {}
    ~TlsMaterial()
    {
        if (cas)
            TARN_Param_X509StackClose(record.caCertificates, TARN_PARAM_READ, cas);
        if (certificate)
            TARN_Param_X509Close(record.clientCertificate, TARN_PARAM_READ, certificate);
        if (key)
            TARN_Param_EvpClose(record.clientKey, TARN_PARAM_READ, record.passwordCallback,
                                record.passwordCallbackData, key);
    }
    TlsMaterial(const TlsMaterial&) = delete;
    TlsMaterial& operator=(const TlsMaterial&) = delete;

    // Each one given must open; without a password callback an encrypted
    // key fails instead of prompting on a terminal.
    bool Open()
    {
        if (record.caCertificates &&
            !(cas = TARN_Param_X509StackOpen(record.caCertificates, TARN_PARAM_READ)))
            return false;
        if (record.clientCertificate &&
            !(certificate = TARN_Param_X509Open(record.clientCertificate, TARN_PARAM_READ)))
            return false;
        if (record.clientKey &&
            !(key = TARN_Param_EvpOpen(record.clientKey, TARN_PARAM_READ, record.passwordCallback,
                                       record.passwordCallbackData)))
            return false;
        return true;
    }
};

SSL_CTX* NewClientContext(const TARN_HTTP_Request& record, const TlsMaterial& material)
{
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx)
        return nullptr;
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    if (!TlsTrustSetUpContext(ctx.get(), material.cas))
        return nullptr;
    if (record.passwordCallback) {
        SSL_CTX_set_default_passwd_cb(ctx.get(), record.passwordCallback);
        SSL_CTX_set_default_passwd_cb_userdata(ctx.get(), record.passwordCallbackData);
    }
    // A certificate without its key (or the reverse) is left unused: a
    // server that needs one refuses the anonymous handshake anyway.
    if (material.certificate && material.key &&
        (SSL_CTX_use_certificate(ctx.get(), material.certificate) != 1 ||
         SSL_CTX_use_PrivateKey(ctx.get(), material.key) != 1 ||
         SSL_CTX_check_private_key(ctx.get()) != 1))
        return nullptr;
    return ctx.release();
}

// --- the exchange ---------------------------------------------------------------------

struct TlsExchange
{
    int fd;
    SSL* ssl;
    const RequestBuffer& request;
    ResponseTracker& tracker;
    const ExchangeClock& clock;
    BIO* out;
    TARN_HTTP_Progress progress;
    void* userData;
    // Set after SSL_ERROR_SSL or SSL_ERROR_SYSCALL, after which OpenSSL
    // forbids SSL_shutdown.
    bool fatal = false;

    int Handshake();
    int Run();
    // 1 to go on reading later, or the result of the exchange.
    int Drain(bool* wantsWrite);
    int EndOfStream();
};

int TlsExchange::Handshake()
{
    for (;;) {
        ERR_clear_error();
        int r = SSL_connect(ssl);
        if (r == 1)
            return TARN_HTTP_OK;
        int error = SSL_get_error(ssl, r);
        short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                       : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                       : 0;
        if (!events) {
            fatal = true;
            return TARN_HTTP_ERROR;
        }
        int rc = WaitSocket(fd, events, clock, nullptr);
        if (rc != 1)
            return rc;
    }
}

int TlsExchange::EndOfStream()
{
    if (tracker.Finish() == ResponseTracker::State::kComplete) {
        // An unclean close after a complete response loses nothing: many
        // servers close without close_notify.
        ERR_clear_error();
        return TARN_HTTP_OK;
    }
    RaiseHttpError(EBADMSG, "response truncated");
    return TARN_HTTP_ERROR;
}

int TlsExchange::Drain(bool* wantsWrite)
{
    char block[kReceiveBlock];
    *wantsWrite = false;
    for (;;) {
        // SSL_read leaves a stale queue alone, and SSL_get_error then reads it
        // as SSL_ERROR_SSL where it should say WANT_READ.
        ERR_clear_error();
        int n = SSL_read(ssl, block, sizeof block);
        if (n > 0) {
            ResponseTracker::Output output;
            ResponseTracker::State state = tracker.Feed(block, static_cast<size_t>(n), &output);
            if (!WriteOut(out, output.held) || !WriteOut(out, output.tail))
                return TARN_HTTP_ERROR;
            if (state == ResponseTracker::State::kFailed) {
                if (tracker.Oversized())
                    RaiseHttpError(EMSGSIZE, "response past its size bound");
                else
                    RaiseHttpError(EBADMSG, "malformed response");
                return TARN_HTTP_ERROR;
            }
            if (progress && !progress(1, ClampToUnsigned(tracker.Expected()),
                                      ClampToUnsigned(tracker.Received()), userData))
                return TARN_HTTP_ABORTED;
            if (state == ResponseTracker::State::kComplete)
                return TARN_HTTP_OK;
            continue;
        }
        int error = SSL_get_error(ssl, n);
        switch (error) {
        case SSL_ERROR_WANT_READ:
            // No application data yet (a TLS 1.3 session ticket may have
            // been all there was): the request goes on being written.
            return 1;
        case SSL_ERROR_WANT_WRITE:
            *wantsWrite = true;
            return 1;
        case SSL_ERROR_ZERO_RETURN:
            return EndOfStream();  // close_notify
        case SSL_ERROR_SSL: {
            fatal = true;
            unsigned long last = ERR_peek_last_error();
            if (ERR_GET_LIB(last) == ERR_LIB_SSL &&
                ERR_GET_REASON(last) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                return EndOfStream();  // closed without close_notify
            return TARN_HTTP_ERROR;
        }
        default:
            fatal = true;
            return TARN_HTTP_ERROR;
        }
    }
}

int TlsExchange::Run()
{
    size_t size = request.Size();
    size_t sent = 0;
    for (;;) {
        if (clock.NextWaitMs() < 0)
            return TARN_HTTP_TIMEOUT;
        // Read first and always: the server's tickets or an early answer
        // must never stop the request from being written.
        bool readWantsWrite = false;
        int rc = Drain(&readWantsWrite);
        if (rc != 1)
            return rc;
        short writeEvents = 0;
        while (sent < size) {
            size_t chunk = size - sent < kSendChunk ? size - sent : kSendChunk;
            ERR_clear_error();
            // A retried write repeats the same chunk (SSL_write's rule).
            int n = SSL_write(ssl, request.Data() + sent, static_cast<int>(chunk));
            if (n > 0) {
                sent += static_cast<size_t>(n);
                if (progress &&
                    !progress(0, ClampToUnsigned(size), ClampToUnsigned(sent), userData))
                    return TARN_HTTP_ABORTED;
                continue;
            }
            int error = SSL_get_error(ssl, n);
            if (error == SSL_ERROR_WANT_WRITE) {
                writeEvents = POLLOUT;
            } else if (error == SSL_ERROR_WANT_READ) {
                writeEvents = POLLIN;
            } else {
                fatal = true;
                return TARN_HTTP_ERROR;
            }
            break;
        }
        short events = static_cast<short>(POLLIN | writeEvents | (readWantsWrite ? POLLOUT : 0));
        rc = WaitSocket(fd, events, clock, nullptr);
        if (rc != 1)
            return rc;
    }
}

// --- the tunnel --------------------------------------------------------------------------

int ReadConnectAnswer(int fd, const ExchangeClock& clock)
{
    std::string answer;
    char block[kConnectAnswerMax];
    for (;;) {
        long n = SocketReceive(fd, block, sizeof block);
        if (n == kSocketWouldBlock) {
            int rc = WaitSocket(fd, POLLIN, clock, nullptr);
            if (rc != 1)
                return rc;
            continue;
        }
        if (n <= 0) {
            if (n < 0)
                RaiseSocketError(errno, "recv");
            else
                RaiseHttpError(EPROTO, "proxy closed before answering CONNECT");
            return TARN_HTTP_ERROR;
        }
        answer.append(block, static_cast<size_t>(n));
        size_t end = FindHeaderEnd(answer);
        if (end == std::string::npos) {
            if (answer.size() > kConnectAnswerMax) {
                RaiseHttpError(EPROTO, "CONNECT answer header too long");
                return TARN_HTTP_ERROR;
            }
            continue;
        }
        // What follows the header is dropped: a TLS server says nothing
        // before the ClientHello, so it cannot be part of the tunnel.
        if (end > kConnectAnswerMax ||
            HttpStatusOfLine(answer.substr(0, answer.find('\n'))) != 200) {
            RaiseHttpError(EPROTO, "proxy refused the tunnel");
            return TARN_HTTP_ERROR;
        }
        return TARN_HTTP_OK;
    }
}

}  // namespace

int SetHTTPSProxyConnection(const TARN_HTTP_Request* http, int socket, const ExchangeClock& clock)
{
    if (!http || !http->host || socket < 0)
        return TARN_HTTP_ERROR;
    RequestBuffer request;
    TextBuffer* text = request.Get();
    unsigned port = http->port;
    // Room for every line first, so the credentials never move in memory.
    size_t credentials = (http->proxyUser ? strlen(http->proxyUser) : 0) +
                         (http->proxyPassword ? strlen(http->proxyPassword) : 0) + 1;
    bool ok = TextBuffer_Grow(text, 256 + 2 * strlen(http->host) + (credentials + 2) / 3 * 4) == 0;
    if (http->version == TARN_HTTP_VERSION_1_1)
        ok = ok &&
             TextBuffer_Printf(text, "CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: %s\r\n",
                               http->host, port, http->host, port, kHttpsUserAgent) >= 0;
    else
        ok = ok &&
             TextBuffer_Printf(text, "CONNECT %s:%u HTTP/1.0\r\nHost: %s:%u\r\nUser-Agent: %s\r\n",
                               http->host, port, http->host, port, kHttpsUserAgent) >= 0;
    if (ok && HasProxyCredentials(*http))
        ok = AppendProxyAuthorization(*http, text) == 0;
    ok = ok && TextBuffer_Append(text, "\r\n", 2) == 0;
    if (!ok) {
        RaiseHttpError(EINVAL, "cannot build the CONNECT request");
        return TARN_HTTP_ERROR;
    }
    int rc = SendAll(socket, request.Data(), request.Size(), clock);
    return rc == TARN_HTTP_OK ? ReadConnectAnswer(socket, clock) : rc;
}

namespace {

int HttpsConnect(TARN_Param* out, TARN_Param* peerCertificate, TARN_Param* in,
                 const TARN_HTTP_Request* http, TARN_HTTP_Progress progress, void* userData)
{
    ERR_clear_error();
    if (!out || !http)
        return TARN_HTTP_ERROR;
    HttpSettings settings = HttpSettingsSnapshot();
    PreparedRequest prepared;
    if (PrepareRequest(http, 1, prepared) != 0)
        return TARN_HTTP_ERROR;
    const TARN_HTTP_Request& record = prepared.record;
    sockaddr_in address{};
    if (!GetIPAddress(&record, &address))
        return TARN_HTTP_ERROR;
    RequestBuffer request;
    if (BuildRequest(1, record, in, kHttpsUserAgent, settings.from.c_str(), request) != 0)
        return TARN_HTTP_ERROR;
    // The TLS material is opened before any traffic: a bad parameter costs
    // no connection. The record's entropySource is not used: OpenSSL 3
    // seeds itself from the kernel and has no EGD support on Debian.
    TlsMaterial material(record);
    if (!material.Open())
        return TARN_HTTP_ERROR;
    SslCtxPtr ctx(NewClientContext(record, material));
    BioMethodPtr method(NewSocketBioMethod());
    if (!ctx || !method)
        return TARN_HTTP_ERROR;
    BIO* outBio = TARN_Param_BioOpen(out, TARN_PARAM_WRITE);
    if (!outBio)
        return TARN_HTTP_ERROR;

    ExchangeClock clock(http->timeout, http->exchangeTimeout, settings);
    ResponseTracker tracker = TrackerFor(record, settings);
    X509Ptr peer;
    int fd = -1;
    int rc = SetSocketConnection(&address, &fd, clock);
    if (rc == TARN_HTTP_OK && record.proxyHost)
        rc = SetHTTPSProxyConnection(&record, fd, clock);
    {
        SslPtr ssl;
        TlsExchange exchange{fd, nullptr, request, tracker, clock, outBio, progress, userData};
        if (rc == TARN_HTTP_OK) {
            ssl.reset(SSL_new(ctx.get()));
            BIO* bio = ssl ? BIO_new(method.get()) : nullptr;
            if (bio) {
                BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
                SSL_set_bio(ssl.get(), bio, bio);
            }
            if (!bio || !TlsTrustBindHost(ssl.get(), record.host))
                rc = TARN_HTTP_ERROR;
        }
        if (rc == TARN_HTTP_OK) {
            SSL_set_connect_state(ssl.get());
            exchange.ssl = ssl.get();
            rc = exchange.Handshake();
        }
        if (rc == TARN_HTTP_OK && peerCertificate) {
            peer.reset(SSL_get1_peer_certificate(ssl.get()));
            if (!peer)
                rc = TARN_HTTP_ERROR;
        }
        if (rc == TARN_HTTP_OK)
            rc = exchange.Run();
        if (ssl && !exchange.fatal && SSL_is_init_finished(ssl.get())) {
            // One close_notify, never a wait for the server's; whether it
            // goes out changes nothing about the exchange.
            ERR_set_mark();
            SSL_shutdown(ssl.get());
            ERR_pop_to_mark();
        }
    }
    if (rc != TARN_HTTP_OK)
        WriteOut(outBio, tracker.TakeHeld());
    SocketFinish(&fd);
    if (peer && peerCertificate &&
        TARN_Param_X509Close(peerCertificate, TARN_PARAM_EXTERNAL, peer.release()) != 0 &&
        rc == TARN_HTTP_OK)
        rc = TARN_HTTP_ERROR;
    if (TARN_Param_BioClose(out, TARN_PARAM_WRITE, outBio) != 0 && rc == TARN_HTTP_OK)
        rc = TARN_HTTP_ERROR;
    return rc;
}

}  // namespace

int TARN_HTTPS_Connect(TARN_Param* out, TARN_Param* peerCertificate, TARN_Param* in,
                       const TARN_HTTP_Request* http, TARN_HTTP_Progress progress, void* userData)
{
    TARN_BT_CALL("tarn_https_connect");
    const int rc = HttpsConnect(out, peerCertificate, in, http, progress, userData);
    if (rc != TARN_HTTP_OK) {
        tarn_bt_error("TARN_HTTPS_Connect: exchange failed (%d)", rc);
        // The reasons are on the error queue (RaiseHttpError, OpenSSL).
        tarn_bt_error_extension(kTarnBtTlsErrors);
    }
    return rc;
}
