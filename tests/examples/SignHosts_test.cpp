// tarn-sign and tarn-verify as a user meets them before any signature is
// made or checked: help, bad command lines and files that cannot be used.
// Every row runs the real program; see host_rows.h for what each row checks
// besides its own pattern (one error line, the program's name on every
// line).
#include "host_rows.h"

#include "common/tools.h"
#include "peers/LocalPeers.h"
#include "pki/TestPki.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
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
    places["missing"] = dir + "/no-such-file";
    places["doc"] = tarntest::WriteTempFile("signhosts-doc.txt", "a document\n");
    // The markers are found; the body is no certificate.
    places["garbled"] = tarntest::WriteTempFile(
        "signhosts-garbled.pem",
        "-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END CERTIFICATE-----\n");
    places["cert"] = pki.Path("leafA.cert.pem");
    places["int"] = pki.Path("int.cert.pem");
    places["key"] = pki.Path("leafA.key.pem");
    places["eckey"] = pki.Path("leafEC.key.pem");
    places["enckey"] = pki.Path("leafA.key.enc.pem");
    places["wrongpass"] =
        tarntest::WriteTempFile("signhosts-wrong.pass", "not-" + pki.Password("leafA.key.enc.pem"));
    places["p12"] = pki.Path("leafA.p12.chain");
    places["p12cut"] = pki.Path("leafA.p12.truncated");
    places["p12certonly"] = pki.Path("leafA.p12.certonly");
    places["p12pass"] =
        tarntest::WriteTempFile("signhosts-p12.pass", pki.Password("leafA.p12.chain") + "\n");
    places["wrongp12pass"] = tarntest::WriteTempFile("signhosts-p12-wrong.pass",
                                                     "not-" + pki.Password("leafA.p12.chain"));
    places["out"] = dir + "/out.p7s";
    // 31 bytes: one short of a SHA-256 digest.
    places["shortdigest"] = tarntest::WriteTempFile("signhosts-short.bin", std::string(31, 'x'));
    return places;
}

