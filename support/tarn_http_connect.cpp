// One HTTP exchange over a plain TCP socket, directly or through a proxy
// (absolute-form request line, Proxy-Authorization when credentials are set).
#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include <openssl/err.h>

#include "platform/sockets/socket_layer.h"
#include "support/http_response_tracker.h"
#include "support/httpint.h"
#include "support/tarn_bt.h"
#include "support/tarn_http.h"

namespace {

// Request bytes per send, and so per progress call while sending.
constexpr size_t kSendChunk = 4096;
// Bytes per receive: a TLS record's worth, so large CRLs take few calls.
constexpr size_t kReceiveBlock = 16384;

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

struct Exchange
{
    int fd;
    const RequestBuffer& request;
    ResponseTracker& tracker;
    const ExchangeClock& clock;
    BIO* out;
    TARN_HTTP_Progress progress;
    void* userData;

    int Send();
    int Receive();
};

int Exchange::Send()
{
    size_t size = request.Size();
    size_t sent = 0;
    while (sent < size) {
        if (clock.NextWaitMs() < 0)
            return TARN_HTTP_TIMEOUT;
        size_t chunk = size - sent < kSendChunk ? size - sent : kSendChunk;
        long n = SocketSend(fd, request.Data() + sent, chunk);
        if (n == kSocketWouldBlock) {
            int rc = WaitSocket(fd, POLLOUT, clock, nullptr);
            if (rc != 1)
                return rc;
            continue;
        }
        if (n < 0) {
            RaiseSocketError(errno, "send");
            return TARN_HTTP_ERROR;
        }
        sent += static_cast<size_t>(n);
        if (progress && !progress(0, ClampToUnsigned(size), ClampToUnsigned(sent), userData))
            return TARN_HTTP_ABORTED;
    }
    return TARN_HTTP_OK;
}

int Exchange::Receive()
{
    char block[kReceiveBlock];
    for (;;) {
        if (clock.NextWaitMs() < 0)
            return TARN_HTTP_TIMEOUT;
        long n = SocketReceive(fd, block, sizeof block);
        if (n == kSocketWouldBlock) {
            // POLLHUP wakes the wait too, and the next receive returns 0.
            int rc = WaitSocket(fd, POLLIN, clock, nullptr);
            if (rc != 1)
                return rc;
            continue;
        }
        if (n < 0) {
            RaiseSocketError(errno, "recv");
            return TARN_HTTP_ERROR;
        }
        if (n == 0) {
            if (tracker.Finish() == ResponseTracker::State::kComplete)
                return TARN_HTTP_OK;
            RaiseHttpError(EBADMSG, "response truncated");
            return TARN_HTTP_ERROR;
        }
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
    }
}

}  // namespace

namespace {

int HttpConnect(TARN_Param* out, TARN_Param* in, const TARN_HTTP_Request* http,
                TARN_HTTP_Progress progress, void* userData)
{
    // Errors left by earlier work of this thread must not fail this exchange,
    // and its own reasons are what the caller's dump should show.
    ERR_clear_error();
    if (!out || !http)
        return TARN_HTTP_ERROR;
    HttpSettings settings = HttpSettingsSnapshot();
    PreparedRequest prepared;
    if (PrepareRequest(http, 0, prepared) != 0)
        return TARN_HTTP_ERROR;
    const TARN_HTTP_Request& record = prepared.record;
    sockaddr_in address{};
    if (!GetIPAddress(&record, &address))
        return TARN_HTTP_ERROR;
    RequestBuffer request;
    if (BuildRequest(0, record, in, kHttpUserAgent, settings.from.c_str(), request) != 0)
        return TARN_HTTP_ERROR;
    BIO* outBio = TARN_Param_BioOpen(out, TARN_PARAM_WRITE);
    if (!outBio)
        return TARN_HTTP_ERROR;

    ExchangeClock clock(http->timeout, http->exchangeTimeout, settings);
    ResponseTracker tracker = TrackerFor(record, settings);
    int fd = -1;
    int rc = SetSocketConnection(&address, &fd, clock);
    if (rc == TARN_HTTP_OK) {
        Exchange exchange{fd, request, tracker, clock, outBio, progress, userData};
        rc = exchange.Send();
        if (rc == TARN_HTTP_OK)
            rc = exchange.Receive();
    }
    if (rc == TARN_HTTP_OK)
        SocketShutdown(fd);
    else
        WriteOut(outBio, tracker.TakeHeld());  // the bytes so far, for the record
    SocketFinish(&fd);
    if (TARN_Param_BioClose(out, TARN_PARAM_WRITE, outBio) != 0 && rc == TARN_HTTP_OK)
        rc = TARN_HTTP_ERROR;
    return rc;
}

}  // namespace

int TARN_HTTP_Connect(TARN_Param* out, TARN_Param* in, const TARN_HTTP_Request* http,
                      TARN_HTTP_Progress progress, void* userData)
{
    TARN_BT_CALL("tarn_http_connect");
    const int rc = HttpConnect(out, in, http, progress, userData);
    if (rc != TARN_HTTP_OK) {
        tarn_bt_error("TARN_HTTP_Connect: exchange failed (%d)", rc);
        // The reasons are on the error queue (RaiseHttpError, OpenSSL).
        tarn_bt_error_extension(kTarnBtCryptoErrors);
    }
    return rc;
}
