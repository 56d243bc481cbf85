/*
 * Finds where a certificate's CRLs are published, downloads one over HTTP or HTTPS and hands it
 * out as a CRL context. CryptGetObjectUrl turns the distribution-point extension into a
 * caller-supplied block of UTF-16 URLs. CryptRetrieveObjectByUrlW takes one such URL, fetches the
 * body, extracts the CRL's DER and registers a context that owns it. That context lives in a
 * mutex-guarded table until CertFreeCRLContext removes it. The two CryptoAPI retrieval calls first
 * consult the injected-fault counter, so tests can make a chosen call fail.
 */
#include "platform/cryptnet/cryptnet.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/certstore/certstore_internal.h"
#include "platform/cryptnet/CryptNetControl.h"
#include "platform/internet/engine.h"
#include "platform/internet/internet_core.h"
#include "platform/kernel/call_faults.h"
#include "platform/kernel/kernel.h"

namespace tarnwin {

namespace {

// CryptoAPI's own wait for one URL when the caller gives none.
constexpr DWORD kDefaultTimeoutMs = 15000;

// Keeps a context and its bytes together. `context.pbCrlEncoded` points into `der`, so the vector
// must not change once the context is filled.
struct CrlObject
{
    CRL_CONTEXT context{};  // first: a PCCRL_CONTEXT points at it
    std::vector<BYTE> der;  // behind pbCrlEncoded
};

struct State
{
    std::mutex mutex;
    // Keyed by the address of the context inside the owned object, so erasing an entry frees both
    // the context and its DER.
    std::unordered_map<const CRL_CONTEXT*, std::unique_ptr<CrlObject>> contexts;
};

// Process-wide and never destroyed: contexts a host still holds at exit
// must not be freed under it.
State& S()
{
    static State* state = new State;
    return *state;
}

template <class T>
T Fail(DWORD error, T result)
{
    SetLastError(error);
    return result;
}

struct X509Free
{
    void operator()(X509* p) const noexcept { X509_free(p); }
};
struct DistPointsFree
{
    void operator()(CRL_DIST_POINTS* p) const noexcept { CRL_DIST_POINTS_free(p); }
};
struct X509CrlFree
{
    void operator()(X509_CRL* p) const noexcept { X509_CRL_free(p); }
};
struct Pkcs7Free
{
    void operator()(PKCS7* p) const noexcept { PKCS7_free(p); }
};

// The UTF-16 of an IA5String URI (ASCII; other bytes are kept as units).
std::u16string Units(const ASN1_IA5STRING* uri)
{
    const unsigned char* data = ASN1_STRING_get0_data(uri);
    const int length = ASN1_STRING_length(uri);
    std::u16string out;
    for (int i = 0; data && i < length; ++i)
        out.push_back(static_cast<char16_t>(data[i]));
    return out;
}

// Every fullName URI of every distribution point, in order; false when the
// certificate has no such extension (or it cannot be read).
bool DistributionPointUrls(PCCERT_CONTEXT context, std::vector<std::u16string>& urls)
{
    // A copy of the pointer, because d2i_X509 advances the one it is given.
    const unsigned char* p = context->pbCertEncoded;
    std::unique_ptr<X509, X509Free> certificate(
        d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded)));
    if (!certificate) {
        ERR_clear_error();
        return false;
    }
    std::unique_ptr<CRL_DIST_POINTS, DistPointsFree> points(static_cast<CRL_DIST_POINTS*>(
        X509_get_ext_d2i(certificate.get(), NID_crl_distribution_points, nullptr, nullptr)));
    // A missing or malformed extension must not leave entries in the thread's OpenSSL error queue,
    // where a later check could take them for its own.
    ERR_clear_error();
    if (!points)
        return false;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        // The distribution point name is optional, and only type 0 is a fullName; a name relative
        // to the CRL issuer holds no URI.
        if (!point || !point->distpoint || point->distpoint->type != 0)
            continue;
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name && name->type == GEN_URI && name->d.uniformResourceIdentifier)
                urls.push_back(Units(name->d.uniformResourceIdentifier));
        }
    }
    return true;
}

// The proxy the preconfigured setting names for the scheme, if any.
std::optional<internet::ProxyEntry> PreconfiguredProxy(bool secure)
{
    std::vector<internet::ProxyEntry> list;
    const std::u16string setting = internet::SystemProxy(internet::Api::WinInet);
    if (!internet::ParseProxyList(setting.c_str(), list))
        return std::nullopt;
    const char* scheme = secure ? "https" : "http";
    // Two passes make an entry for the exact scheme win over a general one, whatever their order
    // in the list. With only an https entry, an http URL gets no proxy.
    for (const internet::ProxyEntry& entry : list)
        if (entry.scheme == scheme)
            return entry;
    for (const internet::ProxyEntry& entry : list)
        if (entry.scheme.empty())
            return entry;
    return std::nullopt;
}

