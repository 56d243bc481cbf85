#pragma once
// The HTTP transports that run the common transport table
// (transport_table_test.cpp), each described by a kit:
//
//   struct SomeKit {
//       static constexpr const char* kName;      // names the typed instance
//       static constexpr Library kLibrary;       // picks the number column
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
// A transport joins with its kit and one entry in the type list of
// transport_table_test.cpp. Kits of dostel and pellam set kLibrary and
// their own Material and Run over their own types.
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

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <tarnwin/CertStoreControl.h>
#include <tarnwin/InternetControl.h>

#include "common/printers.h"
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
    kWrongContentType,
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

inline std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// libmirvan's certificates for a row: the PKI's root as the one trusted CA,
// and the client certificate with its RSA key.
struct MirvanMaterial
{
    MirvanLib::TspVector<MirvanLib::TspCertificate> roots;
    MirvanLib::TspKeyRSA key;
    MirvanLib::TspCertificate client;

    explicit MirvanMaterial(const tarntest::TestPki& pki)
        : client(FileText(pki.Path("client.cert.pem")).c_str())
    {
        roots.Add(MirvanLib::TspCertificate(FileText(pki.Path("root.cert.pem")).c_str()));
        key.ImportPEM(FileText(pki.Path("client.key.pem")).c_str(), nullptr);
        client.SetPrivateKey(&key);
    }
};

inline MirvanLib::StlStringW Wide(const std::string& utf8)
{
    return MirvanLib::StlStringW(tarntest::ToUtf16(utf8).c_str());
}

// The settings every transport of libmirvan's family shares, then the Post.
inline Outcome MirvanPost(MirvanLib::HttpClient& client, MirvanMaterial& material,
                          const Setup& setup, const std::string& url, const std::string& body)
{
    client.SetContentTypeQuery(Wide(setup.queryType));
    client.SetContentTypeReply(Wide(setup.replyType));
    client.SetAuthUserName(Wide(setup.user));
    client.SetAuthPassword(Wide(setup.password));
    client.SetUseProxy(setup.proxy.empty() ? 0 : 1);
    client.SetProxyAddress(Wide(setup.proxy));
    client.SetProxyUserName(Wide(setup.proxyUser));
    client.SetProxyPassword(Wide(setup.proxyPassword));
    client.SetAuthCertificate(setup.clientCertificate ? &material.client : nullptr);
    Outcome outcome;
    try {
        const MirvanLib::TspArray<unsigned char> reply = client.Post(
            Wide(url), MirvanLib::TspArray<unsigned char>(
                           reinterpret_cast<const unsigned char*>(body.data()), body.size()));
        outcome.body.assign(reinterpret_cast<const char*>(reply.GetData()), reply.GetSize());
    } catch (const MirvanLib::TspException& e) {
        outcome.code = e.GetErrorNumber();
        outcome.detail = e.GetErrorMessage() ? tarntest::ToUtf8(e.GetErrorMessage()) : "(null)";
    }
    outcome.status = client.GetStatusCode();
    return outcome;
}

inline bool IsProxyCase(Case row)
{
    return row == Case::kProxy || row == Case::kProxyWithCredentials ||
           row == Case::kProxyTunnelWithCredentials;
}

struct MirvanCurl
{
    static constexpr const char* kName = "MirvanCurlHttpClient";
    static constexpr Library kLibrary = Library::kMirvan;
    using Material = MirvanMaterial;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        MirvanLib::CurlHttpClient client;
        client.SetCACertificates(setup.trustRoot ? &material.roots : nullptr);
        client.SetTimeout(static_cast<unsigned long>(setup.timeoutSeconds));
        client.SetConnectTimeout(static_cast<unsigned long>(setup.timeoutSeconds));
        return MirvanPost(client, material, setup, url, body);
    }
    // The libcurl transports refuse every proxy, before any traffic.
    static std::optional<Expected> Departure(Case row)
    {
        if (IsProxyCase(row))
            return Expected{{112, 139, 150}, 0};
        return std::nullopt;
    }
};

