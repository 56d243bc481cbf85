// What the hosts print of text that comes from outside (file names,
// certificates' names, the libraries' texts and log lines), and which of the
// libraries' log lines reach standard error: by -v level, and without -v
// when a call fails. See host_rows.h for what every row checks besides its
// own pattern.
#include "host_rows.h"

#include <velcor/LogCallbacks.h>

#include "common/host_log.h"
#include "common/host_text.h"
#include "common/tools.h"
#include "peers/LocalPeers.h"
#include "pki/TestPki.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using tarntest::CheckRow;
using tarntest::HostRow;
using tarntest::Places;
using tarntest::Stream;

struct TextRow
{
    const char* name;
    std::string in;
    std::string out;
};

// A terminal acts on C0 and C1 controls and DEL, and turns text around at
// the bidirectional controls; bytes that are not UTF-8 are shown as it
// pleases. Each of them is escaped, and nothing else is.
TEST(HostText, PrintableEscapesWhatDrivesATerminal)
{
    const TextRow rows[] = {
        {"ASCII and the library's own escapes stay", "CN=a\\2Cb, O=x y", "CN=a\\2Cb, O=x y"},
        {"line breaks and a tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"ESC of a colour sequence", "\x1b[31mred", "\\x1B[31mred"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
        {"C1 controls NEL and CSI", "\xC2\x85x\xC2\x9B", "\\u0085x\\u009B"},
        {"the first character past C1 stays", "\xC2\xA0", "\xC2\xA0"},
        {"right-to-left override", "abc\xE2\x80\xAEgpj.exe", "abc\\u202Egpj.exe"},
        {"embeddings and isolates", "\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA9",
         "\\u202A\\u202D\\u2066\\u2069"},
        {"their neighbours stay", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"letters of other scripts stay", "\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80",
         "\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
        {"a byte that is no UTF-8",
         "a\xFF"
         "b",
         "a\\xFFb"},
        {"a sequence cut at the end", "a\xE2\x80", "a\\xE2\\x80"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"an overlong C1 control", "\xE0\x82\x9B", "\\xE0\\x82\\x9B"},
        {"an overlong override", "\xF0\x82\x80\xAE", "\\xF0\\x82\\x80\\xAE"},
        {"a surrogate half", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    };
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.out, example::Printable(row.in));
        // Printing text that was printed once changes nothing.
        EXPECT_EQ(row.out, example::Printable(row.out));
    }
}

// A log text keeps its line breaks, each followed by the indent; a lone
// carriage return would return to the start of the line and is escaped.
TEST(HostText, PrintableLinesKeepsLineBreaksOnly)
{
    const TextRow rows[] = {
        {"two lines", "a\nb", "a\n    b"},
        {"CR LF, and ESC on the next line", "a\r\n\x1b[2Jb", "a\n    \\x1B[2Jb"},
        {"a lone CR", "a\rb", "a\\rb"},
        {"an override does not reach the next line",
         "\xE2\x80\xAE"
         "a\nb",
         "\\u202Ea\n    b"},
    };
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.out, example::PrintableLines(row.in, "    "));
    }
}

// No byte a terminal acts on, and no override, in what a host printed.
void ExpectNothingRaw(const std::string& what, const std::string& text)
{
    for (unsigned char c : text)
        EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7F)
            << what << " holds byte " << int(c) << ":\n"
            << text;
    EXPECT_EQ(std::string::npos, text.find("\xE2\x80\xAE")) << what << ":\n" << text;
}