// The DER of the CRL a body holds: one DER CRL, or the first CRL of a DER
// PKCS#7 SignedData. Empty for anything else.
std::vector<BYTE> CrlOfBody(const std::vector<unsigned char>& body)
{
    // OpenSSL takes the length as a long, which is 32 bits on Windows, so larger bodies are
    // refused before the cast.
    if (body.empty() || body.size() > 0x7FFFFFFF)
        return {};
    const long length = static_cast<long>(body.size());
    const unsigned char* p = body.data();
    std::unique_ptr<X509_CRL, X509CrlFree> crl(d2i_X509_CRL(nullptr, &p, length));
    // The parse must end exactly at the body's end; a CRL with trailing bytes is not accepted.
    if (crl && p == body.data() + body.size()) {
        ERR_clear_error();
        return body;
    }
    // The first attempt may have advanced the pointer, so the second starts again from the
    // beginning.
    p = body.data();
    std::unique_ptr<PKCS7, Pkcs7Free> pkcs7(d2i_PKCS7(nullptr, &p, length));
    ERR_clear_error();
    // The signed-type test must precede `d.sign`, because `d` is a union. The count is below 1 for
    // a missing CRL list as well as for an empty one.
    if (!pkcs7 || p != body.data() + body.size() || !PKCS7_type_is_signed(pkcs7.get()) ||
        !pkcs7->d.sign || sk_X509_CRL_num(pkcs7->d.sign->crl) < 1)
        return {};
    // A null `out` makes OpenSSL allocate the buffer, hence the OPENSSL_free after the copy.
    unsigned char* out = nullptr;
    const int size = i2d_X509_CRL(sk_X509_CRL_value(pkcs7->d.sign->crl, 0), &out);
    if (size <= 0) {
        ERR_clear_error();
        return {};
    }
    std::vector<BYTE> der(out, out + size);
    OPENSSL_free(out);
    return der;
}

// One GET over the WinINet engine; 0 with the body, or the error.
DWORD Fetch(const char16_t* url, DWORD timeoutMs, std::vector<unsigned char>& body)
{
    size_t units = 0;
    while (url[units])
        ++units;
    internet::CrackedUrl cracked;
    // Only http and https: ldap, file and every other scheme fail here,
    // before any access.
    if (const DWORD error = internet::CrackUrl(url, units, cracked))
        return error;
    // A URL with a user name or password is refused before any exchange is run.
    if (cracked.userLength || cracked.passwordLength)
        return ERROR_INVALID_PARAMETER;
    std::string host;
    for (size_t i = 0; i < cracked.hostLength; ++i) {
        const char16_t unit = url[cracked.hostAt + i];
        // Makes the narrowing below lossless: a unit such as 0x00E9 fails here instead of becoming
        // a different host byte.
        if (unit > 0x7E)
            return ERROR_INVALID_PARAMETER;
        host.push_back(static_cast<char>(unit));
    }
    // One run from the start of the path covers both the path and the extra part after it.
    const std::u16string path(url + cracked.pathAt, cracked.pathLength + cracked.extraLength);
    std::string target;
    if (!internet::MakeTarget(path.c_str(), target))
        return ERROR_INVALID_PARAMETER;

    internet::ExchangeSpec spec;
    spec.api = internet::Api::WinInet;
    spec.method = "GET";
    spec.secure = cracked.https;
    spec.host = host;
    spec.port = cracked.port;
    spec.target = target;
    spec.agent = "Microsoft-CryptoAPI/10.0";
    spec.proxy = PreconfiguredProxy(cracked.https);
    // A timeout of 0 means the default 15000 ms. The resulting wait applies to connecting, sending
    // and receiving separately, so the whole fetch can take longer, and it is raised to 1 if it
    // comes out as 0.
    const DWORD wait = internet::CeilTimeout(timeoutMs ? timeoutMs : kDefaultTimeoutMs);
    spec.connectMs = spec.sendMs = spec.receiveMs = wait ? wait : 1;
    spec.maxBody = internet::MaxBodyBytes();

    internet::ExchangeOutcome outcome;
    control::ExchangeRecord record;
    internet::RunExchange(spec, outcome, record);
    if (outcome.sendError)
        return outcome.sendError;
    if (outcome.receiveError)
        return outcome.receiveError;
    if (!outcome.reply)
        return ERROR_FILE_NOT_FOUND;
    internet::Reply& reply = *outcome.reply;
    body = std::move(reply.body);
    // While the reply still has a stream, each pull's bytes are appended, including those that
    // arrive with the last one.
    while (reply.stream) {
        int curlResult = 0;
        const bool ended = internet::PullBody(reply, curlResult);
        body.insert(body.end(), reply.body.begin(), reply.body.end());
        if (ended)
            break;
    }
    // Tested before the status, so a broken transfer reports its own error even when the status is
    // not 200.
    if (reply.bodyError)
        return reply.bodyError;
    if (reply.status != 200)
        return ERROR_FILE_NOT_FOUND;
    return 0;
}

}  // namespace

