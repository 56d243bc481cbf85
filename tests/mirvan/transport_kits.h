#pragma once
// The HTTP transports that run the common transport table
// (transport_table_test.cpp), each described by a kit:
//
//   struct SomeKit {
//       static constexpr const char* kName;      // names the typed instance
//       static constexpr Library kLibrary;       // picks the number column
//       static constexpr size_t kMaxReplyBytes;  // the library's reply bound
//       using Material = ...;                    // made once per test from the
//                                                // peers' PKI: trust, client key
//       // One exchange with a fresh client set up as `setup` says: a POST of
//       // `body` to `url`, and what came of it.
//       static Outcome Run(Material&, const Setup& setup, const std::string& url,
//                          const std::string& body);
//       // The cases where this transport answers otherwise than the table's
//       // common column, with its own numbers; nullopt elsewhere.
//       static std::optional<Expected> Departure(Case row);
//   };
//
// The kits are written once per transport over a library's types
// (MirvanTypes, DostelTypes, PellamTypes); a transport joins with its kit
// and one entry in the type list of transport_table_test.cpp.
#include <dostel/CurlHttpClient.h>
#include <dostel/HttpClient.h>
#include <dostel/OcspArray.h>
#include <dostel/OcspCertificate.h>
#include <dostel/OcspException.h>
#include <dostel/OcspKey.h>
#include <dostel/OcspVector.h>
#include <dostel/StlStringW.h>
#include <dostel/TarnHttpClient.h>
#include <dostel/WinHttpClient.h>
#include <dostel/WinINetHttpClient.h>
#include <mirvan/CurlHttpClient.h>
#include <mirvan/HttpClient.h>
#include <mirvan/StlStringW.h>
#include <mirvan/TarnHttpClient.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspException.h>
#include <mirvan/TspKey.h>
#include <mirvan/TspVector.h>
#include <mirvan/WinHttpClient.h>
#include <mirvan/WinINetHttpClient.h>
#include <pellam/CrlException.h>
#include <pellam/CrlKey.h>
#include <pellam/CurlHttpClient.h>
#include <pellam/HttpClient.h>
#include <pellam/TarnHttpClient.h>
#include <pellam/WinHttpClient.h>
#include <pellam/WinINetHttpClient.h>
#include <pellam/X509CrlCertificate.h>

#include <cstddef>
#include <optional>
#include <string>

#include <tarnwin/CertStoreControl.h>
#include <tarnwin/InternetControl.h>

#include "common/printers.h"
#include "common/tools.h"
#include "pki/TestPki.h"

namespace transport {

enum class Library
{
    kMirvan,
    kDostel,
    kPellam,
};

// One number per library, as the libraries' tables give them for the same
// case (0: success).
struct Codes
{
    int mirvan;
    int dostel;
    int pellam;