// The arguments of a tarn-sign run that would sign, with `more` after them.
std::vector<std::string> SignArgs(std::vector<std::string> more)
{
    std::vector<std::string> args = {"--in",  "{doc}", "--cert", "{cert}",
                                     "--key", "{key}", "--out",  "{out}"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct HelpRow
{
    const char* host;
    std::vector<const char*> flags;  // every option the host takes
    std::vector<const char*> facts;  // what the text must also say
    std::vector<const char*> statuses;
};

// --help and -h: the whole text on standard output, status 0, every option
// and every exit status named.
TEST(SignHosts, HelpNamesEveryFlagAndExitStatus)
{
    const HelpRow helps[] = {
        {"tarn-sign",
         {"--in", "--cert", "--key", "--p12", "--pass-file", "--chain", "--hash", "--detached",
          "--level", "--tsa", "--tsa-ca", "--out", "--outform", "--timeout", "--verbose", "-vv",
          "--help"},
         {"180 s", "sha256 (default)", "B (default)",
          "With --detached, DOC is hashed in pieces and may be of any size", "up to 1 GiB each"},
         {"0", "3", "4"}},
        {"tarn-verify",
         {"--in", "--content", "--digest-file", "--digest-alg", "--verbose", "-vv", "--help"},
         {"not checked", "no trust anchor", "\"(weak)\"",
          "sha1, sha224, sha256, sha384 or\n                     sha512",
          "that does not decode or that\n     was left unchecked",
          "--content that differs from the embedded\n     content",
          "--digest-file are read whole, up to 1 GiB each"},
         {"0", "1", "3", "4"}},
    };
    for (const HelpRow& help : helps) {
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
            const size_t list = r.out.find("Exit status:");
            ASSERT_NE(std::string::npos, list);
            for (const char* status : help.statuses)
                EXPECT_NE(std::string::npos, r.out.find(std::string("\n  ") + status + "  ", list))
                    << status;
        }
    }
}

// Usage errors: one line naming the problem, status 4, nothing read.
TEST(SignHosts, BadCommandLinesAreNamed)
{
    const HostRow rows[] = {
        {"unknown flag", "tarn-sign", SignArgs({"--sign-harder"}), 4, Stream::Err,
         "^tarn-sign: unknown option '--sign-harder' \\(see tarn-sign --help\\)$"},
        {"stray argument", "tarn-sign", SignArgs({"{doc}"}), 4, Stream::Err,
         "^tarn-sign: unexpected argument '{doc}'"},
        {"nothing given", "tarn-sign", {}, 4, Stream::Err, "^tarn-sign: --in is required"},
        {"no output",
         "tarn-sign",
         {"--in", "{doc}", "--cert", "{cert}", "--key", "{key}"},
         4,
         Stream::Err,
         "^tarn-sign: --out is required"},
        {"value missing", "tarn-sign", SignArgs({"--chain"}), 4, Stream::Err,
         "^tarn-sign: --chain needs a value"},
        {"unknown hash", "tarn-sign", SignArgs({"--hash", "sha1"}), 4, Stream::Err,
         "^tarn-sign: --hash: unknown algorithm 'sha1'"},
        {"unknown level", "tarn-sign", SignArgs({"--level", "LT"}), 4, Stream::Err,
         "^tarn-sign: --level: 'LT' is neither B nor T"},
        {"level T without a TSA", "tarn-sign", SignArgs({"--level", "T"}), 4, Stream::Err,
         "^tarn-sign: --level T needs --tsa"},
        {"a TSA at level B", "tarn-sign", SignArgs({"--tsa", "http://127.0.0.1:9/tsa"}), 4,
         Stream::Err, "^tarn-sign: --tsa and --tsa-ca are for --level T"},
        {"time-out zero", "tarn-sign",
         SignArgs({"--level=T", "--tsa=http://127.0.0.1:9/tsa", "--timeout", "0"}), 4, Stream::Err,
         "^tarn-sign: --timeout: '0' is not a number of seconds from 1 to"},
        {"--p12 beside --cert", "tarn-sign", SignArgs({"--p12", "{cert}"}), 4, Stream::Err,
         "^tarn-sign: --p12 holds the certificate and the key: give no --cert or --key with it"},
        {"--p12 beside --key",
         "tarn-sign",
         {"--in", "{doc}", "--p12", "{cert}", "--key", "{key}", "--out", "{out}"},
         4,
         Stream::Err,
         "^tarn-sign: --p12 holds the certificate and the key: give no --cert or --key with it"},
        {"neither --cert nor --p12",
         "tarn-sign",
         {"--in", "{doc}", "--key", "{key}", "--out", "{out}"},
         4,
         Stream::Err,
         "^tarn-sign: --cert is required"},
        {"unknown output form", "tarn-sign", SignArgs({"--outform", "BASE64"}), 4, Stream::Err,
         "^tarn-sign: --outform: 'BASE64' is neither DER nor PEM"},
        {"unknown flag",
         "tarn-verify",
         {"--in", "{doc}", "--strict"},
         4,
         Stream::Err,
         "^tarn-verify: unknown option '--strict' \\(see tarn-verify --help\\)$"},
        {"nothing given", "tarn-verify", {}, 4, Stream::Err, "^tarn-verify: --in is required"},
        {"content and digest",
         "tarn-verify",
         {"--in", "{doc}", "--content", "{doc}", "--digest-file", "{doc}", "--digest-alg",
          "sha256"},
         4,
         Stream::Err,
         "^tarn-verify: give one of --content and --digest-file"},
        {"digest without algorithm",
         "tarn-verify",
         {"--in", "{doc}", "--digest-file", "{doc}"},
         4,
         Stream::Err,
         "^tarn-verify: --digest-file needs --digest-alg"},
        {"algorithm without digest",
         "tarn-verify",
         {"--in", "{doc}", "--digest-alg", "sha256"},
         4,
         Stream::Err,
         "^tarn-verify: --digest-alg goes with --digest-file"},
        {"unknown digest algorithm",
         "tarn-verify",
         {"--in", "{doc}", "--digest-file", "{doc}", "--digest-alg", "md5"},
         4,
         Stream::Err,
         "^tarn-verify: --digest-alg: unknown algorithm 'md5'"},
        {"tarn-sign's flag",
         "tarn-verify",
         {"--in", "{doc}", "--timeout", "5"},
         4,
         Stream::Err,
         "^tarn-verify: unknown option '--timeout'"},
    };
    const Places places = FilePlaces();
    for (const HostRow& row : rows)
        CheckRow(row, places);
}

// Files that cannot be used: the line names the file and the reason, status
// 3, and no signature is written.
TEST(SignHosts, FileErrorsNameTheFile)
{
    const HostRow rows[] = {
        // A directory read as a file would be signed as the empty document.
        {"directory as --in",
         "tarn-sign",
         {"--in", "{dir}", "--cert", "{cert}", "--key", "{key}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {dir}: Is a directory$"},
        {"missing --in",
         "tarn-sign",
         {"--in", "{missing}", "--cert", "{cert}", "--key", "{key}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {missing}: No such file or directory$"},
        {"directory as --cert",
         "tarn-sign",
         {"--in", "{doc}", "--cert", "{dir}", "--key", "{key}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {dir}: Is a directory$"},
        {"no certificate in --cert",
         "tarn-sign",
         {"--in", "{doc}", "--cert", "{doc}", "--key", "{key}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {doc}: holds no certificate, PEM or DER$"},
        {"undecodable --cert",
         "tarn-sign",
         {"--in", "{doc}", "--cert", "{garbled}", "--key", "{key}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {garbled}: error 1[0-9][0-9]: [A-Z]"},
        {"missing --key",
         "tarn-sign",
         {"--in", "{doc}", "--cert", "{cert}", "--key", "{missing}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {missing}: No such file or directory$"},
        {"no key in --key",
         "tarn-sign",
         {"--in", "{doc}", "--cert", "{cert}", "--key", "{doc}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {doc}: error 107: "},
        // No password was given, so none can be wrong: the user is told
        // what to give.
        {"encrypted key without password",
         "tarn-sign",
         {"--in", "{doc}", "--cert", "{cert}", "--key", "{enckey}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {enckey}: the key is encrypted: give --pass-file$"},
        {"PKCS#12 without password",
         "tarn-sign",
         {"--in", "{doc}", "--p12", "{p12}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {p12}: the key is encrypted: give --pass-file$"},
        {"PKCS#12, wrong password",
         "tarn-sign",
         {"--in", "{doc}", "--p12", "{p12}", "--pass-file", "{wrongp12pass}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {p12}: error 132: "},
        {"PKCS#12 cut in half",
         "tarn-sign",
         {"--in", "{doc}", "--p12", "{p12cut}", "--pass-file", "{p12pass}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {p12cut}: error 1[0-9][0-9]: [A-Z]"},
        {"PKCS#12 without key",
         "tarn-sign",
         {"--in", "{doc}", "--p12", "{p12certonly}", "--pass-file", "{p12pass}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {p12certonly}: holds no certificate with its private key$"},
        {"PEM certificate as --p12",
         "tarn-sign",
         {"--in", "{doc}", "--p12", "{cert}", "--pass-file", "{p12pass}", "--out", "{out}"},
         3,
         Stream::Err,
         "^tarn-sign: {cert}: error 1[0-9][0-9]: [A-Z]"},
        {"wrong password", "tarn-sign",
         SignArgs({"--key", "{enckey}", "--pass-file", "{wrongpass}"}), 3, Stream::Err,
         "^tarn-sign: {enckey}: error 132: "},
        {"directory as --pass-file", "tarn-sign", SignArgs({"--pass-file", "{dir}"}), 3,
         Stream::Err, "^tarn-sign: {dir}: Is a directory$"},
        {"another signer's key", "tarn-sign", SignArgs({"--key", "{eckey}"}), 3, Stream::Err,
         "^tarn-sign: {eckey}: the key does not belong to the certificate {cert}$"},
        {"directory as --chain", "tarn-sign", SignArgs({"--chain", "{dir}"}), 3, Stream::Err,
         "^tarn-sign: {dir}: Is a directory$"},
        {"no certificate in --tsa-ca", "tarn-sign",
         SignArgs({"--level", "T", "--tsa", "http://127.0.0.1:9/tsa", "--tsa-ca", "{doc}"}), 3,
         Stream::Err, "^tarn-sign: {doc}: holds no certificate, PEM or DER$"},
        {"directory as --in",
         "tarn-verify",
         {"--in", "{dir}"},
         3,
         Stream::Err,
         "^tarn-verify: {dir}: Is a directory$"},
        {"missing --in",
         "tarn-verify",
         {"--in", "{missing}"},
         3,
         Stream::Err,
         "^tarn-verify: {missing}: No such file or directory$"},
        {"no CMS in --in",
         "tarn-verify",
         {"--in", "{doc}"},
         3,
         Stream::Err,
         "^tarn-verify: {doc}: error 114: [A-Z]"},
        {"directory as --content",
         "tarn-verify",
         {"--in", "{doc}", "--content", "{dir}"},
         3,
         Stream::Err,
         "^tarn-verify: {dir}: Is a directory$"},
        {"digest of the wrong length",
         "tarn-verify",
         {"--in", "{doc}", "--digest-file", "{shortdigest}", "--digest-alg", "sha256"},
         3,
         Stream::Err,
         "^tarn-verify: {shortdigest}: holds 31 bytes; a sha256 digest has 32$"},
        {"missing --digest-file",
         "tarn-verify",
         {"--in", "{doc}", "--digest-file", "{missing}", "--digest-alg", "sha1"},
         3,
         Stream::Err,
         "^tarn-verify: {missing}: No such file or directory$"},
    };
    const Places places = FilePlaces();
    for (const HostRow& row : rows) {
        CheckRow(row, places);
        struct stat st;
        EXPECT_NE(0, stat(places.at("out").c_str(), &st))
            << row.name << ": a signature was written";
    }
}

// --verbose shows the library's Error and Warning lines beside the one error
// line, -vv its Info and Debug lines too; without either, the last Error
// line follows the error line, which then needs no pointer to --verbose. A
// log text that spans several lines (the OpenSSL error queue after its
// message) goes on in lines indented by four blanks, or on one line when it
// is the one kept.
TEST(SignHosts, VerboseAddsTheLibrariesLines)
{
    struct Row
    {
        const char* flag;
        const char* kinds;  // the log line kinds that show (ECMAScript)
        bool debug;         // Debug lines show
    };
    const Row rows[] = {
        {"", "Error", false},
        {"-v", "Error|Warning", false},
        {"-vv", "Error|Warning|Info|Debug", true},
    };
    const Places places = FilePlaces();
    const std::string doc = places.at("doc");
    for (const Row& row : rows) {
        std::vector<std::string> args = {"--in", doc};
        if (*row.flag)
            args.push_back(row.flag);
        const tarntest::HostResult r = tarntest::RunHost("tarn-verify", args);
        SCOPED_TRACE(std::string("flag '") + row.flag + "'\n" + r.err);
        EXPECT_EQ(3, r.status);
        const std::vector<std::string> logs = tarntest::LogLines("tarn-verify", r.err);
        EXPECT_FALSE(logs.empty());
        if (!*row.flag) {
            EXPECT_NE("", tarntest::KeptCause("tarn-verify", r.err));
        }
        const std::regex kinds(std::string("^tarn-verify: (") + row.kinds + ") ");
        bool debug = false;
        for (const std::string& line : logs) {
            EXPECT_TRUE(std::regex_search(line, kinds)) << line;
            debug = debug || line.compare(0, 19, "tarn-verify: Debug ") == 0;
        }
        EXPECT_EQ(row.debug, debug);
        size_t errors = 0;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            if (line.compare(0, 4, "    ") == 0)
                continue;  // the rest of a log text
            ASSERT_EQ(0u, line.compare(0, 13, "tarn-verify: ")) << line;
            const std::string error = "tarn-verify: " + doc + ": error 114: ";
            if (line.compare(0, error.size(), error) == 0) {
                ++errors;
                EXPECT_EQ(std::string::npos, line.find("--verbose shows")) << line;
            }
        }
        EXPECT_EQ(1u, errors);
    }
}

// Writes `bytes` into the FIFO at `path` from a thread of its own once a
// reader opens it, and closes it after the last byte: the reader sees a
// pipe, and its end. A reader that stops early ends the writing (EPIPE:
// SIGPIPE is blocked in that thread); a reader that never comes is given
// up on after the bound.
class FifoWriter
{
public:
    FifoWriter(const std::string& path, std::string bytes)
        : m_thread([path, bytes = std::move(bytes)] { Feed(path, bytes); })
    {}
    ~FifoWriter() { m_thread.join(); }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

private:
    static void Feed(const std::string& path, const std::string& bytes)
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // Long enough for the host to read its certificate and key first.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int fd = -1;
        // O_NONBLOCK: the open fails with ENXIO until a reader has it open.
        while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (fd < 0)
            return;
        fcntl(fd, F_SETFL, 0);
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        close(fd);
    }

    std::thread m_thread;
};

struct BoundRow
{
    const char* name;
    std::vector<std::string> args;  // after SignArgs, whose values they replace
    std::string fifoBytes;          // fed to {fifo} while the row runs; empty: no feed
    int status;
    Stream stream;
    std::string pattern;
};

// A file read whole is refused past the bound, counted while reading:
// regular files, pipes and /dev/zero alike (a host that read on would run
// into the row's time bound, as it did before). What is streamed (a
// detached document) has no bound, and a pipe up to the bound reads as a
// file does. A test build of tarn-sign with a bound of 64 KiB shows it on
// small inputs.
TEST(SignHosts, WholeFileReadsAreBounded)
{
    constexpr size_t kBound = 64 * 1024;  // TARN_HOST_WHOLE_FILE_BOUND of the test build
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    Places places = FilePlaces();
    const std::string dir = tarntest::PerTestDir();
    places["atbound"] = tarntest::WriteTempFile("bound-at.txt", std::string(kBound, 'a'));
    places["pastbound"] = tarntest::WriteTempFile("bound-past.txt", std::string(kBound + 1, 'a'));
    places["large"] = tarntest::WriteTempFile("bound-large.txt", std::string(16 * kBound, 'a'));
    const std::string certPem = tarntest::ReadFile(pki.Path("leafA.cert.pem"));
    // The certificate, then blank lines past the bound: still one PEM block.
    places["fatcert"] =
        tarntest::WriteTempFile("bound-fat.cert.pem", certPem + std::string(kBound, '\n'));
    places["fifo"] = dir + "/bound.fifo";
    const std::string tooLarge = "larger than 64 KiB, the most this program reads whole$";
    const BoundRow rows[] = {
        {"document at the bound", {"--in", "{atbound}"}, "", 0, Stream::Out, "^Signed: "},
        {"document past the bound",
         {"--in", "{pastbound}"},
         "",
         3,
         Stream::Err,
         "^tarn-sign: {pastbound}: " + tooLarge},
        {"/dev/zero as the document",
         {"--in", "/dev/zero"},
         "",
         3,
         Stream::Err,
         "^tarn-sign: /dev/zero: " + tooLarge},
        {"/dev/zero as --pass-file",
         {"--in", "{doc}", "--pass-file", "/dev/zero"},
         "",
         3,
         Stream::Err,
         "^tarn-sign: /dev/zero: " + tooLarge},
        {"certificate file past the bound",
         {"--in", "{doc}", "--cert", "{fatcert}"},
         "",
         3,
         Stream::Err,
         "^tarn-sign: {fatcert}: " + tooLarge},
        {"pipe up to the bound as the document",
         {"--in", "{fifo}"},
         std::string(kBound, 'p'),
         0,
         Stream::Out,
         "^Signed: "},
        {"pipe past the bound as the document",
         {"--in", "{fifo}"},
         std::string(kBound + 1, 'p'),
         3,
         Stream::Err,
         "^tarn-sign: {fifo}: " + tooLarge},
        {"pipe as --cert", {"--cert", "{fifo}"}, certPem, 0, Stream::Out, "^Signed: "},
        {"detached document of 16 times the bound",
         {"--in", "{large}", "--detached"},
         "",
         0,
         Stream::Out,
         "^Signed: .*detached"},
    };
    ASSERT_EQ(0, mkfifo(places.at("fifo").c_str(), 0600));
    for (const BoundRow& row : rows) {
        // The row's own arguments come last, so that they replace the
        // signer's defaults.
        std::vector<std::string> args = SignArgs({});
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::remove(places.at("out").c_str());
        std::unique_ptr<FifoWriter> feed;
        if (!row.fifoBytes.empty())
            feed = std::make_unique<FifoWriter>(places.at("fifo"), row.fifoBytes);
        const HostRow hostRow{row.name, "tarn-sign", args, row.status, row.stream, row.pattern};
        // A host that reads on past the bound runs into the row's bound.
        CheckRow(hostRow, places, std::chrono::seconds(20), TARN_SMALL_BOUND_DIR);
        feed.reset();
        struct stat st;
        EXPECT_EQ(row.status == 0, stat(places.at("out").c_str(), &st) == 0)
            << row.name << ": a signature " << (row.status == 0 ? "missing" : "written");
    }
}

}  // namespace

namespace {

std::string FilledIn(std::string text, const Places& places)
{
    for (const auto& [name, value] : places)
        for (size_t at; (at = text.find("{" + name + "}")) != std::string::npos;)
            text.replace(at, name.size() + 2, value);
    return text;
}

struct EssRow
{
    const char* name;
    const char* sign;  // the command that makes {sig}, after the places are filled in
    int status;
    std::vector<std::string> lines;  // ECMAScript, each searched in standard output
    const char* oracleRefusal;       // what `openssl cms -verify -cades` says; null: it passes
};

// The signing-certificate line against signatures of tarn-sign and of
// `openssl cms`: version 2 and version 1 attributes that match, a plain CMS
// signature without one, and a valid signature whose attribute names
// another certificate. That one is a twin of the signer's: the same key,
// issuer and serial number, so the signature verifies with it, while the
// attribute holds the hash of the real one.
TEST(SignHosts, SigningCertificateIsChecked)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    Places places = FilePlaces();
    const std::string dir = tarntest::PerTestDir();
    places["root"] = pki.Path("root.cert.pem");
    places["sig"] = dir + "/ess.p7s";
    places["twin"] = dir + "/twin.cert.pem";
    const std::string serial = tarntest::RunTool(
        FilledIn("openssl x509 -in {cert} -noout -serial", places));  // "serial=2000"
    const std::string issuer =
        tarntest::RunTool(FilledIn("openssl x509 -in {cert} -noout -issuer -nameopt compat",
                                   places));  // "issuer=/C=XX/O=..."
    ASSERT_EQ(0u, serial.rfind("serial=", 0)) << serial;
    ASSERT_EQ(0u, issuer.rfind("issuer=/", 0)) << issuer;
    places["serial"] = "0x" + serial.substr(7, serial.find_last_not_of("\r\n") - 6);
    places["issuer"] = issuer.substr(7, issuer.find_last_not_of("\r\n") - 6);
    tarntest::RunTool(FilledIn("openssl req -x509 -new -key {key} -subj '{issuer}' "
                               "-set_serial {serial} -days 30 -out {twin}",
                               places));
    // The oracle trusts the intermediate and the twin too, so that only its
    // ESS check can fail.
    places["cas"] =
        tarntest::WriteTempFile("signhosts-cas.pem", tarntest::ReadFile(places.at("root")) +
                                                         tarntest::ReadFile(places.at("int")) +
                                                         tarntest::ReadFile(places.at("twin")));

    const std::string opensslSign = "openssl cms -sign -binary -nodetach -in {doc} -signer {cert} "
                                    "-inkey {key} -outform DER -out {sig} ";
    const EssRow rows[] = {
        {"tarn-sign, SHA-256",
         "",
         0,
         {"^  Signing certificate: +matches \\(signing-certificate-v2, its first identifier\\)$",
          "^Result: every check holds$"},
         nullptr},
        {"openssl -cades, SHA-1: version 1",
         "-cades -md sha1",
         0,
         {"^  Signing certificate: +matches \\(signing-certificate, its first identifier\\)$"},
         nullptr},
        {"openssl -cades, SHA-512",
         "-cades -md sha512",
         0,
         {"^  Signing certificate: +matches \\(signing-certificate-v2, "},
         nullptr},
        {"openssl without -cades: no attribute",
         "-md sha256",
         0,
         {"^  Signing certificate: +no attribute$", "^Result: every check holds$"},
         // A plain CMS signature: OpenSSL's CAdES check demands the attribute.
         "missing signing certificate attribute"},
        {"another certificate's hash",
         "-cades -md sha256 -nocerts -certfile {twin}",
         1,
         {"^  Signature value: +intact$", "^  Message digest: +matches$",
          "^  Signing certificate: +DOES NOT MATCH \\(error 144: ", "^Result: a check FAILED$"},
         "ess cert id not found"},
    };
    for (const EssRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (*row.sign) {
            tarntest::RunTool(FilledIn(opensslSign + row.sign, places));
        } else {
            const tarntest::HostResult signed_ = tarntest::RunHost(
                "tarn-sign", {"--in", places.at("doc"), "--cert", places.at("cert"), "--key",
                              places.at("key"), "--out", places.at("sig")});
            ASSERT_EQ(0, signed_.status) << signed_.err;
            EXPECT_NE(std::string::npos, signed_.out.find("Form:   CAdES-BES (baseline B)"))
                << signed_.out;
        }
        // OpenSSL's own ESS check is the oracle: it fails where ours does.
        const std::string oracle =
            FilledIn("openssl cms -verify -cades -binary -inform DER -in {sig} -CAfile {cas} "
                     "-purpose any -out /dev/null 2>&1; echo status=$?",
                     places);
        const std::string said = tarntest::RunTool(oracle);
        EXPECT_EQ(!row.oracleRefusal, said.find("status=0") != std::string::npos) << said;
        if (row.oracleRefusal) {
            EXPECT_NE(std::string::npos, said.find(row.oracleRefusal)) << said;
        }

        const tarntest::HostResult r = tarntest::RunHost("tarn-verify", {"--in", places.at("sig")});
        EXPECT_EQ(row.status, r.status) << r.out << r.err;
        for (const std::string& line : row.lines)
            EXPECT_TRUE(std::regex_search(r.out, std::regex(line, std::regex::multiline)))
                << line << "\n"
                << r.out;
    }
}

struct FormRow
{
    const char* name;
    std::vector<std::string> signer;  // tarn-sign's signer and output options
    const char* form;                 // "DER" or "PEM": what tarn-sign says it wrote
    size_t certificates;              // how many the signature carries
};

// tarn-sign takes the signer in the forms users have it (PEM, a DER
// certificate, a PKCS#12 file with its chain) and writes DER or, like
// `openssl cms -outform PEM`, PEM; whatever it writes, `openssl cms` reads
// and verifies up to the root, and tarn-verify reads it as it was written.
TEST(SignHosts, SignerAndSignatureInEveryForm)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    Places places = FilePlaces();
    const std::string dir = tarntest::PerTestDir();
    places["certder"] = pki.Path("leafA.cert.der");
    places["intder"] = pki.Path("int.cert.der");
    places["sig"] = dir + "/forms.p7s";
    places["der"] = dir + "/forms.der";
    places["root"] = pki.Path("root.cert.pem");
    places["withint"] = tarntest::WriteTempFile("signhosts-forms-cas.pem",
                                                tarntest::ReadFile(places.at("root")) +
                                                    tarntest::ReadFile(places.at("int")));
    const FormRow rows[] = {
        {"PEM certificate and key", {"--cert", "{cert}", "--key", "{key}"}, "DER", 1},
        {"DER certificate", {"--cert", "{certder}", "--key", "{key}"}, "DER", 1},
        {"DER chain", {"--cert", "{certder}", "--key", "{key}", "--chain", "{intder}"}, "DER", 2},
        // The file holds Int and the root beside the signer.
        {"PKCS#12 with its chain", {"--p12", "{p12}", "--pass-file", "{p12pass}"}, "DER", 3},
        {"PEM output", {"--cert", "{cert}", "--key", "{key}", "--outform", "PEM"}, "PEM", 1},
        {"PKCS#12, PEM output",
         {"--p12", "{p12}", "--pass-file", "{p12pass}", "--outform", "PEM"},
         "PEM",
         3},
    };
    for (const FormRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--in", places.at("doc"), "--out", places.at("sig")};
        for (const std::string& a : row.signer)
            args.push_back(FilledIn(a, places));
        const tarntest::HostResult made = tarntest::RunHost("tarn-sign", args);
        ASSERT_EQ(0, made.status) << made.err;
        EXPECT_NE(std::string::npos,
                  made.out.find(std::string(" bytes, ") + row.form + ", level B"))
            << made.out;
        const std::string written = tarntest::ReadFile(places.at("sig"));
        if (std::string(row.form) == "PEM") {
            // The armour and 64 characters a line, as OpenSSL writes it.
            const std::string begin = "-----BEGIN CMS-----\n", end = "-----END CMS-----\n";
            ASSERT_EQ(0u, written.find(begin)) << written;
            ASSERT_EQ(written.size() - end.size(), written.rfind(end)) << written;
            std::istringstream body(
                written.substr(begin.size(), written.size() - begin.size() - end.size()));
            std::vector<size_t> widths;
            for (std::string line; std::getline(body, line);)
                widths.push_back(line.size());
            ASSERT_FALSE(widths.empty());
            for (size_t i = 0; i + 1 < widths.size(); ++i)
                EXPECT_EQ(64u, widths[i]) << "line " << i;
            EXPECT_TRUE(widths.back() >= 1 && widths.back() <= 64) << widths.back();
            tarntest::RunTool(FilledIn(
                "openssl cms -cmsout -inform PEM -in {sig} -outform DER -out {der}", places));
        } else {
            tarntest::RunTool(FilledIn("cp {sig} {der}", places));
        }
        const std::string certs = tarntest::RunTool(FilledIn(
            "openssl pkcs7 -inform DER -in {der} -print_certs | grep -c '^subject='", places));
        EXPECT_EQ(std::to_string(row.certificates) + "\n", certs);
        // The intermediate comes from the signature where it carries it.
        const std::string oracle = tarntest::RunTool(
            FilledIn("openssl cms -verify -binary -inform DER -in {der} -CAfile " +
                         std::string(row.certificates > 1 ? "{root}" : "{withint}") +
                         " -purpose any -out /dev/null 2>&1; echo status=$?",
                     places));
        EXPECT_NE(std::string::npos, oracle.find("status=0")) << oracle;
        const tarntest::HostResult checked =
            tarntest::RunHost("tarn-verify", {"--in", places.at("sig")});
        EXPECT_EQ(0, checked.status) << checked.out << checked.err;
        EXPECT_NE(std::string::npos, checked.out.find("Result: every check holds")) << checked.out;
    }
}

struct VerifyFormRow
{
    const char* name;
    const char* make;  // the command that makes {sig} from the DER signature {der}
    int status;
    std::string line;  // ECMAScript, searched in the output the row looks at
    Stream stream;
};

// tarn-verify reads a signature as DER or PEM, by its content: the
// armour of `openssl cms` and of `openssl pkcs7`; PEM of another kind and
// damaged PEM are named, never read as something else.
TEST(SignHosts, VerifyReadsPemAndDer)
{
    Places places = FilePlaces();
    const std::string dir = tarntest::PerTestDir();
    places["der"] = dir + "/verify-forms.der";
    places["sig"] = dir + "/verify-forms.sig";
    tarntest::RunTool(FilledIn("openssl cms -sign -cades -binary -nodetach -md sha256 -in {doc} "
                               "-signer {cert} -inkey {key} -outform DER -out {der}",
                               places));
    const VerifyFormRow rows[] = {
        {"DER", "cp {der} {sig}", 0, "^Result: every check holds$", Stream::Out},
        {"PEM of openssl cms", "openssl cms -cmsout -inform DER -in {der} -outform PEM -out {sig}",
         0, "^Result: every check holds$", Stream::Out},
        {"PEM of openssl pkcs7", "openssl pkcs7 -inform DER -in {der} -outform PEM -out {sig}", 0,
         "^Result: every check holds$", Stream::Out},
        {"PEM with CR LF line ends and text before it",
         "(echo 'a signature:'; openssl cms -cmsout -inform DER -in {der} -outform PEM) | "
         "sed 's/$/\\r/' > {sig}",
         0, "^Result: every check holds$", Stream::Out},
        // PEM of another kind goes to the library, which refuses it.
        {"a certificate, not a signature", "cp {cert} {sig}", 3,
         "^tarn-verify: {sig}: error 114: [A-Z]", Stream::Err},
        {"PEM without its end line",
         "openssl cms -cmsout -inform DER -in {der} -outform PEM | head -n 3 > {sig}", 3,
         "^tarn-verify: {sig}: its -----BEGIN CMS----- block has no end line$", Stream::Err},
        {"a character outside Base64",
         "openssl cms -cmsout -inform DER -in {der} -outform PEM | sed '2s/^./!/' > {sig}", 3,
         "^tarn-verify: {sig}: error 111: ", Stream::Err},
    };
    for (const VerifyFormRow& row : rows) {
        SCOPED_TRACE(row.name);
        tarntest::RunTool(FilledIn(row.make, places));
        CheckRow({row.name, "tarn-verify", {"--in", "{sig}"}, row.status, row.stream, row.line},
                 places);
    }
}

struct WeakRow
{
    const char* md;  // openssl's digest name
    bool weak;
};

// A signer's digest with known collisions is named on its line; the
// signature is otherwise judged as before and the exit status stays.
TEST(SignHosts, WeakDigestsAreMarked)
{
    Places places = FilePlaces();
    places["sig"] = tarntest::PerTestDir() + "/weak.p7s";
    const WeakRow rows[] = {{"md5", true}, {"sha1", true}, {"sha224", false}, {"sha256", false}};
    for (const WeakRow& row : rows) {
        SCOPED_TRACE(row.md);
        tarntest::RunTool(FilledIn("openssl cms -sign -binary -nodetach -md " +
                                       std::string(row.md) +
                                       " -in {doc} -signer {cert} -inkey {key} -outform DER "
                                       "-out {sig}",
                                   places));
        const tarntest::HostResult r = tarntest::RunHost("tarn-verify", {"--in", places.at("sig")});
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("^  Algorithms: +") + row.md +
                                                            (row.weak ? " \\(weak\\), " : ", "),
                                                        std::regex::multiline)))
            << r.out;
        EXPECT_EQ(row.weak, r.out.find("(weak)") != std::string::npos) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("Result: every check holds")) << r.out;
    }
}

}  // namespace
