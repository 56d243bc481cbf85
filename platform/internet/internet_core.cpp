#include "platform/internet/internet_core.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include "platform/internet/engine.h"
#include "platform/internet/facade_util.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/utf8.h"

namespace tarnwin::internet {

namespace {

// 64 MiB: larger than any CRL a CA publishes, small enough to hold.
constexpr size_t kDefaultMaxBody = 64 * 1024 * 1024;
// What one read call serves at most.
constexpr DWORD kMaxReadPiece = 64 * 1024;
// A host that never looks at the records must not grow without end.
constexpr size_t kMaxRecords = 1000;
// WinHTTP's and WinINet's defaults for time-outs nobody set.
constexpr DWORD kDefaultConnectMs = 60000;
constexpr DWORD kDefaultSendReceiveMs = 30000;
// What a caller's 0 ("no limit") becomes: every wait is bounded.
constexpr DWORD kUnlimitedMs = 180000;

struct Global
{
    std::mutex mutex;
    std::unordered_map<const void*, std::shared_ptr<Handle>> handles;
    std::u16string winHttpProxy;
    std::u16string winInetProxy;
    DWORD ceilingMs = 0;
    size_t maxBody = kDefaultMaxBody;
    control::ErrorDialogHandler dialog;
    std::map<std::string, DWORD> faults;
    // Each with its number, by which a body read later finishes it.
    std::deque<std::pair<uint64_t, control::ExchangeRecord>> records;
    uint64_t lastRecord = 0;
};

// Process-wide, as Windows' state is; never destroyed, so that handles a
// host still holds at exit are not torn down under it.
Global& G()
{
    static Global* global = new Global;
    return *global;
}

size_t UnitCount(const char16_t* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IEquals(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// RFC 9110 section 5.6.2: token characters.
bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsControl(char16_t unit)
{
    return unit < 0x20 || unit == 0x7F;
}

DWORD ResolveTimeout(std::optional<DWORD> request, std::optional<DWORD> connection,
                     std::optional<DWORD> session, DWORD fallback)
{
    DWORD ms = request ? *request : connection ? *connection : session ? *session : fallback;
    if (ms == 0 || ms > 0x7FFFFFFF)  // 0 and WinINet's -1 mean "no limit"
        ms = kUnlimitedMs;
    return CeilTimeout(ms);
}

std::optional<ProxyEntry> ChooseProxy(const std::vector<ProxyEntry>& list, bool secure)
{
    const char* scheme = secure ? "https" : "http";
    for (const ProxyEntry& entry : list)
        if (entry.scheme == scheme)
            return entry;
    for (const ProxyEntry& entry : list)
        if (entry.scheme.empty())
            return entry;
    return std::nullopt;
}

// The first header named `name` of the reply.
const std::string* FindReplyHeader(const Reply& reply, const char* name)
{
    for (const auto& [key, value] : reply.headers)
        if (IEquals(key, name))
            return &value;
    return nullptr;
}

DWORD SchemeMask(const std::string& token)
{
    static const std::pair<const char*, DWORD> kSchemes[] = {
        {"basic", 0x1}, {"ntlm", 0x2}, {"passport1.4", 0x4}, {"digest", 0x8}, {"negotiate", 0x10},
    };
    for (const auto& [name, mask] : kSchemes)
        if (IEquals(token, name))
            return mask;
    return 0;
}

}  // namespace

SecretText& SecretText::operator=(const SecretText& other)
{
    if (this != &other) {
        std::string fresh(other.m_text);
        Cleanse();
        m_text.swap(fresh);
    }
    return *this;
}

void SecretText::Cleanse()
{
    if (!m_text.empty())
        OPENSSL_cleanse(m_text.data(), m_text.size());
}

bool ToUtf8(const char16_t* text, size_t length, std::string& out)
{
    out.clear();
    if (!text)
        return true;
    if (length == std::string::npos)
        length = UnitCount(text);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        AppendUtf8(out, c);
    }
    return true;
}

bool ParseProxyList(const char16_t* text, std::vector<ProxyEntry>& out)
{
    out.clear();
    std::string all;
    if (!ToUtf8(text, std::string::npos, all))
        return false;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find_first_of("; \t", start);
        if (end == std::string::npos)
            end = all.size();
        std::string item = all.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;
        ProxyEntry entry;
        const size_t equals = item.find('=');
        if (equals != std::string::npos) {
            entry.scheme = item.substr(0, equals);
            for (char& c : entry.scheme)
                c = Lower(c);
            if (entry.scheme != "http" && entry.scheme != "https")
                return false;
            item = item.substr(equals + 1);
        }
        // The stand-ins speak plain HTTP to a proxy: an "https://" proxy
        // would carry Proxy-Authorization in clear to a port its user
        // believes is TLS.
        if (item.size() >= 7 && IEquals(item.substr(0, 7), "http://"))
            item = item.substr(7);
        if (!item.empty() && item.back() == '/')
            item.pop_back();
        if (item.empty() || item.find_first_of("/?#@[]") != std::string::npos)
            return false;
        const size_t colon = item.find(':');
        entry.host = item.substr(0, colon);
        if (entry.host.empty() || !std::all_of(entry.host.begin(), entry.host.end(),
                                               [](char c) { return IsTokenChar(c) && c != '%'; }))
            return false;
        if (colon != std::string::npos) {
            const std::string port = item.substr(colon + 1);
            if (port.empty() || port.size() > 5 ||
                !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            const unsigned long value = std::stoul(port);
            if (value == 0 || value > 65535)
                return false;
            entry.port = static_cast<uint16_t>(value);
        }
        out.push_back(entry);
    }
    return true;
}

DWORD CrackUrl(const char16_t* url, size_t length, CrackedUrl& out)
{
    out = CrackedUrl();
    if (!url)
        return kErrInvalidUrl;
    if (length == std::string::npos || length == 0)
        length = UnitCount(url);
    const std::u16string text(url, length);
    // CR, LF and the other control characters never reach a request line.
    if (std::any_of(text.begin(), text.end(), IsControl))
        return kErrInvalidUrl;
    const size_t schemeEnd = text.find(u"://");
    if (schemeEnd == std::u16string::npos || schemeEnd == 0)
        return kErrInvalidUrl;
    std::string scheme;
    if (!ToUtf8(text.data(), schemeEnd, scheme))
        return kErrInvalidUrl;
    for (char& c : scheme)
        c = Lower(c);
    if (scheme != "http" && scheme != "https")
        return kErrUnrecognizedScheme;
    out.https = scheme == "https";
    out.schemeAt = 0;
    out.schemeLength = schemeEnd;

    const size_t authorityAt = schemeEnd + 3;
    size_t authorityEnd = text.find_first_of(u"/?#", authorityAt);
    if (authorityEnd == std::u16string::npos)
        authorityEnd = length;
    size_t hostAt = authorityAt;
    const size_t at = text.rfind(u'@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at != std::u16string::npos && at >= authorityAt && at < authorityEnd) {
        const size_t colon = text.find(u':', authorityAt);
        out.userAt = authorityAt;
        if (colon != std::u16string::npos && colon < at) {
            out.userLength = colon - authorityAt;
            out.passwordAt = colon + 1;
            out.passwordLength = at - colon - 1;
        } else {
            out.userLength = at - authorityAt;
            out.passwordAt = at;
        }
        hostAt = at + 1;
    }
    size_t portAt = std::u16string::npos;
    if (hostAt < authorityEnd && text[hostAt] == u'[') {
        const size_t close = text.find(u']', hostAt);
        if (close == std::u16string::npos || close >= authorityEnd)
            return kErrInvalidUrl;
        out.hostAt = hostAt + 1;  // an IPv6 literal without its brackets
        out.hostLength = close - hostAt - 1;
        if (close + 1 < authorityEnd) {
            if (text[close + 1] != u':')
                return kErrInvalidUrl;
            portAt = close + 2;
        }
    } else {
        const size_t colon = text.find(u':', hostAt);
        out.hostAt = hostAt;
        if (colon != std::u16string::npos && colon < authorityEnd) {
            out.hostLength = colon - hostAt;
            portAt = colon + 1;
        } else {
            out.hostLength = authorityEnd - hostAt;
        }
    }
    if (out.hostLength == 0)
        return kErrInvalidUrl;
    for (size_t i = out.hostAt; i < out.hostAt + out.hostLength; ++i)
        if (text[i] == u' ' || text[i] == u'%' || (text[i] == u':' && text[hostAt] != u'['))
            return kErrInvalidUrl;
    out.port = out.https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (portAt != std::u16string::npos && portAt < authorityEnd) {
        unsigned long port = 0;
        for (size_t i = portAt; i < authorityEnd; ++i) {
            if (text[i] < u'0' || text[i] > u'9' || i - portAt >= 5)
                return kErrInvalidUrl;
            port = port * 10 + (text[i] - u'0');
        }
        if (port == 0 || port > 65535)
            return kErrInvalidUrl;
        out.port = static_cast<uint16_t>(port);
    }
    out.pathAt = authorityEnd;
    size_t extraAt = text.find_first_of(u"?#", authorityEnd);
    if (extraAt == std::u16string::npos)
        extraAt = length;
    out.pathLength = extraAt - authorityEnd;
    out.extraAt = extraAt;
    out.extraLength = length - extraAt;
    return 0;
}

DWORD FillUrlComponents(const char16_t* url, const CrackedUrl& cracked, INTERNET_SCHEME http,
                        INTERNET_SCHEME https, URL_COMPONENTSW& components)
{
    if (components.dwStructSize != sizeof(URL_COMPONENTSW))
        return ERROR_INVALID_PARAMETER;
    bool pointerMode = true;
    auto put = [&](LPWSTR& pointer, DWORD& length, size_t at, size_t units) {
        if (length == 0)
            return;  // not asked for
        if (pointer) {
            pointerMode = false;  // the buffer mode is not served
            return;
        }
        pointer = const_cast<LPWSTR>(url + at);
        length = static_cast<DWORD>(units);
    };
    size_t pathLength = cracked.pathLength;
    // Without a request for the extra information, the query stays in the
    // path (WinINet's behaviour, which GETs with parameters rely on).
    if (components.dwExtraInfoLength == 0)
        pathLength += cracked.extraLength;
    put(components.lpszScheme, components.dwSchemeLength, cracked.schemeAt, cracked.schemeLength);
    put(components.lpszHostName, components.dwHostNameLength, cracked.hostAt, cracked.hostLength);
    put(components.lpszUserName, components.dwUserNameLength, cracked.userAt, cracked.userLength);
    put(components.lpszPassword, components.dwPasswordLength, cracked.passwordAt,
        cracked.passwordLength);
    put(components.lpszUrlPath, components.dwUrlPathLength, cracked.pathAt, pathLength);
    put(components.lpszExtraInfo, components.dwExtraInfoLength, cracked.extraAt,
        cracked.extraLength);
    if (!pointerMode)
        return ERROR_INVALID_PARAMETER;
    components.nScheme = cracked.https ? https : http;
    components.nPort = cracked.port;
    return 0;
}

Request::~Request()
{
    CertFreeCertificateContext(clientCertificate);
}

HINTERNET Register(std::shared_ptr<Handle> handle)
{
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    HINTERNET h = handle.get();
    g.handles.emplace(h, std::move(handle));
    return h;
}

std::shared_ptr<Handle> Find(HINTERNET h, Api api, std::optional<Kind> kind)
{
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto it = g.handles.find(h);
    if (it == g.handles.end() || it->second->api != api || (kind && it->second->kind != *kind))
        return nullptr;
    return it->second;
}

bool Unregister(HINTERNET h, Api api)
{
    std::shared_ptr<Handle> gone;  // released after the lock
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto it = g.handles.find(h);
    if (it == g.handles.end() || it->second->api != api)
        return false;
    gone = std::move(it->second);
    g.handles.erase(it);
    return true;
}

DWORD TakeFault(const char* function)
{
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto it = g.faults.find(function);
    if (it == g.faults.end())
        return 0;
    const DWORD error = it->second;
    g.faults.erase(it);
    return error;
}

std::u16string SystemProxy(Api api)
{
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    return api == Api::WinHttp ? g.winHttpProxy : g.winInetProxy;
}

DWORD CeilTimeout(DWORD milliseconds)
{
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.ceilingMs && milliseconds > g.ceilingMs ? g.ceilingMs : milliseconds;
}

size_t MaxBodyBytes()
{
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.maxBody;
}

control::ErrorDialogHandler DialogHandler()
{
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.dialog;
}

DWORD AddHeaderLines(Request& request, const char16_t* lines, size_t length)
{
    if (!lines)
        return ERROR_INVALID_PARAMETER;
    if (length == std::string::npos)
        length = UnitCount(lines);
    const std::u16string text(lines, length);
    std::vector<std::string> added;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos)
            end = text.size();
        const std::u16string line = text.substr(start, end - start);
        start = end + 2;
        if (line.empty())
            continue;
        // A lone CR or LF would start a header of its own on the wire.
        for (char16_t unit : line)
            if (IsControl(unit) && unit != u'\t')
                return ERROR_INVALID_PARAMETER;
        std::string utf8;
        if (!ToUtf8(line.data(), line.size(), utf8))
            return ERROR_INVALID_PARAMETER;
        const size_t colon = utf8.find(':');
        if (colon == std::string::npos || colon == 0 ||
            !std::all_of(utf8.begin(), utf8.begin() + static_cast<long>(colon), IsTokenChar))
            return ERROR_INVALID_PARAMETER;
        const std::string name = utf8.substr(0, colon);
        // The engine frames the message itself.
        if (IEquals(name, "Host") || IEquals(name, "Transfer-Encoding"))
            return ERROR_INVALID_PARAMETER;
        added.push_back(name + ": " + Trim(utf8.substr(colon + 1)));
    }
    request.headers.insert(request.headers.end(), added.begin(), added.end());
    return 0;
}