BOOL CryptGetObjectUrl(LPCSTR urlOid, LPVOID parameter, DWORD flags, CRYPT_URL_ARRAY* urlArray,
                       DWORD* urlArraySize, LPVOID, DWORD* urlInfoSize, LPVOID)
{
    // Runs before the argument checks, so calls with bad arguments count towards the n-th call
    // too.
    if (const DWORD error = faults::CountCall("CryptGetObjectUrl"))
        return Fail<BOOL>(error, 0);
    const auto context = static_cast<PCCERT_CONTEXT>(parameter);
    // `urlOid` is compared as a pointer value, not as text, so an equal string at another address
    // does not match.
    if (urlOid != URL_OID_CERTIFICATE_CRL_DIST_POINT || !urlArraySize ||
        !certstore::IsLiveContext(context))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    if (urlInfoSize)
        *urlInfoSize = 0;
    std::vector<std::u16string> urls;
    if ((flags & CRYPT_GET_URL_FROM_EXTENSION) == 0 || !DistributionPointUrls(context, urls))
        return Fail<BOOL>(CRYPT_E_NOT_FOUND, 0);

    // With 8-byte pointers and a 16-byte array header, one URL of 20 units needs 16 + 8 + 21 * 2 =
    // 66 bytes.
    size_t size = sizeof(CRYPT_URL_ARRAY) + urls.size() * sizeof(LPWSTR);
    for (const std::u16string& url : urls)
        size += (url.size() + 1) * sizeof(char16_t);
    if (size > 0xFFFFFFFF)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    // Saves the caller's capacity before the needed size overwrites it. A null array then succeeds
    // as a size query, while a short one fails with that size already set.
    const DWORD given = *urlArraySize;
    *urlArraySize = static_cast<DWORD>(size);
    if (!urlArray)
        return 1;
    if (given < size)
        return Fail<BOOL>(ERROR_MORE_DATA, 0);
    // One block: the array, its pointers, then the strings they point at.
    auto* base = reinterpret_cast<BYTE*>(urlArray);
    auto* pointers = reinterpret_cast<LPWSTR*>(base + sizeof(CRYPT_URL_ARRAY));
    // The strings follow the pointers, so the pointers keep their stricter alignment whatever the
    // string lengths are.
    auto* text = reinterpret_cast<char16_t*>(pointers + urls.size());
    urlArray->cUrl = static_cast<DWORD>(urls.size());
    // An extension without URIs still succeeds, with a count of 0 and a null pointer list.
    urlArray->rgwszUrl = urls.empty() ? nullptr : pointers;
    for (size_t i = 0; i < urls.size(); ++i) {
        pointers[i] = text;
        memcpy(text, urls[i].c_str(), (urls[i].size() + 1) * sizeof(char16_t));
        text += urls[i].size() + 1;
    }
    return 1;
}

BOOL CryptRetrieveObjectByUrlW(LPCWSTR url, LPCSTR objectOid, DWORD, DWORD timeoutMs,
                               LPVOID* object, LPVOID, LPVOID, LPVOID, LPVOID)
{
    if (const DWORD error = faults::CountCall("CryptRetrieveObjectByUrlW"))
        return Fail<BOOL>(error, 0);
    // Like the URL kind above, `objectOid` is matched by pointer value. Once the arguments pass,
    // `*object` is cleared, so a failed download leaves it null.
    if (!url || !object || objectOid != CONTEXT_OID_CRL)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    *object = nullptr;
    std::vector<unsigned char> body;
    if (const DWORD error = Fetch(url, timeoutMs, body))
        return Fail<BOOL>(error, 0);
    std::vector<BYTE> der = CrlOfBody(body);
    if (der.empty())
        return Fail<BOOL>(CRYPT_E_NO_MATCH, 0);

    auto crl = std::make_unique<CrlObject>();
    crl->der = std::move(der);
    crl->context.dwCertEncodingType = X509_ASN_ENCODING;
    crl->context.pbCrlEncoded = crl->der.data();
    crl->context.cbCrlEncoded = static_cast<DWORD>(crl->der.size());
    crl->context.pCrlInfo = nullptr;
    crl->context.hCertStore = nullptr;
    // Taken before the owner moves into the table; moving the unique_ptr does not move the object,
    // so the address stays valid.
    const CRL_CONTEXT* context = &crl->context;
    State& s = S();
    // Locked only after the download and parsing, so a slow server does not hold up other threads
    // that free or count contexts.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.contexts.emplace(context, std::move(crl));
    *object = const_cast<CRL_CONTEXT*>(context);
    return 1;
}

// Ends a context's life at the first call, as there is no reference count. Null succeeds, and an
// address not in the table fails with ERROR_INVALID_PARAMETER without being dereferenced.
BOOL CertFreeCRLContext(PCCRL_CONTEXT context)
{
    if (!context)
        return 1;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.contexts.erase(context) == 0)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    return 1;
}

namespace control {

size_t LiveCrlContexts()
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.contexts.size();
}

}  // namespace control

}  // namespace tarnwin
