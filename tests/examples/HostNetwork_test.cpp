// The example hosts against the shared peers: answers they must print, and
// network failures they must tell apart - each error line names the URL and
// the library's number and text, and --verbose shows the cause the
// libraries log. See host_rows.h for what every row checks besides its own
// pattern.
#include "host_rows.h"

#include "peers/LocalPeers.h"
#include "peers/Peers.h"
#include "peers/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using tarntest::CheckRow;
using tarntest::HostRow;
using tarntest::Places;
using tarntest::Stream;

// 2018-01-11 09:38:00 UTC: a time the day CRLs of the peers cover.
const char kCrlTime[] = "1515663480";

Places PeerPlaces()
{
    const tarntest::Peers& peers = tarntest::Peers::ForThisRun();
    const tarntest::TestPki& pki = peers.Pki();
    const std::string dir = tarntest::PerTestDir();
    Places places;
    places["front"] = peers.Url("front.http", "");
    places["front.tls"] = peers.Url("front.https", "");
    places["hostile"] = peers.Url("hostile.http", "");
    // Free a moment ago; nothing listens there.
    places["closed"] =
        "http://127.0.0.1:" + std::to_string(tarntest::ProbeFreeLoopbackPort()) + "/closed";
    places["root"] = pki.Path("root.cert.pem");
    places["int"] = pki.Path("int.cert.pem");
    places["leafA"] = pki.Path("leafA.cert.pem");
    places["leafR"] = pki.Path("leafR.cert.pem");
    places["in"] = dir + "/document.txt";
    std::ofstream(places["in"]) << "a document worth a time stamp\n";
    places["out"] = dir + "/written.der";
    places["dir"] = dir + "/a-folder";
    mkdir(places["dir"].c_str(), 0755);
    return places;
}

// What the peers answer, printed on standard output with the host's status.
TEST(ExampleHostsNet, PrintTheAnswers)
{
    const HostRow rows[] = {
        {"verified token",
         "tarn-timestamp",
         {"--url", "{front}/tsa/tsa_default", "--in", "{in}", "--ca", "{root}", "--untrusted",
          "{int}", "--out", "{out}"},
         0,
         Stream::Out,
         "^Verified: +yes: imprint, nonce, policy, time, signature and chain$"},
        {"unverified token, a time-out given",
         "tarn-timestamp",
         {"--url", "{front}/tsa/tsa_default", "--in", "{in}", "--timeout", "30"},
         0,
         Stream::Out,
         "^Verified: +imprint and nonce only \\(no --ca given\\)$"},
        {"https trusting --ca",
         "tarn-timestamp",
         {"--url", "{front.tls}/tsa/tsa_default", "--in", "{in}", "--ca", "{root}", "--untrusted",
          "{int}"},
         0,
         Stream::Out,
         "^Verified: +yes"},
        {"good",
         "tarn-ocsp",
         {"--url", "{front}/ocsp/int", "--cert", "{leafA}", "--issuer", "{int}", "--ca", "{root}",
          "--ca", "{int}", "--nonce"},
         0,
         Stream::Out,
         "^good$"},
        {"revoked",
         "tarn-ocsp",
         {"--url", "{front}/ocsp/int", "--cert", "{leafR}", "--issuer", "{int}", "--ca", "{root}",
          "--ca", "{int}", "--timeout=20"},
         1,
         Stream::Out,
         "^revoked$"},
        {"CRL from the service",
         "tarn-crl",
         {"--service", "{front}/xmlcrl/ok", "--issuer", "{int}", "--time", kCrlTime},
         0,
         Stream::Out,
         "^Entries: +[0-9]+$"},
    };
    const Places places = PeerPlaces();
    for (const HostRow& row : rows)
        CheckRow(row, places);
    std::ifstream token(places.at("out"), std::ios::binary | std::ios::ate);
    EXPECT_GT(static_cast<long long>(token.tellg()), 0) << "the token was not written";
}

// An answer that cannot be written: the answer is printed, the line names
// the file, the status is the host's file status.
TEST(ExampleHostsNet, UnwritableOutputNamesTheFile)
{
    const HostRow rows[] = {
        {"token into a folder",
         "tarn-timestamp",
         {"--url", "{front}/tsa/tsa_default", "--in", "{in}", "--out", "{dir}"},
         3,
         Stream::Err,
         "^tarn-timestamp: {dir}: cannot write: Is a directory$"},
        {"CRL into a folder",
         "tarn-crl",
         {"--service", "{front}/xmlcrl/ok", "--issuer", "{int}", "--time", kCrlTime, "--out",
          "{dir}"},
         3,
         Stream::Err,
         "^tarn-crl: {dir}: cannot write: Is a directory$"},
    };
    const Places places = PeerPlaces();
    for (const HostRow& row : rows)
        CheckRow(row, places);
}