    int For(Library library) const
    {
        return library == Library::kMirvan ? mirvan : library == Library::kDostel ? dostel : pellam;
    }
};

// The rows of the common table, by name, so that a kit can depart from one.
enum class Case
{
    kDirect,
    kProxy,
    kProxyWithCredentials,
    kProxyTunnelWithCredentials,
    kHttps,
    kClientCertificateGiven,
    kClientCertificateMissing,
    kWrongHost,
    kServerCredentials,
    kUnauthorized,
    kUnavailable,
    kTimeout,
    kTrickle,
    kWrongContentType,
    kPastTheBound,
    kEndlessBody,
    kEndlessChunks,
};

struct Expected
{
    Codes code;
    unsigned long status;  // GetStatusCode afterwards
};

// What a row asks of the client before its one exchange.
struct Setup
{
    long timeoutSeconds = 20;        // every wait; rows that expect a time-out make it short
    bool trustRoot = true;           // the PKI's root among the trusted certificates
    bool clientCertificate = false;  // the PKI's "client" certificate with its key
    std::string proxy;               // "http://127.0.0.1:<port>", or "" for none
    std::string proxyUser;
    std::string proxyPassword;
    std::string user;  // server credentials (Basic)
    std::string password;
    std::string queryType = "application/timestamp-query";
    std::string replyType = "application/timestamp-reply";
};

struct Outcome
{
    int code = 0;  // the exception's number, 0 when Post returned
    unsigned long status = 0;
    std::string body;
    std::string detail;
};

// One library's types, as the kits below use them.
struct MirvanTypes
{
    static constexpr Library kLibrary = Library::kMirvan;
    // The reply body the library takes, as its transports' headers state it.
    static constexpr size_t kMaxReplyBytes = size_t{1} << 20;
    static constexpr const char* kCurlName = "MirvanCurlHttpClient";
    static constexpr const char* kTarnName = "MirvanTarnHttpClient";
    static constexpr const char* kWinHttpName = "MirvanWinHttpClient";
    static constexpr const char* kWinINetName = "MirvanWinINetHttpClient";
    using Certificate = MirvanLib::TspCertificate;
    using Roots = MirvanLib::TspVector<Certificate>;
    using KeyRSA = MirvanLib::TspKeyRSA;
    using WideString = MirvanLib::StlStringW;
    using Bytes = MirvanLib::TspArray<unsigned char>;
    using Exception = MirvanLib::TspException;
    using HttpClient = MirvanLib::HttpClient;
    using CurlHttpClient = MirvanLib::CurlHttpClient;
    using CurlSeconds = unsigned long;
    using TarnHttpClient = MirvanLib::TarnHttpClient;
    using WinHttpClient = MirvanLib::WinHttpClient;
    using WinINetHttpClient = MirvanLib::WinINetHttpClient;
};

struct DostelTypes
{
    static constexpr Library kLibrary = Library::kDostel;
    // The reply body the library takes, as its transports' headers state it.
    static constexpr size_t kMaxReplyBytes = size_t{1} << 20;
    static constexpr const char* kCurlName = "DostelCurlHttpClient";
    static constexpr const char* kTarnName = "DostelTarnHttpClient";
    static constexpr const char* kWinHttpName = "DostelWinHttpClient";
    static constexpr const char* kWinINetName = "DostelWinINetHttpClient";
    using Certificate = DostelLib::OcspCertificate;
    using Roots = DostelLib::OcspVector<Certificate>;
    using KeyRSA = DostelLib::OcspKeyRSA;
    using WideString = DostelLib::StlStringW;
    using Bytes = DostelLib::OcspArray<unsigned char>;
    using Exception = DostelLib::OcspException;
    using HttpClient = DostelLib::HttpClient;
    using CurlHttpClient = DostelLib::CurlHttpClient;
    using CurlSeconds = long;
    using TarnHttpClient = DostelLib::TarnHttpClient;
    using WinHttpClient = DostelLib::WinHttpClient;
    using WinINetHttpClient = DostelLib::WinINetHttpClient;
};

struct PellamTypes
{
    static constexpr Library kLibrary = Library::kPellam;
    // The reply body the library takes, as its transports' headers state it.
    static constexpr size_t kMaxReplyBytes = size_t{64} << 20;
    static constexpr const char* kCurlName = "PellamCurlHttpClient";
    static constexpr const char* kTarnName = "PellamTarnHttpClient";
    static constexpr const char* kWinHttpName = "PellamWinHttpClient";
    static constexpr const char* kWinINetName = "PellamWinINetHttpClient";
    using Certificate = PellamLib::X509CrlCertificate;
    using Roots = tarnstd::TarnVector<Certificate>;
    using KeyRSA = PellamLib::CrlKeyRSA;
    using WideString = tarnstd::TarnStringW;
    using Bytes = tarnstd::TarnArray<unsigned char>;
    using Exception = PellamLib::CrlException;
    using HttpClient = PellamLib::HttpClient;
    using CurlHttpClient = PellamLib::CurlHttpClient;
    using CurlSeconds = long;
    using TarnHttpClient = PellamLib::TarnHttpClient;
    using WinHttpClient = PellamLib::WinHttpClient;
    using WinINetHttpClient = PellamLib::WinINetHttpClient;
};

// A library's certificates for a row: the PKI's root as the one trusted CA,
// and the client certificate with its RSA key.
template <class Types>
struct Material
{
    typename Types::Roots roots;
    typename Types::KeyRSA key;
    typename Types::Certificate client;