struct MirvanTarn
{
    static constexpr const char* kName = "MirvanTarnHttpClient";
    static constexpr Library kLibrary = Library::kMirvan;
    using Material = MirvanMaterial;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        MirvanLib::TarnHttpClient client;
        client.SetCACertificates(setup.trustRoot ? &material.roots : nullptr);
        client.SetTimeout(setup.timeoutSeconds);
        return MirvanPost(client, material, setup, url, body);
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
inline std::optional<Expected> WinDeparture(Case row)
{
    switch (row) {
    case Case::kClientCertificateMissing:
        return Expected{{106, 106, 106}, 0};
    case Case::kUnavailable:
        return Expected{{105, 105, 105}, 503};
    case Case::kTimeout:
        return Expected{{105, 105, 105}, 0};
    default:
        return std::nullopt;
    }
}

struct MirvanWinHttp
{
    static constexpr const char* kName = "MirvanWinHttpClient";
    static constexpr Library kLibrary = Library::kMirvan;
    using Material = MirvanMaterial;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        WinStandIn standIn(material, setup);
        MirvanLib::WinHttpClient client;
        return MirvanPost(client, material, setup, url, body);
    }
    // Refused credentials are answered three times (125/121/121, as the
    // common column has it).
    static std::optional<Expected> Departure(Case row) { return WinDeparture(row); }
};

struct MirvanWinINet
{
    static constexpr const char* kName = "MirvanWinINetHttpClient";
    static constexpr Library kLibrary = Library::kMirvan;
    using Material = MirvanMaterial;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        WinStandIn standIn(material, setup);
        MirvanLib::WinINetHttpClient client;
        return MirvanPost(client, material, setup, url, body);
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

// libdostel's certificates for a row, as MirvanMaterial.
struct DostelMaterial
{
    DostelLib::OcspVector<DostelLib::OcspCertificate> roots;
    DostelLib::OcspKeyRSA key;
    DostelLib::OcspCertificate client;

    explicit DostelMaterial(const tarntest::TestPki& pki)
        : client(FileText(pki.Path("client.cert.pem")).c_str())
    {
        roots.Add(DostelLib::OcspCertificate(FileText(pki.Path("root.cert.pem")).c_str()));
        key.ImportPEM(FileText(pki.Path("client.key.pem")).c_str(), nullptr);
        client.SetPrivateKey(&key);
    }
};

// The settings every transport of libdostel's family shares, then the Post.
inline Outcome DostelPost(DostelLib::HttpClient& client, DostelMaterial& material,
                          const Setup& setup, const std::string& url, const std::string& body)
{
    const auto wide = [](const std::string& utf8) {
        return DostelLib::StlStringW(tarntest::ToUtf16(utf8).c_str());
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
        const DostelLib::OcspArray<unsigned char> reply = client.Post(
            wide(url), DostelLib::OcspArray<unsigned char>(
                           reinterpret_cast<const unsigned char*>(body.data()), body.size()));
        outcome.body.assign(reinterpret_cast<const char*>(reply.GetData()), reply.GetSize());
    } catch (const DostelLib::OcspException& e) {
        outcome.code = e.GetErrorNumber();
        outcome.detail = e.GetErrorMessage() ? tarntest::ToUtf8(e.GetErrorMessage()) : "(null)";
    }
    outcome.status = client.GetStatusCode();
    return outcome;
}

struct DostelCurl
{
    static constexpr const char* kName = "DostelCurlHttpClient";
    static constexpr Library kLibrary = Library::kDostel;
    using Material = DostelMaterial;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        DostelLib::CurlHttpClient client;
        client.SetCACertificates(setup.trustRoot ? &material.roots : nullptr);
        client.SetTimeout(setup.timeoutSeconds);
        client.SetConnectTimeout(setup.timeoutSeconds);
        return DostelPost(client, material, setup, url, body);
    }
    static std::optional<Expected> Departure(Case row) { return MirvanCurl::Departure(row); }
};

struct DostelTarn
{
    static constexpr const char* kName = "DostelTarnHttpClient";
    static constexpr Library kLibrary = Library::kDostel;
    using Material = DostelMaterial;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        DostelLib::TarnHttpClient client;
        client.SetCACertificates(setup.trustRoot ? &material.roots : nullptr);
        client.SetTimeout(setup.timeoutSeconds);
        return DostelPost(client, material, setup, url, body);
    }
    static std::optional<Expected> Departure(Case) { return std::nullopt; }
};

struct DostelWinHttp
{
    static constexpr const char* kName = "DostelWinHttpClient";
    static constexpr Library kLibrary = Library::kDostel;
    using Material = DostelMaterial;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        WinStandIn standIn(material, setup);
        DostelLib::WinHttpClient client;
        return DostelPost(client, material, setup, url, body);
    }
    static std::optional<Expected> Departure(Case row) { return MirvanWinHttp::Departure(row); }
};

struct DostelWinINet
{
    static constexpr const char* kName = "DostelWinINetHttpClient";
    static constexpr Library kLibrary = Library::kDostel;
    using Material = DostelMaterial;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        WinStandIn standIn(material, setup);
        DostelLib::WinINetHttpClient client;
        return DostelPost(client, material, setup, url, body);
    }
    static std::optional<Expected> Departure(Case row) { return MirvanWinINet::Departure(row); }
};

