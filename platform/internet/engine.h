#pragma once
// The HTTP engine behind both façades (hidden): one send of a request over
// libcurl's easy interface with the OpenSSL backend, as WinHTTP or WinINet
// would make it.
//
// Per send:
// - a new easy handle, performed once into memory, never reused
//   (CURLOPT_FORBID_REUSE, no TLS session cache: a resumed TLS 1.2 session
//   would skip the server's certificate request on the resend after
//   12044); HTTP/1.1 for WinHTTP, the request's version for WinINet; no
//   "Expect: 100-continue"; http and https only; no signals;
// - no proxy but the one given (never the environment's, and no_proxy
//   never bypasses it);
// - the server's chain and host name are always verified, against the
//   system's CA bundle plus the stand-in's "Root" stores; the first
//   verification error is classified (dates 12037, name 12038, issuer
//   12045, other 12169; all 12175 for WinHTTP);
// - a server's CertificateRequest is answered with the client-certificate
//   context when one with a key is set; asked without a context, the send
//   fails with 12044 whatever followed (as WinHTTP and WinINet report it);
//   a context without key gives 12185;
// - bounded: the connect time-out for the connection (proxy CONNECT and
//   TLS handshake included), the send and receive time-outs as stall bounds
//   (at least one byte per so many seconds), and the longest of the three
//   for the whole send, the reads of its body included; a header block
//   past 64 KiB gives 12182, a body past the bound 12184, a body shorter
//   than announced (or a cut chunked body) 12030, the last three reported
//   by the reads while the status stays readable;
// - the body as WinHTTP and WinINet give it: the send returns once the
//   final reply's header block and the first 64 KiB of its body are in (a
//   smaller reply whole); the rest stays on the wire until it is read
//   (PullBody), so a caller that stops reading, or closes the request,
//   never holds more;
// - redirects are followed by the engine itself (at most 10): 301-303 turn
//   a POST into a GET without body, 307 and 308 keep it; credentials do
//   not follow to another scheme, host or port; https never goes to http
//   (WinHTTP hands the 3xx back, WinINet fails with 12040);
// - names under ".invalid" (RFC 6761) fail with 12007 without a lookup.
#include <optional>
#include <string>
#include <vector>

#include "platform/internet/internet_core.h"

namespace tarnwin::internet {

struct ExchangeSpec
{
    Api api = Api::WinHttp;
    std::string method;
    bool secure = false;
    std::string host;
    uint16_t port = 0;
    std::string target;
    bool http10 = false;
    std::string agent;
    std::optional<ProxyEntry> proxy;
    std::vector<std::string> headers;
    const unsigned char* body = nullptr;
    size_t bodyLength = 0;
    DWORD connectMs = 0, sendMs = 0, receiveMs = 0;  // 0: 180 s
    Credentials server, proxyCredentials;
    PCCERT_CONTEXT clientCertificate = nullptr;  // borrowed, live during the send
    bool clientCertificateSet = false;
    size_t maxBody = 0;
};

struct ExchangeOutcome
{
    DWORD sendError = 0;     // the connection, TLS or request failed
    DWORD receiveError = 0;  // the reply failed before its header block ended
    std::optional<Reply> reply;
};

void RunExchange(const ExchangeSpec& spec, ExchangeOutcome& outcome,
                 control::ExchangeRecord& record);

// Replaces `reply.body` with the next bytes of its body still on the wire
// (reply.stream set): false while more may follow; true when the body
// ended, with reply.stream reset, reply.bodyError set (0: complete) and
// libcurl's result in `curlResult`.
bool PullBody(Reply& reply, int& curlResult);

}  // namespace tarnwin::internet