// A CA and a signer whose names carry U+202E (a name that reads as
// "...exe.pdf"), and file names with a line break and a colour sequence.
Places OutsidePlaces()
{
    const std::string dir = tarntest::PerTestDir();
    const std::string rlo = "\xE2\x80\xAE";
    Places p;
    p["doc"] = tarntest::WriteTempFile("output-doc.txt", "a document\n");
    p["ca"] = dir + "/rlo-ca.pem";
    p["cert"] = dir + "/rlo-signer.pem";
    p["key"] = dir + "/rlo-signer.key";
    tarntest::RunTool(
        "cd '" + dir +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout rlo-ca.key -out "
        "rlo-ca.pem -days 30 -utf8 -subj '/CN=Root " +
        rlo +
        "cod.exe' -addext "
        "'basicConstraints=critical,CA:true' -addext 'keyUsage=critical,keyCertSign,cRLSign' "
        "2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout rlo-signer.key -out "
        "rlo-signer.csr -utf8 -subj '/CN=Signer " +
        rlo +
        "fdp.exe' 2>/dev/null && "
        "printf 'keyUsage=critical,digitalSignature,nonRepudiation\\n' > rlo.ext && "
        "openssl x509 -req -in rlo-signer.csr -CA rlo-ca.pem -CAkey rlo-ca.key -CAcreateserial "
        "-out rlo-signer.pem -days 30 -extfile rlo.ext 2>/dev/null");
    p["signer.shown"] = "CN=Signer \\u202Efdp.exe";
    p["ca.shown"] = "CN=Root \\u202Ecod.exe";
    p["sig"] = dir + "/sig\n\x1b[31mred.p7s";
    p["sig.shown"] = dir + "/sig\\n\\x1B[31mred.p7s";
    // The document under a name that ends in a colour sequence: no signature.
    p["nosig"] = dir + "/doc\x1b[0m.p7s";
    std::ofstream(p["nosig"]) << "a document\n";
    p["nosig.shown"] = dir + "/doc\\x1B[0m.p7s";
    p["missing"] = dir + "/gone\r\x1b[2K.p7s";
    p["missing.shown"] = dir + "/gone\\r\\x1B[2K.p7s";
    return p;
}

// Names and file names from outside reach standard output and the error
// line escaped, the way the library escapes control bytes in names.
TEST(HostOutput, OutsideTextIsEscaped)
{
    const Places places = OutsidePlaces();
    const HostRow rows[] = {
        {"file name on the Signed line",
         "tarn-sign",
         {"--in", "{doc}", "--cert", "{cert}", "--key", "{key}", "--out", "{sig}"},
         0,
         Stream::Out,
         "^Signed: {sig.shown} \\(.*\\)$"},
        {"signer's name on the Signer line",
         "tarn-sign",
         {"--in", "{doc}", "--cert", "{cert}", "--key", "{key}", "--out", "{sig}"},
         0,
         Stream::Out,
         "^Signer: {signer.shown}$"},
        {"file name on the Signature line",
         "tarn-verify",
         {"--in", "{sig}"},
         0,
         Stream::Out,
         "^Signature: {sig.shown} \\(.*\\)$"},
        {"signer's name on the Signer line",
         "tarn-verify",
         {"--in", "{sig}"},
         0,
         Stream::Out,
         "^Signer 1: {signer.shown}$"},
        {"file name on an error line with the library's number",
         "tarn-verify",
         {"--in", "{nosig}"},
         3,
         Stream::Err,
         "^tarn-verify: {nosig.shown}: error 114: "},
        {"file name on an error line of the host's",
         "tarn-verify",
         {"--in", "{missing}"},
         3,
         Stream::Err,
         "^tarn-verify: {missing.shown}: No such file or directory$"},
    };
    for (const HostRow& row : rows) {
        const tarntest::HostResult r = CheckRow(row, places);
        ExpectNothingRaw(std::string(row.host) + " " + row.name + ": stdout", r.out);
        ExpectNothingRaw(std::string(row.host) + " " + row.name + ": stderr", r.err);
    }

    // A -v log line naming both certificates: no CRL is given, so the
    // revocation check of the signer's certificate is not possible.
    const tarntest::HostResult r = tarntest::RunHost(
        "tarn-validate", {"--in", places.at("sig"), "--trust", places.at("ca"), "-v"});
    EXPECT_EQ(2, r.status) << r.out << r.err;
    ExpectNothingRaw("tarn-validate -v: stdout", r.out);
    ExpectNothingRaw("tarn-validate -v: stderr", r.err);
    bool named = false;
    for (const std::string& line : tarntest::LogLines("tarn-validate", r.err))
        named = named || (line.find(places.at("signer.shown")) != std::string::npos &&
                          line.find(places.at("ca.shown")) != std::string::npos);
    EXPECT_TRUE(named) << "no log line names the signer and its CA\n" << r.err;
}