bool MakeTarget(const char16_t* path, std::string& target)
{
    std::string utf8;
    if (!ToUtf8(path, std::string::npos, utf8))
        return false;
    utf8 = utf8.substr(0, utf8.find('#'));  // a fragment never goes on the wire
    if (utf8.empty() || utf8[0] != '/')
        utf8.insert(0, "/");
    static const char kHex[] = "0123456789ABCDEF";
    target.clear();
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
        if (byte >= 0x80 || strchr(" \"<>\\^`{|}", c) != nullptr) {
            target += '%';
            target += kHex[byte >> 4];
            target += kHex[byte & 15];
        } else {
            target += c;
        }
    }
    return true;
}

bool FillRequest(Request& request, LPCWSTR verb, LPCWSTR path, LPCWSTR version, LPCWSTR referrer,
                 const LPCWSTR* acceptTypes)
{
    std::string text;
    if (!ToUtf8(verb ? verb : u"GET", std::string::npos, request.method) ||
        (request.method != "GET" && request.method != "POST") ||
        !MakeTarget(path, request.target) || !ToUtf8(version, std::string::npos, text) ||
        (!text.empty() && !IEquals(text, "HTTP/1.1") && !IEquals(text, "HTTP/1.0")) ||
        !ToUtf8(referrer, std::string::npos, request.referrer) ||
        request.referrer.find_first_of("\r\n") != std::string::npos)
        return false;
    request.http10 = IEquals(text, "HTTP/1.0");
    request.accept.clear();
    for (const LPCWSTR* type = acceptTypes; type && *type; ++type) {
        if (!ToUtf8(*type, std::string::npos, text) || text.empty() ||
            std::any_of(text.begin(), text.end(), [](char c) { return c < 0x20 || c == 0x7F; }))
            return false;
        request.accept += (request.accept.empty() ? "" : ", ") + text;
    }
    return true;
}