// libpellam's certificates for a row, as MirvanMaterial.
struct PellamMaterial
{
    tarnstd::TarnVector<PellamLib::X509CrlCertificate> roots;
    PellamLib::CrlKeyRSA key;
    PellamLib::X509CrlCertificate client;

    explicit PellamMaterial(const tarntest::TestPki& pki)
        : client(FileText(pki.Path("client.cert.pem")).c_str())
    {
        roots.Add(PellamLib::X509CrlCertificate(FileText(pki.Path("root.cert.pem")).c_str()));
        key.ImportPEM(FileText(pki.Path("client.key.pem")).c_str(), nullptr);
        client.SetPrivateKey(&key);
    }
};

inline tarnstd::TarnStringW PellamWide(const std::string& utf8)
{
    return tarnstd::TarnStringW(tarntest::ToUtf16(utf8).c_str());
}

// The settings every transport of libpellam's family shares, then the Post.
inline Outcome PellamPost(PellamLib::HttpClient& client, PellamMaterial& material,
                          const Setup& setup, const std::string& url, const std::string& body)
{
    client.SetContentTypeQuery(PellamWide(setup.queryType));
    client.SetContentTypeReply(PellamWide(setup.replyType));
    client.SetAuthUserName(PellamWide(setup.user));
    client.SetAuthPassword(PellamWide(setup.password));
    client.SetUseProxy(setup.proxy.empty() ? 0 : 1);
    client.SetProxyAddress(PellamWide(setup.proxy));
    client.SetProxyUserName(PellamWide(setup.proxyUser));
    client.SetProxyPassword(PellamWide(setup.proxyPassword));
    client.SetAuthCertificate(setup.clientCertificate ? &material.client : nullptr);
    Outcome outcome;
    try {
        const tarnstd::TarnArray<unsigned char> reply = client.Post(
            PellamWide(url), tarnstd::TarnArray<unsigned char>(
                                 reinterpret_cast<const unsigned char*>(body.data()), body.size()));
        outcome.body.assign(reinterpret_cast<const char*>(reply.GetData()), reply.GetSize());
    } catch (const PellamLib::CrlException& e) {
        outcome.code = e.GetErrorNumber();
        outcome.detail = tarntest::ToUtf8(e.GetErrorMessage().c_str());
    }
    outcome.status = client.GetStatusCode();
    return outcome;
}

struct PellamCurl
{
    static constexpr const char* kName = "PellamCurlHttpClient";
    static constexpr Library kLibrary = Library::kPellam;
    using Material = PellamMaterial;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        PellamLib::CurlHttpClient client;
        client.SetCACertificates(setup.trustRoot ? &material.roots : nullptr);
        client.SetTimeout(setup.timeoutSeconds);
        client.SetConnectTimeout(setup.timeoutSeconds);
        return PellamPost(client, material, setup, url, body);
    }
    static std::optional<Expected> Departure(Case row) { return MirvanCurl::Departure(row); }
};

struct PellamTarn
{
    static constexpr const char* kName = "PellamTarnHttpClient";
    static constexpr Library kLibrary = Library::kPellam;
    using Material = PellamMaterial;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        PellamLib::TarnHttpClient client;
        client.SetCACertificates(setup.trustRoot ? &material.roots : nullptr);
        client.SetTimeout(setup.timeoutSeconds);
        return PellamPost(client, material, setup, url, body);
    }
    static std::optional<Expected> Departure(Case) { return std::nullopt; }
};

struct PellamWinHttp
{
    static constexpr const char* kName = "PellamWinHttpClient";
    static constexpr Library kLibrary = Library::kPellam;
    using Material = PellamMaterial;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        WinStandIn standIn(material, setup);
        PellamLib::WinHttpClient client;
        return PellamPost(client, material, setup, url, body);
    }
    static std::optional<Expected> Departure(Case row) { return WinDeparture(row); }
};

struct PellamWinINet
{
    static constexpr const char* kName = "PellamWinINetHttpClient";
    static constexpr Library kLibrary = Library::kPellam;
    using Material = PellamMaterial;

    static Outcome Run(Material& material, const Setup& setup, const std::string& url,
                       const std::string& body)
    {
        WinStandIn standIn(material, setup);
        PellamLib::WinINetHttpClient client;
        return PellamPost(client, material, setup, url, body);
    }
    static std::optional<Expected> Departure(Case row) { return MirvanWinINet::Departure(row); }
};

}  // namespace transport
