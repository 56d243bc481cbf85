// The example hosts as a user meets them before any network traffic: help,
// bad command lines and input files that cannot be used. Every row runs the
// real program; see host_rows.h for what each row checks besides its own
// pattern (one error line, the program's name on every line).
#include "host_rows.h"

#include "common/tools.h"
#include "peers/LocalPeers.h"
#include "pki/TestPki.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using tarntest::CheckRow;
using tarntest::HostRow;
using tarntest::Places;
using tarntest::Stream;

// Files the rows name, made in the test's own folder.
Places FilePlaces()
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    const std::string dir = tarntest::PerTestDir();
    Places places;
    places["dir"] = dir + "/a-folder";
    mkdir(places["dir"].c_str(), 0755);
    places["missing"] = dir + "/no-such-file.pem";
    places["text"] = tarntest::WriteTempFile("hosts-text.txt", "no certificate in here\n");
    // The markers are found; the body is no certificate.
    places["garbled"] = tarntest::WriteTempFile(
        "hosts-garbled.pem", "-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END CERTIFICATE-----\n");
    places["root"] = pki.Path("root.cert.pem");
    places["int"] = pki.Path("int.cert.pem");
    places["leaf"] = pki.Path("leafA.cert.pem");
    places["rootder"] = pki.Path("root.cert.der");
    places["intder"] = pki.Path("int.cert.der");
    places["leafder"] = pki.Path("leafA.cert.der");
    // Never contacted: every row below fails before the exchange.
    places["url"] = "http://127.0.0.1:9/never";
    return places;
}

struct HelpRow
{
    const char* host;
    std::vector<const char*> flags;  // every option the host takes
    std::vector<const char*> facts;  // what the text must also say
};

const HelpRow kHelpRows[] = {
    {"tarn-timestamp",
     {"--url", "--in", "--hash", "--ca", "--untrusted", "--out", "--timeout", "--verbose", "-vv",
      "--help"},
     {"180 s", "Without --ca", "up to 1 GiB each; FILE is hashed\nin pieces", "Exit status:"}},
    {"tarn-ocsp",
     {"--url", "--cert", "--issuer", "--ca", "--nonce", "--hash", "--timeout", "--verbose", "-vv",
      "--help"},
     {"180 s", "without --ca", "up to 1 GiB each", "Exit status:"}},
    {"tarn-crl",
     {"--service", "--download", "--issuer", "--time", "--out", "--timeout", "--verbose", "-vv",
      "--help"},
     {"180 s", "up to 1 GiB", "Exit status:"}},
    {"tarn-version", {"--help"}, {"Exit status:"}},
};

// --help and -h: the whole text on standard output, status 0, every option
// and every exit status named.
TEST(ExampleHosts, HelpNamesEveryFlagAndExitStatus)
{
    for (const HelpRow& help : kHelpRows) {
        for (const char* flag : {"--help", "-h"}) {
            const HostRow row{"help", help.host,   {flag},
                              0,      Stream::Out, std::string("^usage: ") + help.host};
            const tarntest::HostResult r = CheckRow(row, {});
            SCOPED_TRACE(std::string(help.host) + " " + flag);
            EXPECT_EQ("", r.err);
            for (const char* text : help.flags)
                EXPECT_NE(std::string::npos, r.out.find(text)) << text;
            for (const char* text : help.facts)
                EXPECT_NE(std::string::npos, r.out.find(text)) << text;
            // Each documented status appears as "  <n>  ..." in the list.
            const size_t list = r.out.find("Exit status:");
            ASSERT_NE(std::string::npos, list);
            EXPECT_NE(std::string::npos, r.out.find("\n  0  ", list));
            EXPECT_NE(std::string::npos, r.out.find("\n  4  bad command line\n", list));
        }
    }
}