DWORD Send(const Handle& handle, const void* data, DWORD length, const char16_t* extraHeaders,
           size_t extraLength, DWORD& receiveError)
{
    receiveError = 0;
    Request& request = *handle.request;
    const Connection& connection = *request.connection;
    const Session& session = *connection.session;
    request.reply.reset();
    request.readOffset = 0;
    if (!data && length != 0)
        return ERROR_INVALID_PARAMETER;

    std::vector<std::string> lines = request.headers;
    if (extraHeaders && extraLength != 0) {
        Request extra;
        if (DWORD error = AddHeaderLines(extra, extraHeaders, extraLength))
            return error;
        lines.insert(lines.end(), extra.headers.begin(), extra.headers.end());
    }
    ExchangeSpec spec;
    // A caller's Content-Length must be the body's; the engine writes the
    // header itself, so it is never sent twice.
    for (const std::string& line : lines) {
        const size_t colon = line.find(':');
        if (IEquals(line.substr(0, colon), "Content-Length")) {
            const std::string value = Trim(line.substr(colon + 1));
            if (value.empty() || value.size() > 10 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; }) ||
                std::stoull(value) != length || request.method != "POST")
                return ERROR_INVALID_PARAMETER;
            continue;
        }
        spec.headers.push_back(line);
    }
    const bool hasAccept =
        std::any_of(spec.headers.begin(), spec.headers.end(), [](const std::string& l) {
            return IEquals(l.substr(0, l.find(':')), "Accept");
        });
    if (!request.accept.empty() && !hasAccept)
        spec.headers.push_back("Accept: " + request.accept);
    if (!request.referrer.empty())
        spec.headers.push_back("Referer: " + request.referrer);

    spec.api = handle.api;
    spec.method = request.method;
    spec.secure = request.secure;
    spec.host = connection.host;
    spec.port = connection.port
                    ? connection.port
                    : (request.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    spec.target = request.target;
    spec.http10 = request.http10;
    spec.agent = session.agent;
    spec.proxy = ChooseProxy(session.proxy, request.secure);
    spec.body = static_cast<const unsigned char*>(data);
    spec.bodyLength = length;
    spec.connectMs = ResolveTimeout(request.timeouts.connect, connection.timeouts.connect,
                                    session.timeouts.connect, kDefaultConnectMs);
    spec.sendMs = ResolveTimeout(request.timeouts.send, connection.timeouts.send,
                                 session.timeouts.send, kDefaultSendReceiveMs);
    spec.receiveMs = ResolveTimeout(request.timeouts.receive, connection.timeouts.receive,
                                    session.timeouts.receive, kDefaultSendReceiveMs);
    if (handle.api == Api::WinHttp) {
        spec.server = request.server;
        spec.proxyCredentials = request.proxy;
    } else {
        // WinINet answers a challenge with whatever scheme the server
        // offers; the request's options override the connection's.
        auto pick = [](const std::optional<SecretText>& own,
                       const std::optional<SecretText>& above) {
            return own ? own->Text() : above ? above->Text() : std::string();
        };
        const std::string user = pick(request.options.user, connection.options.user);
        if (!user.empty()) {
            spec.server.curlAuth = static_cast<long>(CURLAUTH_ANY);
            spec.server.user = SecretText(user);
            spec.server.password =
                SecretText(pick(request.options.password, connection.options.password));
        }
        const std::string proxyUser = pick(request.options.proxyUser, connection.options.proxyUser);
        if (!proxyUser.empty()) {
            spec.proxyCredentials.curlAuth = static_cast<long>(CURLAUTH_ANY);
            spec.proxyCredentials.user = SecretText(proxyUser);
            spec.proxyCredentials.password =
                SecretText(pick(request.options.proxyPassword, connection.options.proxyPassword));
        }
    }
    spec.clientCertificate = request.clientCertificate;
    spec.clientCertificateSet = request.clientCertificateSet;
    {
        Global& g = G();
        std::lock_guard<std::mutex> lock(g.mutex);
        spec.maxBody = g.maxBody;
    }

    ExchangeOutcome outcome;
    control::ExchangeRecord record;
    RunExchange(spec, outcome, record);
    uint64_t number = 0;
    {
        Global& g = G();
        std::lock_guard<std::mutex> lock(g.mutex);
        number = ++g.lastRecord;
        g.records.emplace_back(number, std::move(record));
        while (g.records.size() > kMaxRecords)
            g.records.pop_front();
    }
    if (outcome.reply) {
        request.reply = std::move(outcome.reply);
        request.reply->record = number;
    }
    if (handle.api == Api::WinHttp) {
        receiveError = outcome.receiveError;
        return outcome.sendError;
    }
    return outcome.sendError ? outcome.sendError : outcome.receiveError;
}