    explicit Material(const tarntest::TestPki& pki)
        : client(tarntest::ReadFile(pki.Path("client.cert.pem")).c_str())
    {
        roots.Add(
            typename Types::Certificate(tarntest::ReadFile(pki.Path("root.cert.pem")).c_str()));
        key.ImportPEM(tarntest::ReadFile(pki.Path("client.key.pem")).c_str(), nullptr);
        client.SetPrivateKey(&key);
    }
};

// The exception's text: libmirvan and libdostel give a pointer (null for
// none), libpellam a string.
inline std::string MessageText(const char16_t* message)
{
    return message ? tarntest::ToUtf8(message) : "(null)";
}
template <class WideString>
std::string MessageText(const WideString& message)
{
    return tarntest::ToUtf8(message.c_str());
}

// The settings every transport of a library shares, then the Post.
template <class Types>
Outcome Post(typename Types::HttpClient& client, Material<Types>& material, const Setup& setup,
             const std::string& url, const std::string& body)
{
    const auto wide = [](const std::string& utf8) {
        return typename Types::WideString(tarntest::ToUtf16(utf8).c_str());
    };
    client.SetContentTypeQuery(wide(setup.queryType));
    client.SetContentTypeReply(wide(setup.replyType));
    client.SetAuthUserName(wide(setup.user));
    client.SetAuthPassword(wide(setup.password));
    client.SetUseProxy(setup.proxy.empty() ? 0 : 1);
    client.SetProxyAddress(wide(setup.proxy));
    client.SetProxyUserName(wide(setup.proxyUser));
    client.SetProxyPassword(wide(setup.proxyPassword));
    client.SetAuthCertificate(setup.clientCertificate ? &material.client : nullptr);
    Outcome outcome;
    try {
        const typename Types::Bytes reply = client.Post(
            wide(url), typename Types::Bytes(reinterpret_cast<const unsigned char*>(body.data()),
                                             body.size()));
        outcome.body.assign(reinterpret_cast<const char*>(reply.GetData()), reply.GetSize());
    } catch (const typename Types::Exception& e) {
        outcome.code = e.GetErrorNumber();
        outcome.detail = MessageText(e.GetErrorMessage());
    }
    outcome.status = client.GetStatusCode();
    return outcome;
}

inline bool IsProxyCase(Case row)
{
    return row == Case::kProxy || row == Case::kProxyWithCredentials ||
           row == Case::kProxyTunnelWithCredentials;
}

template <class Types>
struct CurlKit
{
    static constexpr const char* kName = Types::kCurlName;
    static constexpr Library kLibrary = Types::kLibrary;
    static constexpr size_t kMaxReplyBytes = Types::kMaxReplyBytes;
    using Material = transport::Material<Types>;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        typename Types::CurlHttpClient client;
        client.SetCACertificates(setup.trustRoot ? &material.roots : nullptr);
        const auto seconds = static_cast<typename Types::CurlSeconds>(setup.timeoutSeconds);
        client.SetTimeout(seconds);
        client.SetConnectTimeout(seconds);
        return Post<Types>(client, material, setup, url, body);
    }
    // The libcurl transports refuse every proxy, before any traffic.
    static std::optional<Expected> Departure(Case row)
    {
        if (IsProxyCase(row))
            return Expected{{112, 139, 150}, 0};
        return std::nullopt;
    }
};

template <class Types>
struct TarnKit
{
    static constexpr const char* kName = Types::kTarnName;
    static constexpr Library kLibrary = Types::kLibrary;
    static constexpr size_t kMaxReplyBytes = Types::kMaxReplyBytes;
    using Material = transport::Material<Types>;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        typename Types::TarnHttpClient client;
        client.SetCACertificates(setup.trustRoot ? &material.roots : nullptr);
        client.SetTimeout(setup.timeoutSeconds);
        return Post<Types>(client, material, setup, url, body);
    }
    static std::optional<Expected> Departure(Case) { return std::nullopt; }
};