// One block per library, each with the library's own version text below
// its name.
TEST(ExampleHosts, VersionShowsEveryLibrary)
{
    const HostRow row{"versions", "tarn-version", {}, 0, Stream::Out, "^libbrasko$"};
    const std::string out = "\n" + CheckRow(row, {}).out;
    for (const char* library : {"libbrasko", "libmirvan", "libdostel", "libpellam", "libvelcor"}) {
        const std::string name = std::string("\n") + library + "\n";
        const size_t at = out.find(name);
        ASSERT_NE(std::string::npos, at) << library << " missing in" << out;
        const std::string block = out.substr(at + name.size(), out.find("\nlib", at + 1) - at);
        EXPECT_EQ(0u, block.find("  ")) << library << ": " << block;
        EXPECT_NE(std::string::npos, block.find("Version")) << library << ": " << block;
    }
}

// Usage errors: one line naming the problem, status 4 in every host.
TEST(ExampleHosts, BadCommandLinesAreNamed)
{
    const HostRow rows[] = {
        {"unknown flag",
         "tarn-timestamp",
         {"--url", "{url}", "--in", "{text}", "--bogus"},
         4,
         Stream::Err,
         "^tarn-timestamp: unknown option '--bogus' \\(see tarn-timestamp --help\\)$"},
        {"unknown flag",
         "tarn-ocsp",
         {"--frobnicate"},
         4,
         Stream::Err,
         "^tarn-ocsp: unknown option '--frobnicate'"},
        {"unknown flag",
         "tarn-crl",
         {"--url", "{url}"},
         4,
         Stream::Err,
         "^tarn-crl: unknown option '--url'"},
        {"unknown flag",
         "tarn-version",
         {"--verbose"},
         4,
         Stream::Err,
         "^tarn-version: unknown option '--verbose'"},
        {"stray argument",
         "tarn-timestamp",
         {"{text}"},
         4,
         Stream::Err,
         "^tarn-timestamp: unexpected argument '{text}'"},
        {"value missing",
         "tarn-ocsp",
         {"--cert", "{leaf}", "--url"},
         4,
         Stream::Err,
         "^tarn-ocsp: --url needs a value"},
        {"nothing given",
         "tarn-timestamp",
         {},
         4,
         Stream::Err,
         "^tarn-timestamp: --url is required"},
        {"input missing",
         "tarn-timestamp",
         {"--url", "{url}"},
         4,
         Stream::Err,
         "^tarn-timestamp: --in is required"},
        {"issuer missing",
         "tarn-ocsp",
         {"--url", "{url}", "--cert", "{leaf}"},
         4,
         Stream::Err,
         "^tarn-ocsp: --issuer is required"},
        {"both sources",
         "tarn-crl",
         {"--service", "{url}", "--download", "{url}", "--issuer", "{int}", "--time", "1"},
         4,
         Stream::Err,
         "^tarn-crl: give one of --service and --download"},
        {"time not a number",
         "tarn-crl",
         {"--service", "{url}", "--issuer", "{int}", "--time", "1e9"},
         4,
         Stream::Err,
         "^tarn-crl: --time: '1e9' is not a number of seconds"},
        {"unknown hash",
         "tarn-timestamp",
         {"--url", "{url}", "--in", "{text}", "--hash", "md5"},
         4,
         Stream::Err,
         "^tarn-timestamp: --hash: unknown algorithm 'md5'"},
        {"unknown hash",
         "tarn-ocsp",
         {"--url", "{url}", "--cert", "{leaf}", "--issuer", "{int}", "--hash", "sha512"},
         4,
         Stream::Err,
         "^tarn-ocsp: --hash: unknown algorithm 'sha512'"},
        {"time-out zero",
         "tarn-timestamp",
         {"--url", "{url}", "--in", "{text}", "--timeout", "0"},
         4,
         Stream::Err,
         "^tarn-timestamp: --timeout: '0' is not a number of seconds from 1 to"},
        {"time-out past libcurl's bound",
         "tarn-ocsp",
         {"--url", "{url}", "--cert", "{leaf}", "--issuer", "{int}", "--timeout=2147484"},
         4,
         Stream::Err,
         "^tarn-ocsp: --timeout: '2147484' is not"},
        {"time-out not a number",
         "tarn-crl",
         {"--download", "{url}", "--issuer", "{int}", "--time", "1", "--timeout", "5s"},
         4,
         Stream::Err,
         "^tarn-crl: --timeout: '5s' is not"},
    };
    const Places places = FilePlaces();
    for (const HostRow& row : rows)
        CheckRow(row, places);
}