struct FailureRow
{
    HostRow row;        // run as it stands, then with -v
    const char* cause;  // what a --verbose log line, and the line kept
                        // without it, must say (ECMAScript)
};

// Every kind of network failure, each through every host that makes
// exchanges: the error line names the URL and the library's number and
// text; without --verbose the library's last Error line follows it, with it
// the log lines give the cause.
TEST(ExampleHostsNet, NetworkFailuresShowTheirCause)
{
    const std::vector<std::string> ocsp = {"--cert", "{leafA}", "--issuer", "{int}"};
    auto ocspRow = [&](const char* url) {
        std::vector<std::string> args = {"--url", url};
        args.insert(args.end(), ocsp.begin(), ocsp.end());
        return args;
    };
    const FailureRow rows[] = {
        {{"closed port",
          "tarn-timestamp",
          {"--url", "{closed}", "--in", "{in}"},
          1,
          Stream::Err,
          "^tarn-timestamp: {closed}: error 105: "},
         "Couldn't connect|Connection refused"},
        {{"closed port", "tarn-ocsp", ocspRow("{closed}"), 3, Stream::Err,
          "^tarn-ocsp: {closed}: error 105: "},
         "Couldn't connect|Connection refused"},
        {{"closed port",
          "tarn-crl",
          {"--service", "{closed}", "--issuer", "{int}", "--time", "1"},
          1,
          Stream::Err,
          "^tarn-crl: {closed}: error 105: "},
         "Couldn't connect|Connection refused"},
        // The test PKI's root is in no system store.
        {{"TLS peer of an unknown CA",
          "tarn-timestamp",
          {"--url", "{front.tls}/tsa/tsa_default", "--in", "{in}"},
          1,
          Stream::Err,
          "^tarn-timestamp: {front.tls}/tsa/tsa_default: error 105: "},
         "SSL certificate problem|certificate verify failed"},
        {{"TLS peer of an unknown CA", "tarn-ocsp", ocspRow("{front.tls}/ocsp/int"), 3, Stream::Err,
          "^tarn-ocsp: {front.tls}/ocsp/int: error 105: "},
         "SSL certificate problem|certificate verify failed"},
        {{"TLS peer of an unknown CA",
          "tarn-crl",
          {"--download", "{front.tls}/crl/before/dl?ca=demo", "--issuer", "{int}", "--time",
           kCrlTime},
          1,
          Stream::Err,
          "^tarn-crl: {front.tls}/crl/before/dl\\?ca=demo: error 105: "},
         "SSL certificate problem|certificate verify failed"},
        // Content-Length 10^12: past every library's reply bound.
        {{"reply past the size bound",
          "tarn-timestamp",
          {"--url", "{hostile}/huge-length", "--in", "{in}"},
          1,
          Stream::Err,
          "^tarn-timestamp: {hostile}/huge-length: error 105: "},
         "larger than|[Mm]aximum file size"},
        {{"reply past the size bound", "tarn-ocsp", ocspRow("{hostile}/huge-length"), 3,
          Stream::Err, "^tarn-ocsp: {hostile}/huge-length: error 105: "},
         "larger than|[Mm]aximum file size"},
        {{"reply past the size bound",
          "tarn-crl",
          {"--service", "{hostile}/huge-length", "--issuer", "{int}", "--time", "1"},
          1,
          Stream::Err,
          "^tarn-crl: {hostile}/huge-length: error 105: "},
         "larger than|[Mm]aximum file size"},
        // The token verifies, its TSA chains to a root not given: the cause
        // is the chain's, which only the log names.
        {{"TSA of another CA",
          "tarn-timestamp",
          {"--url", "{front}/tsa/tsa_otherca", "--in", "{in}", "--ca", "{root}", "--untrusted",
           "{int}"},
          1,
          Stream::Err,
          "^tarn-timestamp: {front}/tsa/tsa_otherca: error 122: "},
         "self.signed certificate|unable to get local issuer"},
        {{"HTTP status 404",
          "tarn-timestamp",
          {"--url", "{hostile}/status/404", "--in", "{in}"},
          1,
          Stream::Err,
          "^tarn-timestamp: {hostile}/status/404: error 126: "},
         "status (code )?404"},
        {{"HTTP status 404", "tarn-ocsp", ocspRow("{hostile}/status/404"), 3, Stream::Err,
          "^tarn-ocsp: {hostile}/status/404: error 1[0-9][0-9]: "},
         "status (code )?404"},
    };
    const Places places = PeerPlaces();
    for (const FailureRow& f : rows) {
        // The kept line follows the error line, which then points nowhere
        // else.
        HostRow quiet = f.row;
        quiet.pattern += "(?!.*--verbose shows the cause)";
        const tarntest::HostResult q = CheckRow(quiet, places);
        EXPECT_TRUE(std::regex_search(tarntest::KeptCause(f.row.host, q.err), std::regex(f.cause)))
            << "no kept line says " << f.cause << "\n"
            << q.err;

        HostRow verbose = f.row;
        verbose.name = "with --verbose";
        verbose.args.push_back("--verbose");
        SCOPED_TRACE(std::string(f.row.host) + ": " + f.row.name);
        const tarntest::HostResult r = CheckRow(verbose, places);
        bool found = false;
        for (const std::string& line : tarntest::LogLines(f.row.host, r.err))
            found = found || std::regex_search(line, std::regex(f.cause));
        EXPECT_TRUE(found) << "no log line says " << f.cause << "\n" << r.err;
    }
}