DWORD QueryStatus(const Handle& handle, DWORD& status)
{
    const std::optional<Reply>& reply = handle.request->reply;
    if (!reply)
        return kErrIncorrectHandleState;
    status = static_cast<DWORD>(reply->status);
    return 0;
}

DWORD QueryHeader(const Handle& handle, const char* name, void* buffer, DWORD* bytes)
{
    const std::optional<Reply>& reply = handle.request->reply;
    if (!reply)
        return kErrIncorrectHandleState;
    if (!bytes)
        return ERROR_INVALID_PARAMETER;
    const std::string* value = FindReplyHeader(*reply, name);
    if (!value)
        return kErrHeaderNotFound;
    // Header bytes beyond ASCII are taken as ISO 8859-1 (RFC 9110 obs-text).
    std::u16string wide(value->begin(), value->end());
    for (size_t i = 0; i < value->size(); ++i)
        wide[i] = static_cast<unsigned char>((*value)[i]);
    const size_t needed = (wide.size() + 1) * sizeof(char16_t);
    if (!buffer || *bytes < needed) {
        *bytes = static_cast<DWORD>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    memcpy(buffer, wide.c_str(), needed);
    *bytes = static_cast<DWORD>(wide.size() * sizeof(char16_t));
    return 0;
}

DWORD QueryAuthSchemes(const Handle& handle, DWORD& supported, DWORD& first, DWORD& target)
{
    const std::optional<Reply>& reply = handle.request->reply;
    if (!reply)
        return kErrIncorrectHandleState;
    if (reply->status != 401 && reply->status != 407)
        return kErrHeaderNotFound;
    const char* name = reply->status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
    supported = 0;
    first = 0;
    // RFC 9110 section 11.6.1: challenges and their parameters are
    // comma-separated; a challenge begins with its scheme, a parameter has
    // "=" in its first word.
    for (const auto& [key, value] : reply->headers) {
        if (!IEquals(key, name))
            continue;
        size_t start = 0;
        while (start <= value.size()) {
            size_t end = value.find(',', start);
            if (end == std::string::npos)
                end = value.size();
            const std::string part = Trim(value.substr(start, end - start));
            start = end + 1;
            const std::string word = part.substr(0, part.find(' '));
            if (word.empty() || word.find('=') != std::string::npos)
                continue;
            const DWORD mask = SchemeMask(word);
            if (mask && !first)
                first = mask;
            supported |= mask;
        }
    }
    if (!supported)
        return kErrHeaderNotFound;
    target = reply->status == 401 ? 0 : 1;
    return 0;
}

namespace {

// The outcome of a body read after its send, into the send's record.
void FinishRecord(uint64_t number, DWORD error, int curlResult)
{
    Global& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    for (auto& [key, record] : g.records) {
        if (key == number) {
            record.curlResult = curlResult;
            if (record.error == 0)
                record.error = error;
            return;
        }
    }
}

// Once every byte held was read, the next ones from the wire (or the end
// of the body, and its error).
void Refill(Request& request)
{
    Reply& reply = *request.reply;
    if (request.readOffset < reply.body.size() || !reply.stream)
        return;
    request.readOffset = 0;
    int curlResult = 0;
    if (PullBody(reply, curlResult))
        FinishRecord(reply.record, reply.bodyError, curlResult);
}

}  // namespace

DWORD DataAvailable(const Handle& handle, DWORD& available)
{
    Request& request = *handle.request;
    if (!request.reply)
        return kErrIncorrectHandleState;
    Refill(request);
    if (request.reply->bodyError)
        return request.reply->bodyError;
    const size_t left = request.reply->body.size() - request.readOffset;
    available = static_cast<DWORD>(std::min<size_t>(left, kMaxReadPiece));
    return 0;
}

DWORD ReadBody(const Handle& handle, void* buffer, DWORD size, DWORD& read)
{
    Request& request = *handle.request;
    if (!request.reply)
        return kErrIncorrectHandleState;
    Refill(request);
    if (request.reply->bodyError)
        return request.reply->bodyError;
    if (!buffer && size != 0)
        return ERROR_INVALID_PARAMETER;
    const size_t left = request.reply->body.size() - request.readOffset;
    const size_t n = std::min<size_t>(left, size);
    if (n)
        memcpy(buffer, request.reply->body.data() + request.readOffset, n);
    request.readOffset += n;
    read = static_cast<DWORD>(n);
    return 0;
}

DWORD SetClientCertificate(Request& request, const void* context, DWORD size)
{
    PCCERT_CONTEXT own = nullptr;
    if (context) {
        if (size != sizeof(CERT_CONTEXT))
            return ERROR_INVALID_PARAMETER;
        own = CertDuplicateCertificateContext(static_cast<PCCERT_CONTEXT>(context));
        if (!own)
            return ERROR_INVALID_PARAMETER;
    }
    CertFreeCertificateContext(request.clientCertificate);
    request.clientCertificate = own;
    request.clientCertificateSet = true;
    return 0;
}

}  // namespace tarnwin::internet