// Files that cannot be used: the line names the file and the reason, the
// exit status is 3 in every host, and nothing is sent (the URL leads
// nowhere, so a row that went on would fail with another status).
TEST(ExampleHosts, FileErrorsNameTheFile)
{
    const HostRow rows[] = {
        // A directory read as a file would hash to the empty input and get
        // a real time stamp over nothing.
        {"directory as input",
         "tarn-timestamp",
         {"--url", "{url}", "--in", "{dir}"},
         3,
         Stream::Err,
         "^tarn-timestamp: {dir}: Is a directory$"},
        {"missing input",
         "tarn-timestamp",
         {"--url", "{url}", "--in", "{missing}"},
         3,
         Stream::Err,
         "^tarn-timestamp: {missing}: No such file or directory$"},
        {"directory as --ca",
         "tarn-timestamp",
         {"--url", "{url}", "--in", "{text}", "--ca", "{dir}"},
         3,
         Stream::Err,
         "^tarn-timestamp: {dir}: Is a directory$"},
        {"directory as --untrusted",
         "tarn-timestamp",
         {"--url", "{url}", "--in", "{text}", "--untrusted", "{dir}"},
         3,
         Stream::Err,
         "^tarn-timestamp: {dir}: Is a directory$"},
        {"no certificate in --ca",
         "tarn-timestamp",
         {"--url", "{url}", "--in", "{text}", "--ca", "{text}"},
         3,
         Stream::Err,
         "^tarn-timestamp: {text}: holds no certificate, PEM or DER$"},
        {"undecodable --ca",
         "tarn-timestamp",
         {"--url", "{url}", "--in", "{text}", "--ca", "{root}", "--ca", "{garbled}"},
         3,
         Stream::Err,
         "^tarn-timestamp: {garbled}: error 1[0-9][0-9]: [A-Z]"},
        {"root as --untrusted",
         "tarn-timestamp",
         {"--url", "{url}", "--in", "{text}", "--untrusted", "{root}"},
         3,
         Stream::Err,
         "^tarn-timestamp: {root}: a self-signed certificate is no intermediate"},
        {"directory as --cert",
         "tarn-ocsp",
         {"--url", "{url}", "--cert", "{dir}", "--issuer", "{int}"},
         3,
         Stream::Err,
         "^tarn-ocsp: {dir}: Is a directory$"},
        {"directory as --issuer",
         "tarn-ocsp",
         {"--url", "{url}", "--cert", "{leaf}", "--issuer", "{dir}"},
         3,
         Stream::Err,
         "^tarn-ocsp: {dir}: Is a directory$"},
        {"directory as --ca",
         "tarn-ocsp",
         {"--url", "{url}", "--cert", "{leaf}", "--issuer", "{int}", "--ca", "{dir}"},
         3,
         Stream::Err,
         "^tarn-ocsp: {dir}: Is a directory$"},
        {"missing --cert",
         "tarn-ocsp",
         {"--url", "{url}", "--cert", "{missing}", "--issuer", "{int}"},
         3,
         Stream::Err,
         "^tarn-ocsp: {missing}: No such file or directory$"},
        {"undecodable --issuer",
         "tarn-ocsp",
         {"--url", "{url}", "--cert", "{leaf}", "--issuer", "{garbled}"},
         3,
         Stream::Err,
         "^tarn-ocsp: {garbled}: error 1[0-9][0-9]: [A-Z]"},
        {"directory as --issuer",
         "tarn-crl",
         {"--service", "{url}", "--issuer", "{dir}", "--time", "1"},
         3,
         Stream::Err,
         "^tarn-crl: {dir}: Is a directory$"},
        {"missing --issuer",
         "tarn-crl",
         {"--service", "{url}", "--issuer", "{missing}", "--time", "1"},
         3,
         Stream::Err,
         "^tarn-crl: {missing}: No such file or directory$"},
        {"no certificate in --issuer",
         "tarn-crl",
         {"--download", "{url}", "--issuer", "{text}", "--time", "1"},
         3,
         Stream::Err,
         "^tarn-crl: {text}: holds no certificate, PEM or DER$"},
        {"undecodable --issuer",
         "tarn-crl",
         {"--service", "{url}", "--issuer", "{garbled}", "--time", "1"},
         3,
         Stream::Err,
         "^tarn-crl: {garbled}: error 1[0-9][0-9]: [A-Z]"},
    };
    const Places places = FilePlaces();
    for (const HostRow& row : rows)
        CheckRow(row, places);
}