// The log line kinds (Error, Warning, Info, Debug) of a run.
std::set<std::string> Kinds(const std::string& host, const std::string& err)
{
    static const std::regex kKind("^[^:]+: ([A-Za-z]+) ");
    std::set<std::string> kinds;
    std::smatch m;
    for (const std::string& line : tarntest::LogLines(host, err))
        if (std::regex_search(line, m, kKind))
            kinds.insert(m[1]);
    return kinds;
}

struct LevelRow
{
    const char* flag;
    std::set<std::string> allowed;   // the kinds that may show
    std::set<std::string> required;  // the kinds that must show
};

// -v shows the libraries' Error and Warning lines, -vv all four kinds;
// without -v a run that succeeds shows none.
TEST(HostLog, VerbosityChoosesTheLineKinds)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    const std::string sig = tarntest::PerTestDir() + "/levels.p7s";
    const tarntest::HostResult signing = tarntest::RunHost(
        "tarn-sign",
        {"--in", tarntest::WriteTempFile("levels-doc.txt", "a document\n"), "--cert",
         pki.Path("leafA.cert.pem"), "--key", pki.Path("leafA.key.pem"), "--out", sig});
    ASSERT_EQ(0, signing.status) << signing.err;

    const LevelRow rows[] = {
        {"", {}, {}},
        {"-v", {"Error", "Warning"}, {}},
        {"--verbose", {"Error", "Warning"}, {}},
        {"-vv", {"Error", "Warning", "Info", "Debug"}, {"Debug"}},
    };
    for (const LevelRow& row : rows) {
        SCOPED_TRACE(std::string("flag '") + row.flag + "'");
        std::vector<std::string> args = {"--in", sig};
        if (*row.flag)
            args.push_back(row.flag);
        const tarntest::HostResult r = tarntest::RunHost("tarn-verify", args);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        const std::set<std::string> kinds = Kinds("tarn-verify", r.err);
        for (const std::string& kind : kinds)
            EXPECT_EQ(1u, row.allowed.count(kind)) << kind << " lines shown:\n" << r.err;
        for (const std::string& kind : row.required)
            EXPECT_EQ(1u, kinds.count(kind)) << "no " << kind << " line:\n" << r.err;
    }
}

struct CauseRow
{
    HostRow row;        // without -v
    const char* cause;  // what the kept line says (ECMAScript), or null: none
};