// --timeout bounds the whole exchange: a server that accepts and never
// answers fails with the library's time-out error after about that long,
// not after the default 180 s.
TEST(ExampleHostsNet, TimeoutBoundsTheExchange)
{
    const HostRow rows[] = {
        {"silent TSA",
         "tarn-timestamp",
         {"--url", "{hostile}/silent", "--in", "{in}", "--timeout", "1"},
         1,
         Stream::Err,
         "^tarn-timestamp: {hostile}/silent: error 127: "},
        {"silent responder",
         "tarn-ocsp",
         {"--url", "{hostile}/silent", "--cert", "{leafA}", "--issuer", "{int}", "--timeout", "1"},
         3,
         Stream::Err,
         "^tarn-ocsp: {hostile}/silent: error 1[0-9][0-9]: "},
        {"silent CRL service",
         "tarn-crl",
         {"--service", "{hostile}/silent", "--issuer", "{int}", "--time", "1", "--timeout", "1"},
         1,
         Stream::Err,
         "^tarn-crl: {hostile}/silent: error 1[0-9][0-9]: "},
    };
    const Places places = PeerPlaces();
    for (const HostRow& row : rows) {
        const tarntest::HostResult r = CheckRow(row, places, std::chrono::seconds(30));
        EXPECT_LT(r.took, std::chrono::seconds(10)) << row.host << ": " << row.name;
    }
}

struct CrlPeriodRow
{
    const char* name;
    std::vector<std::string> args;
    std::string warning;  // the Warning line; empty: none
};

// tarn-crl shows the CRL the server chose; when its thisUpdate..nextUpdate
// does not cover --time, a line says on which side the time lies (the exit
// status stays 0: the CRL passed the checks the program makes). The
// service's canned CRL runs from 2022-07-01 to 2022-08-01; a day CRL is
// fetched from the day after the time when the time's own is older.
TEST(ExampleHostsNet, CrlOutsideTheTimeIsNamed)
{
    const std::string before = "^Warning: +--time 2018-01-11 09:38:00 UTC is before the CRL's "
                               "thisUpdate: the CRL was issued after that time$";
    const CrlPeriodRow rows[] = {
        {"in the period", {"--service", "{front}/xmlcrl/ok", "--time", "1657843200"}, ""},
        {"before the period", {"--service", "{front}/xmlcrl/ok", "--time", kCrlTime}, before},
        {"after the period",
         {"--service", "{front}/xmlcrl/ok", "--time", "1661990400"},
         "^Warning: +--time 2022-09-01 00:00:00 UTC is after the CRL's nextUpdate: a newer CRL "
         "may list more$"},
        {"a day CRL issued after the time",
         {"--download", "{front}/crl/after/dl?ca=demo", "--time", kCrlTime},
         before},
    };
    const Places places = PeerPlaces();
    for (const CrlPeriodRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--issuer", places.at("int")};
        for (std::string a : row.args) {
            if (a.rfind("{front}", 0) == 0)
                a = places.at("front") + a.substr(7);
            args.push_back(a);
        }
        const tarntest::HostResult r = tarntest::RunHost("tarn-crl", args);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_NE(std::string::npos, r.out.find("\nEntries:")) << r.out;
        if (row.warning.empty())
            EXPECT_EQ(std::string::npos, r.out.find("Warning:")) << r.out;
        else
            EXPECT_TRUE(std::regex_search(r.out, std::regex(row.warning, std::regex::multiline)))
                << row.warning << "\n"
                << r.out;
    }
}

}  // namespace