// A scheme the transport refuses fails before any traffic; the line names
// the URL and the library's number and text, and --verbose adds the
// library's own lines with the cause; without it the last of them follows.
TEST(ExampleHosts, RefusedSchemeNamesTheUrl)
{
    const HostRow rows[] = {
        {"ftp",
         "tarn-timestamp",
         {"--url", "ftp://127.0.0.1:9/tsa", "--in", "{text}"},
         1,
         Stream::Err,
         "^tarn-timestamp: ftp://127\\.0\\.0\\.1:9/tsa: error 105: (?!.*--verbose shows)"},
        {"file",
         "tarn-ocsp",
         {"--url", "file:///etc/passwd", "--cert", "{leaf}", "--issuer", "{int}", "-v"},
         3,
         Stream::Err,
         "^tarn-ocsp: file:///etc/passwd: error 105: "},
        {"scheme-less",
         "tarn-crl",
         {"--download", "gopher://127.0.0.1:9/x", "--issuer", "{int}", "--time", "1", "--verbose"},
         1,
         Stream::Err,
         "^tarn-crl: gopher://127\\.0\\.0\\.1:9/x: error 1[0-9][0-9]: "},
    };
    const Places places = FilePlaces();
    for (const HostRow& row : rows) {
        const tarntest::HostResult r = CheckRow(row, places);
        const bool verbose = row.args.back() == "-v" || row.args.back() == "--verbose";
        SCOPED_TRACE(row.host);
        if (verbose) {
            EXPECT_FALSE(tarntest::LogLines(row.host, r.err).empty()) << r.err;
        } else {
            EXPECT_TRUE(std::regex_search(tarntest::KeptCause(row.host, r.err),
                                          std::regex("[Pp]rotocol.*not supported")))
                << r.err;
        }
    }
}

// Certificates may be DER as well as PEM: each host reads them and goes on
// to the exchange, which fails at the URL (a scheme the transport refuses,
// so no traffic) rather than at the file.
TEST(ExampleHosts, CertificatesMayBeDer)
{
    const HostRow rows[] = {
        {"DER --ca and --untrusted",
         "tarn-timestamp",
         {"--url", "ftp://127.0.0.1:9/tsa", "--in", "{text}", "--ca", "{rootder}", "--untrusted",
          "{intder}"},
         1,
         Stream::Err,
         "^tarn-timestamp: ftp://127\\.0\\.0\\.1:9/tsa: error 105: "},
        {"DER --cert, --issuer and --ca",
         "tarn-ocsp",
         {"--url", "file:///etc/passwd", "--cert", "{leafder}", "--issuer", "{intder}", "--ca",
          "{rootder}"},
         3,
         Stream::Err,
         "^tarn-ocsp: file:///etc/passwd: error 105: "},
        {"DER --issuer",
         "tarn-crl",
         {"--download", "gopher://127.0.0.1:9/x", "--issuer", "{intder}", "--time", "1"},
         1,
         Stream::Err,
         "^tarn-crl: gopher://127\\.0\\.0\\.1:9/x: error 1[0-9][0-9]: "},
    };
    const Places places = FilePlaces();
    for (const HostRow& row : rows)
        CheckRow(row, places);
}

}  // namespace