// Without -v a failure's error line is followed by the last Error line the
// library logged in the failing call, the one -v shows last; when the
// library logged none, -v shows nothing more either, and the error line
// sends no one there.
TEST(HostLog, FailureShowsTheLibrarysLastErrorLine)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    Places places;
    places["doc"] = tarntest::WriteTempFile("cause-doc.txt", "a document\n");
    places["cert"] = pki.Path("leafA.cert.pem");
    places["enckey"] = pki.Path("leafA.key.enc.pem");
    places["derkey"] = pki.Path("leafA.key.der");
    places["wrongpass"] =
        tarntest::WriteTempFile("cause-wrong.pass", "not-" + pki.Password("leafA.key.enc.pem"));
    places["out"] = tarntest::PerTestDir() + "/never.p7s";
    const CauseRow rows[] = {
        {{"wrong password",
          "tarn-sign",
          {"--in", "{doc}", "--cert", "{cert}", "--key", "{enckey}", "--pass-file", "{wrongpass}",
           "--out", "{out}"},
          3,
          Stream::Err,
          "^tarn-sign: {enckey}: error 132: [^(]*$"},
         nullptr},
        {{"DER key",
          "tarn-sign",
          {"--in", "{doc}", "--cert", "{cert}", "--key", "{derkey}", "--out", "{out}"},
          3,
          Stream::Err,
          "^tarn-sign: {derkey}: error 107: [^(]*$"},
         nullptr},
        {{"no CMS",
          "tarn-verify",
          {"--in", "{doc}"},
          3,
          Stream::Err,
          "^tarn-verify: {doc}: error 114: [^(]*$"},
         "^tarn-verify: Error Velcor\\.SignedCms: .*asn1"},
    };
    for (const CauseRow& c : rows) {
        const tarntest::HostResult quiet = CheckRow(c.row, places);
        const std::string kept = tarntest::KeptCause(c.row.host, quiet.err);
        if (c.cause) {
            EXPECT_TRUE(std::regex_search(kept, std::regex(c.cause))) << quiet.err;
        } else {
            EXPECT_EQ(1, std::count(quiet.err.begin(), quiet.err.end(), '\n')) << quiet.err;
        }

        HostRow verbose = c.row;
        verbose.name = "with -v";
        verbose.args.push_back("-v");
        const tarntest::HostResult loud = CheckRow(verbose, places);
        const std::vector<std::string> logs = tarntest::LogLines(c.row.host, loud.err);
        SCOPED_TRACE(std::string(c.row.host) + ": " + c.row.name + "\n" + loud.err);
        if (!c.cause) {
            EXPECT_TRUE(logs.empty());
            continue;
        }
        // The kept line is -v's last Error text on one line: it starts with
        // that text's first line.
        std::string last;
        for (const std::string& text : logs)
            if (text.find(": Error ") != std::string::npos)
                last = text.substr(0, text.find('\n'));
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(0u, kept.compare(0, last.size(), last)) << kept;
    }
}

struct HintRow
{
    const char* name;
    bool error;          // the library logged an Error line
    bool warning;        // ... a Warning line
    int verbosity;       // the count of -v
    const char* detail;  // the exception's detail
    bool cause;          // the kept Error line follows the error line
    bool hint;           // the error line points to --verbose
};

// What the error line of a failure adds: without -v the library's last
// Error line, or where it logged only a Warning (which -v would show) the
// pointer to --verbose; nothing when -v already shows it all, and no
// pointer when the library gave its detail.
TEST(HostLog, ErrorLineSaysWhereTheCauseIs)
{
    const HintRow rows[] = {
        {"nothing logged", false, false, 0, "", false, false},
        {"a Warning only", false, true, 0, "", false, true},
        {"a Warning, and a detail", false, true, 0, "the detail", false, false},
        {"an Error", true, false, 0, "", true, false},
        {"an Error and a Warning", true, true, 0, "", true, false},
        {"an Error, with -v", true, false, 1, "", false, false},
    };
    const LogCallbacks* table = example::LogTable(0);
    void* handle = nullptr;
    ASSERT_EQ(1, table->open(u"Velcor.SignedCms", &handle));
    EXPECT_EQ(0, table->isInfoEnabled(handle));
    EXPECT_EQ(0, table->isDebugEnabled(handle));
    EXPECT_EQ(nullptr, table->writeInfo);
    EXPECT_EQ(nullptr, table->writeDebug);
    for (const HintRow& row : rows) {
        SCOPED_TRACE(row.name);
        example::ForgetLibraryLog();
        if (row.error) {
            table->writeError(handle, u"Decode: an earlier failure");
            table->writeError(handle, u"Decode: failed openssl errors:\n\x1b[2Jqueue\n");
        }
        if (row.warning)
            table->writeWarning(handle, u"Decode: a warning");
        const example::HostFailure failure =
            example::LibraryFailure(114, "Invalid message format.", row.detail, row.verbosity);
        EXPECT_EQ(row.cause ? "tarn: Error Velcor.SignedCms: Decode: failed openssl errors: "
                              "\\x1B[2Jqueue"
                            : "",
                  failure.cause);
        EXPECT_EQ(row.hint,
                  failure.message.find("(--verbose shows the cause)") != std::string::npos)
            << failure.message;
        // A line is kept for one failure only.
        EXPECT_EQ("", example::LibraryFailure(114, "Invalid message format.", "", 0).cause);
    }
    table->close(handle);
}

}  // namespace