namespace tarnwin::control {

using internet::G;

void SetWinHttpDefaultProxy(const char16_t* proxy)
{
    auto& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.winHttpProxy = proxy ? proxy : u"";
}

void SetWinInetPreconfigProxy(const char16_t* proxy)
{
    auto& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.winInetProxy = proxy ? proxy : u"";
}

void SetTimeoutCeiling(uint32_t milliseconds)
{
    auto& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.ceilingMs = milliseconds;
}

void SetMaxBodyBytes(size_t bytes)
{
    auto& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.maxBody = bytes ? bytes : internet::kDefaultMaxBody;
}

void SetInternetErrorDlgHandler(ErrorDialogHandler handler)
{
    auto& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.dialog = std::move(handler);
}

void FailNextCall(const char* function, uint32_t error)
{
    if (!function)
        return;
    auto& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.faults[function] = error;
}

std::vector<ExchangeRecord> Exchanges()
{
    auto& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    std::vector<ExchangeRecord> records;
    for (const auto& entry : g.records)
        records.push_back(entry.second);
    return records;
}

void ClearExchanges()
{
    auto& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.records.clear();
}

size_t LiveInternetHandles()
{
    auto& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.handles.size();
}

void ResetInternet()
{
    auto& g = G();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.winHttpProxy.clear();
    g.winInetProxy.clear();
    g.ceilingMs = 0;
    g.maxBody = internet::kDefaultMaxBody;
    g.dialog = nullptr;
    g.faults.clear();
    g.records.clear();
}

}  // namespace tarnwin::control