// The Windows transports take their trust and client certificate from the
// stand-in's "Root" and "MY" stores, and their time-outs from its ceiling
// (the classes wait 180 s and have no setter): one row's state, cleared
// again when the row is done. Any library's Material will do.
class WinStandIn
{
public:
    template <class Material>
    WinStandIn(Material& material, const Setup& setup)
    {
        Clear();
        if (setup.trustRoot)
            Add(u"Root", material.roots.GetAt(0), nullptr);
        if (setup.clientCertificate)
            Add(u"MY", material.client, material.key.GetKeyEVP());
        tarnwin::control::SetTimeoutCeiling(static_cast<uint32_t>(setup.timeoutSeconds * 1000));
    }
    ~WinStandIn() { Clear(); }
    WinStandIn(const WinStandIn&) = delete;
    WinStandIn& operator=(const WinStandIn&) = delete;

private:
    static void Clear()
    {
        tarnwin::control::ResetCertStores();
        tarnwin::control::ResetInternet();
    }
    template <class Certificate>
    static void Add(const char16_t* store, const Certificate& certificate, EVP_PKEY* key)
    {
        const auto der = certificate.Export();
        tarnwin::control::AddCertificateToStore(tarnwin::control::kCurrentUser, store,
                                                der.GetData(), der.GetSize(), key, nullptr);
    }
};

// Where both Windows transports answer otherwise than the common column:
// a client certificate that is asked for and not set is 106 before any
// reply; a failing status (503) and a time-out are 105, their status kept.
// A body that fails (too slow, too large) fails once its status is known.
inline std::optional<Expected> WinDeparture(Case row)
{
    switch (row) {
    case Case::kClientCertificateMissing:
        return Expected{{106, 106, 106}, 0};
    case Case::kUnavailable:
        return Expected{{105, 105, 105}, 503};
    case Case::kTimeout:
        return Expected{{105, 105, 105}, 0};
    case Case::kTrickle:
        return Expected{{105, 105, 105}, 200};
    case Case::kPastTheBound:
    case Case::kEndlessBody:
    case Case::kEndlessChunks:
        return Expected{{105, 105, 105}, 200};
    default:
        return std::nullopt;
    }
}

template <class Types>
struct WinHttpKit
{
    static constexpr const char* kName = Types::kWinHttpName;
    static constexpr Library kLibrary = Types::kLibrary;
    static constexpr size_t kMaxReplyBytes = Types::kMaxReplyBytes;
    using Material = transport::Material<Types>;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        WinStandIn standIn(material, setup);
        typename Types::WinHttpClient client;
        return Post<Types>(client, material, setup, url, body);
    }
    // Refused credentials are answered three times (125/121/121, as the
    // common column has it).
    static std::optional<Expected> Departure(Case row) { return WinDeparture(row); }
};

template <class Types>
struct WinINetKit
{
    static constexpr const char* kName = Types::kWinINetName;
    static constexpr Library kLibrary = Types::kLibrary;
    static constexpr size_t kMaxReplyBytes = Types::kMaxReplyBytes;
    using Material = transport::Material<Types>;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        WinStandIn standIn(material, setup);
        typename Types::WinINetHttpClient client;
        return Post<Types>(client, material, setup, url, body);
    }
    // Refused credentials open WinINet's dialog, which nobody answers on a
    // machine without desktop: a cancel (137/133/133).
    static std::optional<Expected> Departure(Case row)
    {
        if (row == Case::kUnauthorized)
            return Expected{{137, 133, 133}, 401};
        return WinDeparture(row);
    }
};

using MirvanCurl = CurlKit<MirvanTypes>;
using MirvanTarn = TarnKit<MirvanTypes>;
using MirvanWinHttp = WinHttpKit<MirvanTypes>;
using MirvanWinINet = WinINetKit<MirvanTypes>;
using DostelCurl = CurlKit<DostelTypes>;
using DostelTarn = TarnKit<DostelTypes>;
using DostelWinHttp = WinHttpKit<DostelTypes>;
using DostelWinINet = WinINetKit<DostelTypes>;
using PellamCurl = CurlKit<PellamTypes>;
using PellamTarn = TarnKit<PellamTypes>;
using PellamWinHttp = WinHttpKit<PellamTypes>;
using PellamWinINet = WinINetKit<PellamTypes>;

}  // namespace transport
