// tarn-validate as a user meets it: help, bad command lines and files, and
// its verdicts (exit status and report) over signatures of the test PKI
// made here by `openssl cms -sign -cades`, by the library (an EPES
// signature) and stamped by `openssl ts -reply` with the PKI's TSA.
// Every row runs the real program; see host_rows.h for what CheckRow
// checks besides its own pattern.
#include "host_rows.h"

#include "common/tools.h"
#include "peers/LocalPeers.h"
#include "pki/TestPki.h"
#include "velcor_start.h"

#include <brasko/TarnArray.h>
#include <velcor/CryptHash.h>
#include <velcor/CryptKey.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/SignedCades.h>
#include <velcor/SignerCades.h>
#include <velcor/X509Certificate.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <ctime>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using tarntest::CheckRow;
using tarntest::HostRow;
using tarntest::Places;
using tarntest::Stream;

// Each {name} in the text is replaced by its value. With q set to /t/leafQ.p7s, "-in {q}" becomes
// "-in /t/leafQ.p7s". A name that is not in `places` stays as it stands, braces included, which is
// why regex counts such as {4} and awk blocks such as { print } pass through unchanged.
std::string FilledIn(std::string text, const Places& places)
{
    // The inner loop searches from the start again after each replacement, so every occurrence is
    // filled. A value must therefore not contain its own placeholder, or the loop would not end.
    // The 2 added to the name's length covers the two braces.
    for (const auto& [name, value] : places)
        for (size_t at; (at = text.find("{" + name + "}")) != std::string::npos;)
            text.replace(at, name.size() + 2, value);
    return text;
}

// How many lines match `pattern`.
size_t CountLines(const std::string& text, const std::string& pattern)
{
    // The multiline flag lets ^ and $ match at the ends of each line and not just of the whole
    // text. A dot does not match a line break in this grammar, so a pattern that spans lines has
    // to spell out \n.
    const std::regex re(pattern, std::regex::multiline);
    // This counts matches, not lines: a pattern that could match twice on one line would count
    // twice. Callers start their patterns with ^, which gives at most one match a line. A
    // default-built iterator marks the end of the sequence.
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// The pattern may match any part of the text, so one without a closing $ accepts whatever follows
// on the line. It may also contain \n and cover two neighbouring lines, as the rows do that tie a
// heading to the indication right below it.
bool HasLine(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex(pattern, std::regex::multiline));
}

// An EPES signature by `role` over `doc`, made by the library with the
// policy document at `policyPath` (openssl cms cannot add a
// signature-policy identifier).
std::string LibraryEpesSignature(const std::string& role, const std::string& doc,
                                 const std::string& policyPath)
{
    using namespace VelcorLib;
    // This function uses the library inside the test process, while the rows run tarn-validate as
    // a program, so the start call comes before the first library object here.
    tarntest::StartVelcorForTests();
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    // The length comes from size() and not from a terminator, because DER holds zero bytes that
    // would cut a C string short.
    auto bytes = [](const std::string& s) {
        return tarnstd::TarnArray<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                                 s.size());
    };
    SignaturePolicy policy(bytes(tarntest::ReadFile(policyPath)));
    X509Certificate cert(pki.Text(role + ".cert.pem").c_str());
    // The PEM text needs a named string: BIO_new_mem_buf reads from the caller's memory without
    // copying it, so the string has to live until the key has been read.
    const std::string pem = pki.Text(role + ".key.pem");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // No passphrase callback is given, so the key file is expected to be unencrypted. The result
    // is null when the PEM holds no readable private key.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns a string.
    EXPECT_NE(nullptr, key) << role;
    CryptKey* wrapped = CryptKey::CreateKey(key);
    // The wrapper and then the EVP_PKEY are released right after this call, before anything is
    // signed. The code thus relies on the certificate keeping its own hold on the key.
    cert.SetPrivateKey(wrapped);
    delete wrapped;
    EVP_PKEY_free(key);
    // The signer is built from the certificate only after the private key has been set on it; keep
    // this order, since signing needs both.
    SignerCades signer(cert);
    signer.SetHashAlgorithm(CryptHash::cptHashSHA256);
    signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    // The signer is handed the address of the local policy, which is declared before it and so
    // outlives it and the Sign call below.
    signer.SetSignaturePolicy(&policy);
    SignedCades cms(bytes(tarntest::ReadFile(doc)));
    cms.Sign(signer, SignedCades::cptCadesEPES, 0);
    const tarnstd::TarnArray<unsigned char> der = cms.Encode();
    // Pointer and length are both passed so that the whole DER is copied, zero bytes included,
    // before the array goes out of scope.
    return std::string(reinterpret_cast<const char*>(der.GetData()), der.GetSize());
}

// The files every row may name, none of them a signature.
Places FilePlaces()
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    const std::string dir = tarntest::PerTestDir();
    Places p;
    p["dir"] = dir + "/a-folder";
    // The result is not checked because the function runs many times in one test: from the second
    // call on the folder is already there and mkdir fails with EEXIST, which leaves what the rows
    // need.
    mkdir(p["dir"].c_str(), 0755);
    // Nothing may create this path: the rows that name it expect "No such file or directory".
    p["missing"] = dir + "/no-such-file";
    // Besides being the content that gets signed, this plain text serves as a file that holds
    // neither a CMS nor a certificate in the file error rows.
    p["doc"] = tarntest::WriteTempFile("validate-doc.txt", "a document to validate\n");
    p["root"] = pki.Path("root.cert.pem");
    // The rows give this to --crl, --ocsp and --policy, where the file opens and reads well but
    // cannot be parsed.
    p["garbage"] = tarntest::WriteTempFile("validate-garbage.der", "not DER at all");
    return p;
}

// The signatures and files the rows name, made once per process in the
// test's own folder.
const Places& Signatures()
{
    // The lambda runs on the first call only, so the folder is that of whichever test calls first,
    // and later tests read the same files from there. The map is const; a test that needs more
    // places takes a copy and adds to it.
    static const Places places = [] {
        const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
        const std::string dir = tarntest::PerTestDir();
        Places p = FilePlaces();
        // Its text must differ from that of {doc}: the rows with changed content rest on this
        // difference.
        p["other"] = tarntest::WriteTempFile("validate-other.txt", "another document\n");
        p["int"] = pki.Path("int.cert.pem");
        p["tsa"] = pki.Path("tsa.cert.pem");
        p["crlint"] = pki.Path("crl.int-now.der");
        p["crlroot"] = pki.Path("crl.root-now.der");
        p["ocspresp"] = pki.Path("ocsp.leafR-leafA.resp");
        // This adds places such as {leafQ.cert} and {leafQ.key}. The dot is just part of the name
        // to FilledIn.
        for (const char* role : {"leafQ", "leafA"}) {
            p[std::string(role) + ".cert"] = pki.Path(std::string(role) + ".cert.pem");
            p[std::string(role) + ".key"] = pki.Path(std::string(role) + ".key.pem");
        }
        // The placeholders stay unfilled here and each use fills them together with its own
        // options. -binary signs the bytes of {doc} without converting line ends, and -certfile
        // puts the intermediate into the signature, so a run needs no --untrusted. Without
        // -nodetach openssl leaves the content out.
        const std::string sign = "openssl cms -sign -cades -binary -md sha256 -in {doc} "
                                 "-certfile {int} -outform DER ";
        // Each output path has to be in the map before the command that names it is filled in,
        // since FilledIn would leave an unknown {q} in the command line.
        p["q"] = dir + "/leafQ.p7s";
        tarntest::RunTool(
            FilledIn(sign + "-nodetach -signer {leafQ.cert} -inkey {leafQ.key} -out {q}", p));
        p["qdetached"] = dir + "/leafQ-detached.p7s";
        tarntest::RunTool(
            FilledIn(sign + "-signer {leafQ.cert} -inkey {leafQ.key} -out {qdetached}", p));
        p["a"] = dir + "/leafA.p7s";
        tarntest::RunTool(
            FilledIn(sign + "-nodetach -signer {leafA.cert} -inkey {leafA.key} -out {a}", p));
        // A second signer (leafA) beside leafQ.
        p["two"] = dir + "/two.p7s";
        // -resign reads leafQ's signature and adds a signer to it, so this has to run after {q} is
        // written. The signers form a DER SET, which is sorted by encoding, so leafA may come out
        // as the first or the second.
        tarntest::RunTool(
            FilledIn("openssl cms -resign -cades -binary -md sha256 -inform DER -in {q} -signer "
                     "{leafA.cert} -inkey {leafA.key} -outform DER -out {two}",
                     p));
        // A signature time stamp over leafQ's signature value, from the
        // PKI's TSA at the present, added as the unsigned attribute.
        const std::string pyfx = std::string(TARN_PYTHON) + " '" + TARN_ATS_FIXTURE + "' ";
        const std::string hash = tarntest::RunTool(FilledIn(pyfx + "signature-hash sha256 {q}", p));
        // The line end is cut off because the hash goes into the middle of a shell command, where
        // a line break would end the command early. If the output has none, find_first_of gives
        // npos and substr keeps the whole text.
        p["hash"] = hash.substr(0, hash.find_first_of("\r\n"));
        p["tsacnf"] = dir + "/tsa.cnf";
        p["serial"] = dir + "/tsa.serial";
        // openssl ts -reply reads and advances the serial file its configuration names. The copy
        // points to a file in this test's folder, seeded with 01, so the PKI's own files stay as
        // they are. sed uses | as its delimiter because the path contains slashes.
        tarntest::RunTool("sed 's|^serial .*|serial = " + p["serial"] + "|' '" +
                          pki.Path("tsa.cnf") + "' > '" + p["tsacnf"] + "' && echo 01 > '" +
                          p["serial"] + "'");
        p["tsq"] = dir + "/q.tsq";
        p["tsr"] = dir + "/q.tsr";
        p["token"] = dir + "/q.token.der";
        // The three steps are joined by && because each reads the file of the one before. -cert
        // asks the TSA to put its certificate into the token. The last step takes the bare token
        // out of the reply, since the attribute carries the token without the response's status.
        tarntest::RunTool(FilledIn(
            "openssl ts -query -digest {hash} -sha256 -cert -out {tsq} 2>/dev/null && "
            "openssl ts -reply -config {tsacnf} -section tsa_default -queryfile {tsq} -out {tsr} "
            "2>/dev/null && openssl ts -reply -in {tsr} -token_out -out {token} 2>/dev/null",
            p));
        p["qt"] = dir + "/leafQ-T.p7s";
        // An unsigned attribute is not covered by the signer's signature, so the token can be
        // added afterwards and leafQ's signature still verifies.
        tarntest::RunTool(
            FilledIn(pyfx + "add-unsigned {q} 1.2.840.113549.1.9.16.2.14 {token} {qt}", p));
        // An EPES signature, and its policy document for --policy.
        p["policydir"] = dir + "/policies";
        // The generator has to run before the EPES signature is made, because LibraryEpesSignature
        // reads good.der from the folder it fills.
        tarntest::RunTool(std::string(TARN_PYTHON) + " '" + TARN_SPV_GENERATOR + "' '" +
                          p["policydir"] + "' '" + pki.Path("root.cert.der") + "' '" +
                          pki.Path("other.cert.der") + "'");
        p["policy"] = p["policydir"] + "/good.der";
        // The policy document used for signing is the same file the rows later pass to --policy,
        // so the row that gives it cannot differ from the signature by a wrong document.
        p["epes"] = tarntest::WriteTempFile("validate-epes.p7s",
                                            LibraryEpesSignature("leafQ", p["doc"], p["policy"]));
        return p;
    }();
    return places;
}

// The arguments every validation row starts with: the root trusted, the
// chain's CRLs of the present given.
std::vector<std::string> WithChain(std::vector<std::string> more)
{
    // These are placeholders, not paths; they are filled in together with the row's own arguments.
    // A row that needs a different anchor or different CRLs has to write out its whole list,
    // because the arguments passed in are only appended to these six.
    std::vector<std::string> args = {"--trust",  "{root}", "--crl",
                                     "{crlint}", "--crl",  "{crlroot}"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The first call also makes all the signatures, through Signatures(). Only places in that shared
// map are filled, so tests with places of their own call FilledIn with their own map instead.
std::vector<std::string> Filled(const std::vector<std::string>& args)
{
    std::vector<std::string> out;
    for (const std::string& a : args)
        out.push_back(FilledIn(a, Signatures()));
    return out;
}

// --help and -h: the whole text on standard output, status 0, every option,
// every exit status and what a time stamp needs.
TEST(ValidateHost, HelpNamesEveryFlagAndExitStatus)
{
    for (const char* flag : {"--help", "-h"}) {
        // The row has no placeholders, hence the empty map given to CheckRow below.
        const HostRow row{"help", "tarn-validate", {flag}, 0, Stream::Out, "^usage: tarn-validate"};
        const tarntest::HostResult r = CheckRow(row, {});
        SCOPED_TRACE(flag);
        EXPECT_EQ("", r.err);
        // These are plain substrings, not patterns, so dots and quotes in them stand for
        // themselves.
        for (const char* text :
             {"--in", "--content", "--trust", "--time", "--policy", "--tsa-trust", "--untrusted",
              "--crl", "--ocsp", "--signer", "--verbose", "-vv", "--help",
              "1.3.6.1.4.1.61094.20.2.0", "1 is the first", "TOTAL-PASSED",
              "DOES NOT MATCH\" after the indication", "up to 1 GiB each. --content is read in pieces"})
            EXPECT_NE(std::string::npos, r.out.find(text)) << text;
        // The line break is part of the expected text here and in the next check, so wrapping the
        // help differently makes the test fail even if the words stay the same.
        EXPECT_NE(std::string::npos, r.out.find("without --tsa-trust every time stamp ends\n"
                                                "indeterminate"))
            << r.out;
        EXPECT_NE(std::string::npos, r.out.find("or --content differs from\n"
                                                "     the embedded content"))
            << r.out;
        // The statuses are searched from this heading on, so that a digit elsewhere in the help
        // does not count. Each must start a line with two spaces before it and two after. The
        // ASSERT stops the test when the heading is absent, since a search from npos finds
        // nothing.
        const size_t list = r.out.find("Exit status:");
        ASSERT_NE(std::string::npos, list);
        for (const char* status : {"0", "1", "2", "3", "4"})
            EXPECT_NE(std::string::npos, r.out.find(std::string("\n  ") + status + "  ", list))
                << status;
    }
}

// Usage errors: one line naming the problem, status 4.
TEST(ValidateHost, BadCommandLinesAreNamed)
{
    // {doc} is no signature, yet these rows expect 4 and not the 3 of an unusable file: the
    // command line must be judged before --in is parsed. Each row has one fault in an otherwise
    // complete command line, except where the missing part is the fault.
    const HostRow rows[] = {
        {"unknown flag",
         "tarn-validate",
         {"--in", "{doc}", "--trust", "{root}", "--strict"},
         4,
         Stream::Err,
         "^tarn-validate: unknown option '--strict' \\(see tarn-validate --help\\)$"},
        {"stray argument",
         "tarn-validate",
         {"--in", "{doc}", "--trust", "{root}", "{doc}"},
         4,
         Stream::Err,
         "^tarn-validate: unexpected argument '{doc}'"},
        {"nothing given", "tarn-validate", {}, 4, Stream::Err, "^tarn-validate: --in is required"},
        {"no anchor",
         "tarn-validate",
         {"--in", "{doc}"},
         4,
         Stream::Err,
         "^tarn-validate: --trust is required"},
        {"value missing",
         "tarn-validate",
         {"--in", "{doc}", "--trust"},
         4,
         Stream::Err,
         "^tarn-validate: --trust needs a value"},
        // It changed only the printed validation time: a report "passed
        // at 2001" of certificates judged at the present.
        {"--time, seconds",
         "tarn-validate",
         {"--in", "{doc}", "--trust", "{root}", "--time", "1000000000"},
         4,
         Stream::Err,
         "^tarn-validate: --time is no longer taken: the validation checks the certificates at "
         "the present only, and its report says so \\(see tarn-validate --help\\)$"},
        {"--time, a date",
         "tarn-validate",
         {"--in", "{doc}", "--trust", "{root}", "--time=2024-03-04"},
         4,
         Stream::Err,
         "^tarn-validate: --time is no longer taken"},
        {"signer not a number",
         "tarn-validate",
         {"--in", "{doc}", "--trust", "{root}", "--signer", "first"},
         4,
         Stream::Err,
         "^tarn-validate: --signer: 'first' is not a signer number \\(1, 2, \\.\\.\\.\\)"},
        // Signers count from 1, as on every line that names one.
        {"signer 0",
         "tarn-validate",
         {"--in", "{doc}", "--trust", "{root}", "--signer", "0"},
         4,
         Stream::Err,
         "^tarn-validate: --signer: '0' is not a signer number"},
        {"tarn-verify's flag",
         "tarn-validate",
         {"--in", "{doc}", "--trust", "{root}", "--digest-alg", "sha256"},
         4,
         Stream::Err,
         "^tarn-validate: unknown option '--digest-alg'"},
    };
    // FilePlaces is enough here, so this test makes no signature and does not call openssl for
    // one.
    for (const HostRow& row : rows)
        CheckRow(row, FilePlaces());
}

// Files that cannot be used: the line names the file and why, status 3,
// and no report is printed.
TEST(ValidateHost, FileErrorsNameTheFile)
{
    // Each row spoils one file and keeps the others usable, so the file named in the error can
    // only be the one under test. The rows on --trust write out their arguments because WithChain
    // would put a good anchor in front. A pattern such as 1[0-9][0-9] accepts any library error
    // from 100 to 199.
    const HostRow rows[] = {
        {"missing --in", "tarn-validate", WithChain({"--in", "{missing}"}), 3, Stream::Err,
         "^tarn-validate: {missing}: No such file or directory$"},
        {"directory as --in", "tarn-validate", WithChain({"--in", "{dir}"}), 3, Stream::Err,
         "^tarn-validate: {dir}: Is a directory$"},
        {"no CMS in --in", "tarn-validate", WithChain({"--in", "{doc}"}), 3, Stream::Err,
         "^tarn-validate: {doc}: error 1[0-9][0-9]: [A-Z]"},
        {"missing --trust",
         "tarn-validate",
         {"--in", "{q}", "--trust", "{missing}"},
         3,
         Stream::Err,
         "^tarn-validate: {missing}: No such file or directory$"},
        {"no certificate in --trust",
         "tarn-validate",
         {"--in", "{q}", "--trust", "{doc}"},
         3,
         Stream::Err,
         "^tarn-validate: {doc}: holds no certificate, PEM or DER$"},
        {"missing --untrusted", "tarn-validate",
         WithChain({"--in", "{q}", "--untrusted", "{missing}"}), 3, Stream::Err,
         "^tarn-validate: {missing}: No such file or directory$"},
        {"no certificate in --untrusted", "tarn-validate",
         WithChain({"--in", "{q}", "--untrusted", "{doc}"}), 3, Stream::Err,
         "^tarn-validate: {doc}: holds no certificate, PEM or DER$"},
        // PEM of another kind goes to the library, which refuses it.
        {"a certificate as --crl", "tarn-validate", WithChain({"--in", "{q}", "--crl", "{int}"}), 3,
         Stream::Err, "^tarn-validate: {int}: error 109: [A-Z]"},
        {"a PEM certificate as --in", "tarn-validate", WithChain({"--in", "{int}"}), 3, Stream::Err,
         "^tarn-validate: {int}: error 1[0-9][0-9]: [A-Z]"},
        {"missing --tsa-trust", "tarn-validate",
         WithChain({"--in", "{q}", "--tsa-trust", "{missing}"}), 3, Stream::Err,
         "^tarn-validate: {missing}: No such file or directory$"},
        {"missing --content", "tarn-validate",
         WithChain({"--in", "{qdetached}", "--content", "{missing}"}), 3, Stream::Err,
         "^tarn-validate: {missing}: No such file or directory$"},
        {"directory as --crl", "tarn-validate", WithChain({"--in", "{q}", "--crl", "{dir}"}), 3,
         Stream::Err, "^tarn-validate: {dir}: Is a directory$"},
        {"no CRL in --crl", "tarn-validate", WithChain({"--in", "{q}", "--crl", "{garbage}"}), 3,
         Stream::Err, "^tarn-validate: {garbage}: error 109: [A-Z]"},
        {"no OCSP response in --ocsp", "tarn-validate",
         WithChain({"--in", "{q}", "--ocsp", "{garbage}"}), 3, Stream::Err,
         "^tarn-validate: {garbage}: error [0-9]+: [A-Z]"},
        {"missing --policy", "tarn-validate", WithChain({"--in", "{q}", "--policy", "{missing}"}),
         3, Stream::Err, "^tarn-validate: {missing}: No such file or directory$"},
        {"no document in --policy", "tarn-validate",
         WithChain({"--in", "{q}", "--policy", "{garbage}"}), 3, Stream::Err,
         "^tarn-validate: {garbage}: error 109: [A-Z]"},
        // The library refuses the index itself.
        {"--signer past the last signer", "tarn-validate",
         WithChain({"--in", "{two}", "--signer", "3"}), 3, Stream::Err,
         "^tarn-validate: {two}: error 163: [A-Z]"},
    };
    for (const HostRow& row : rows) {
        const tarntest::HostResult r = CheckRow(row, Signatures());
        // "SubIndication:" contains this text too, so the one search rules out both lines of a
        // report.
        EXPECT_EQ(std::string::npos, r.out.find("Indication:")) << row.name << "\n" << r.out;
    }
}

// A row here checks several patterns on standard output and the number of reports, where a HostRow
// carries a single pattern; that is why the loop below runs the program itself and does not use
// CheckRow.
struct VerdictRow
{
    const char* name;
    std::vector<std::string> args;
    int status;
    size_t reports;                  // "Signer N of M:" lines
    std::vector<std::string> lines;  // ECMAScript, each searched in standard output
};

// The exit status follows the reports' total indications: 0 passed, 1
// failed, 2 indeterminate; with several reports the worst decides.
TEST(ValidateHost, ExitStatusFollowsTheReports)
{
    // The depth of the indent matters: two spaces mark the total indication of a report, while the
    // indications of single steps stand six or more deep. A step that passed is therefore not
    // taken for a report that passed.
    const std::string passed = "^  Indication: repTotalPassed$";
    // The closing line of a report: the verdict in ETSI's words and the
    // times in ISO 8601 UTC.
    const std::string iso = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z";
    // The leading "; " has to follow the verdict's words at once. "TOTAL-PASSED" therefore does
    // not match a closing line that reads "TOTAL-PASSED, but the content given DOES NOT MATCH".
    const std::string times = "; validation time " + iso + ", best signature time " + iso + "$";
    // The number is a piece of the pattern and not an integer, so "[12]" can stand for either
    // signer. verdict("1", "TOTAL-PASSED") gives a line that starts "Signer 1 (", has a CN= inside
    // the parentheses and goes on "): TOTAL-PASSED; validation time". Parentheses in the words
    // have to be escaped by the caller.
    const auto verdict = [&](const char* number, const char* words) {
        return std::string("^Signer ") + number + " \\([^)]*CN=[^)]+\\): " + words + times;
    };
    // Two rows part the status from what a single line says. An embedded signature with another
    // document given has a total of passed and still ends with 1, because of the mismatch. A time
    // stamp that is indeterminate for want of --tsa-trust leaves the total passed and the status
    // 0. With two signers, one passed (0) and one indeterminate (2) give 2.
    const VerdictRow rows[] = {
        {"leafQ with its chain's CRLs",
         WithChain({"--in", "{q}"}),
         0,
         1,
         {"^Signer 1 of 1: .*CN=.+$", "^> Signature With Time Validation Process$",
          "^    > X.509 certificate validation\n      Indication: repPassed$",
          "^  Signature standard: vptEN319122_1$",
          "^      ValidationPolicyOID: 1\\.3\\.6\\.1\\.4\\.1\\.61094\\.20\\.2\\.0$",
          "^      No Time Stamp Report$", passed, verdict("1", "TOTAL-PASSED")}},
        {"detached, with its content",
         WithChain({"--in", "{qdetached}", "--content", "{doc}"}),
         0,
         1,
         {passed}},
        // An embedded signature is validated over the content it carries;
        // a document named with --content is compared with that content.
        {"embedded, its own content given",
         WithChain({"--in", "{q}", "--content", "{doc}"}),
         0,
         1,
         {passed}},
        {"embedded, another document given",
         WithChain({"--in", "{q}", "--content", "{other}"}),
         1,
         1,
         {passed, "^Content: DOES NOT MATCH the embedded content \\(.*validate-other\\.txt\\)$",
          verdict("1", "TOTAL-PASSED, but the content given DOES NOT MATCH")}},
        {"detached, content changed",
         WithChain({"--in", "{qdetached}", "--content", "{other}"}),
         1,
         1,
         {"^  Indication: repTotalFailed$",
          "^    > Cryptographic verification\n"
          "      Indication: repFailed$",
          verdict("1", "TOTAL-FAILED \\(SIG_CRYPTO_FAILURE\\)")}},
        {"leafQ without the CRLs",
         {"--trust", "{root}", "--in", "{q}"},
         2,
         1,
         {"^  Indication: repIndeterminate$", verdict("1", "INDETERMINATE \\([A-Z_]+\\)")}},
        {"leafA: no QC statements",
         WithChain({"--in", "{a}"}),
         2,
         1,
         {"^      SubIndication: repChainConstraintsFailure$",
          "^  SubIndication: repChainConstraintsFailure$",
          verdict("1", "INDETERMINATE \\(CHAIN_CONSTRAINTS_FAILURE\\)")}},
        {"EPES",
         WithChain({"--in", "{epes}"}),
         2,
         1,
         {"^  SubIndication: repPolicyProcessingError$",
          verdict("1", "INDETERMINATE \\(POLICY_PROCESSING_ERROR\\)")}},
        {"EPES with its policy document",
         WithChain({"--in", "{epes}", "--policy", "{policy}"}),
         2,
         1,
         {"^Signature policy .*good\\.der \\([0-9.]+\\): read and not used; the validation "
          "applies its built-in validation policy 1\\.3\\.6\\.1\\.4\\.1\\.61094\\.20\\.2\\.0\\.$",
          "^  SubIndication: repPolicyProcessingError$"}},
        {"two signers: leafQ passes, leafA does not",
         WithChain({"--in", "{two}"}),
         2,
         2,
         {"^Signer 1 of 2: .*CN=", "^Signer 2 of 2: .*CN=", passed,
          "^  SubIndication: repChainConstraintsFailure$", verdict("[12]", "TOTAL-PASSED"),
          verdict("[12]", "INDETERMINATE \\(CHAIN_CONSTRAINTS_FAILURE\\)")}},
        {"a time stamp without --tsa-trust",
         WithChain({"--in", "{qt}"}),
         0,
         1,
         {"^    > TimeStamp validation$", "^          Issue: Trusted TSU list not set\\.$",
          "^      Indication: repIndeterminate$",
          "^      SubIndication: repChainConstraintsFailure$", passed}},
        {"a time stamp of a trusted TSA",
         WithChain({"--in", "{qt}", "--tsa-trust", "{tsa}"}),
         0,
         1,
         {"^    > TimeStamp validation$", "^      TimeStamp time: [0-9]{14}(\\.[0-9]+)?Z$",
          "^      Indication: repPassed$", passed}},
    };
    for (const VerdictRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = Filled(row.args);
        const tarntest::HostResult r = tarntest::RunHost("tarn-validate", args);
        EXPECT_EQ(row.status, r.status) << r.out << r.err;
        // Even a failed or indeterminate verdict is a result and not an error, so it belongs on
        // standard output and standard error stays empty.
        EXPECT_EQ("", r.err);
        // Every report leaves three marks: this heading, an opening "Signer N of M: " and a
        // closing "Signer N (...): " with the verdict. Counting all three catches a report that is
        // cut short or printed twice. The "of" and the parenthesis keep the two signer lines
        // apart.
        EXPECT_EQ(row.reports, CountLines(r.out, "^> Signature With Time Validation Process$"))
            << r.out;
        EXPECT_EQ(row.reports, CountLines(r.out, "^Signer [0-9]+ of [0-9]+: ")) << r.out;
        EXPECT_EQ(row.reports, CountLines(r.out, "^Signer [0-9]+ \\(.*\\): [A-Z-]+")) << r.out;
        for (const std::string& line : row.lines)
            EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
    }
}

// The report of a run without the times, which differ from run to run.
std::string WithoutTimes(const std::string& text)
{
    // The first pass drops everything after the two labels up to the end of the line, and the
    // colon with it.
    const std::string asctime =
        std::regex_replace(text, std::regex("(ValidationTime|Best Signature Time): [^\n]*"), "$1");
    // The second pass handles the closing line: "; validation time 2024-03-04T05:06:07Z, best
    // signature time 2024-03-04T05:06:07Z" becomes "; validation, best signature". The character
    // class stops at the comma. The word "time" is lost as well, which does no harm as both
    // compared texts go through here.
    return std::regex_replace(asctime, std::regex("(validation|signature) time [-0-9T:Z]+"), "$1");
}

// --signer N prints the N-th report (from 1) of a run over every signer, alone, and
// its exit status follows that report. The signers keep the order of the
// SignedData, whose DER sorts them.
TEST(ValidateHost, SignerPicksOneReport)
{
    const tarntest::HostResult all =
        tarntest::RunHost("tarn-validate", Filled(WithChain({"--in", "{two}"})));
    // These checks are ASSERTs because the text is cut at the second heading below, which makes
    // sense only when both reports are there and the output starts with the first.
    ASSERT_EQ(2, all.status) << all.out << all.err;
    const size_t second = all.out.find("Signer 2 of 2: ");
    ASSERT_EQ(0u, all.out.find("Signer 1 of 2: ")) << all.out;
    ASSERT_NE(std::string::npos, second) << all.out;
    // The first piece runs up to the second heading and the other takes the rest, so each holds
    // its report's closing line too.
    const std::string reports[] = {all.out.substr(0, second), all.out.substr(second)};
    // One signer is leafQ, which passes; the other is leafA.
    size_t passing = 0;
    // n counts from 0 to index the pieces, while the option counts from 1, hence n + 1 in the
    // trace and in the arguments.
    for (size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE("--signer " + std::to_string(n + 1));
        const bool passes = HasLine(reports[n], "^  Indication: repTotalPassed$");
        passing += passes ? 1 : 0;
        // Exactly one of the two must hold for each report: it either passed or has the chain
        // constraints failure.
        EXPECT_EQ(!passes, HasLine(reports[n], "^  SubIndication: repChainConstraintsFailure$"))
            << reports[n];
        const tarntest::HostResult one = tarntest::RunHost(
            "tarn-validate",
            Filled(WithChain({"--in", "{two}", "--signer", std::to_string(n + 1)})));
        EXPECT_EQ(passes ? 0 : 2, one.status) << one.out << one.err;
        // Whole texts are compared, heading included, so a run with --signer 2 still has to say
        // "Signer 2 of 2: ".
        EXPECT_EQ(WithoutTimes(reports[n]), WithoutTimes(one.out));
    }
    // Which of the two comes first is left open, but exactly one has to pass; otherwise the loop
    // could be satisfied by two reports of the same kind.
    EXPECT_EQ(1u, passing);
}

// The validation runs at the present (ETSI's validation with time starts
// from now), and the closing line says so: its validation time is the
// moment of the run, in UTC.
TEST(ValidateHost, ValidationTimeIsThePresent)
{
    // The run is bracketed by two clock readings. All three times are whole seconds, so the
    // reported one may equal either bound, and the checks below allow that.
    const time_t before = std::time(nullptr);
    const tarntest::HostResult r =
        tarntest::RunHost("tarn-validate", Filled(WithChain({"--in", "{q}"})));
    const time_t after = std::time(nullptr);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    std::smatch m;
    // The Z stays outside the group, so the captured text has just the form that strptime reads
    // below. The match points into r.out, which has to stay alive and unchanged while m is used.
    ASSERT_TRUE(
        std::regex_search(r.out, m,
                          std::regex("; validation time ([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:"
                                     "[0-9]{2}:[0-9]{2})Z,")))
        << r.out;
    // strptime sets only the fields its format names, so the rest must start at zero.
    struct tm tm = {};
    ASSERT_NE(nullptr, strptime(m[1].str().c_str(), "%Y-%m-%dT%H:%M:%S", &tm));
    // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
    const time_t said = timegm(&tm);
    EXPECT_LE(before, said) << r.out;
    EXPECT_GE(after, said) << r.out;
}

// A revoked qualified signer (leafQR, revoked 2022-06-01) with a CRL of
// Int that lists it, made a second ago, and a "good" answer from Int's own
// responder made two seconds ago over an index that has not learned of the
// revocation: the answer is the older datum and within the 20 s freshness
// window, but the evidence of revocation decides. Without --ocsp the
// verdict is the same.
TEST(ValidateHost, RevocationInTheCrlOutweighsAnOlderGoodAnswer)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    // This test starts from the plain files because it makes its own signature and its own CRL of
    // Int.
    Places p = FilePlaces();
    // A folder of its own keeps index.txt, crl.pem and the like apart from files of the same names
    // made elsewhere.
    const std::string dir = tarntest::PerTestDir() + "/revoked-signer";
    tarntest::RunTool("mkdir -p '" + dir + "'");
    p["int"] = pki.Path("int.cert.pem");
    p["intkey"] = pki.Path("int.key.pem");
    p["ocspcert"] = pki.Path("ocsp.cert.pem");
    p["ocspkey"] = pki.Path("ocsp.key.pem");
    p["index"] = pki.Path("ocsp.int.index");
    p["qr.cert"] = pki.Path("leafQR.cert.pem");
    p["qr.key"] = pki.Path("leafQR.key.pem");
    p["crlroot"] = pki.Path("crl.root-now.der");
    // The awk command below finds leafQR's line by comparing the fourth column of the index with
    // this serial. In that line it sets the first column to V and empties the third, the
    // revocation date, so the responder's copy shows the certificate as valid.
    p["serial"] = pki.Cert("leafQR").serialHex;
    // This replaces the folder FilePlaces put under the same name, so {dir} means this test's
    // folder in everything that follows.
    p["dir"] = dir;
    p["faked"] = TARN_FAKED;
    // The clock is read once, so the answer and the CRL are exactly one second apart however long
    // the commands take.
    const time_t now = std::time(nullptr);
    // Formats a moment in UTC, as the Z in the CRL times demands. The longest result, such as
    // "@2024-03-04 05:06:07", has 20 characters and fits the buffer with its terminator.
    const auto utc = [](time_t t, const char* format) {
        struct tm tm = {};
        gmtime_r(&t, &tm);
        char text[32];
        strftime(text, sizeof text, format, &tm);
        return std::string(text);
    };
    // With now at 12:00:10 the answer is made at 12:00:08 and the CRL is issued at 12:00:09. The
    // CRL's next update lies a day ahead, so it is current during the run.
    p["answered"] = utc(now - 2, "@%Y-%m-%d %H:%M:%S");
    p["last"] = utc(now - 1, "%Y%m%d%H%M%SZ");
    p["next"] = utc(now + 86400, "%Y%m%d%H%M%SZ");
    tarntest::RunTool(
        FilledIn("openssl cms -sign -cades -binary -md sha256 -nodetach -in {doc} -certfile {int} "
                 "-signer {qr.cert} -inkey {qr.key} -outform DER -out {dir}/qr.p7s",
                 p));
    // Int's CRL over its index, which lists leafQR.
    tarntest::RunTool(FilledIn(
        "cp {index} {dir}/index.txt && echo 'unique_subject = no' > {dir}/index.txt.attr && "
        "echo 01 > {dir}/crlnumber && "
        "printf '[ca]\\ndefault_ca = int\\n[int]\\ndatabase = {dir}/index.txt\\n"
        "crlnumber = {dir}/crlnumber\\ndefault_md = sha256\\n' > {dir}/ca.cnf && "
        "openssl ca -gencrl -config {dir}/ca.cnf -cert {int} -keyfile {intkey} "
        "-crl_lastupdate {last} -crl_nextupdate {next} -out {dir}/crl.pem 2>/dev/null && "
        "openssl crl -in {dir}/crl.pem -outform DER -out {dir}/crl.der",
        p));
    // The responder's answer, from a copy of the index without the
    // revocation.
    tarntest::RunTool(FilledIn(
        "awk -F'\\t' -v OFS='\\t' -v s={serial} '$4 == s { $1 = \"V\"; $3 = \"\" } { print }' "
        "{index} > {dir}/responder.txt && "
        "openssl ocsp -no_nonce -issuer {int} -cert {qr.cert} -reqout {dir}/req.der && "
        "'{faked}' '{answered}' openssl ocsp -index {dir}/responder.txt -CA {int} "
        "-rsigner {ocspcert} -rkey {ocspkey} -reqin {dir}/req.der -respout {dir}/resp.der "
        "2>/dev/null",
        p));
    // WithChain does not fit here, since it would add the PKI's own CRL of Int; these runs have to
    // rest on the one made above.
    const std::vector<std::vector<std::string>> runs = {
        {"--trust", "{root}", "--crl", "{dir}/crl.der", "--crl", "{crlroot}", "--ocsp",
         "{dir}/resp.der", "--in", "{dir}/qr.p7s"},
        {"--trust", "{root}", "--crl", "{dir}/crl.der", "--crl", "{crlroot}", "--in",
         "{dir}/qr.p7s"},
    };
    for (const auto& run : runs) {
        // The run with --ocsp has ten arguments and the other eight. Adding an argument to either
        // list means changing this number too.
        SCOPED_TRACE(run.size() == 10 ? "with --ocsp" : "CRL only");
        std::vector<std::string> args;
        for (const std::string& a : run)
            args.push_back(FilledIn(a, p));
        const tarntest::HostResult r = tarntest::RunHost("tarn-validate", args);
        // The verdict is indeterminate and not failed: the certificate is revoked, but without a
        // time stamp nothing proves whether the signature existed before the revocation.
        EXPECT_EQ(2, r.status) << r.out << r.err;
        EXPECT_TRUE(HasLine(r.out, "^  Indication: repIndeterminate$")) << r.out;
        EXPECT_TRUE(HasLine(r.out, "^  SubIndication: repRevokedNoPOE$")) << r.out;
    }
}

// The verdict is spliced into a pattern between "): " and "; ", so parentheses in it have to be
// escaped, and it must cover all the words up to the semicolon.
struct FormRow
{
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string verdict;  // the indication on the closing line
};

// Certificates, CRLs and the signature in PEM or DER, told apart by their
// content, give the verdicts of the DER files; --untrusted supplies an
// intermediate the signature does not carry, and trusts nothing.
TEST(ValidateHost, InputsInEveryForm)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    // A copy, because this test adds places and changes one, and the shared map must stay as the
    // other tests expect it.
    Places p = Signatures();
    const std::string dir = tarntest::PerTestDir();
    p["rootder"] = pki.Path("root.cert.der");
    p["intder"] = pki.Path("int.cert.der");
    // In the shared map this name is a text document; here it becomes a certificate that is
    // unrelated to the chain and serves as the wrong anchor.
    p["other"] = pki.Path("other.cert.pem");
    p["crlintpem"] = pki.Path("crl.int-now.pem");
    p["crlrootpem"] = pki.Path("crl.root-now.pem");
    p["qpem"] = dir + "/leafQ-cms.pem";
    // This form is headed BEGIN CMS and the next one BEGIN PKCS7; both wrap the same signature, so
    // both labels must be accepted.
    tarntest::RunTool(
        FilledIn("openssl cms -cmsout -inform DER -in {q} -outform PEM -out {qpem}", p));
    p["qp7"] = dir + "/leafQ-pkcs7.pem";
    tarntest::RunTool(FilledIn("openssl pkcs7 -inform DER -in {q} -outform PEM -out {qp7}", p));
    p["bare"] = dir + "/leafQ-bare.p7s";
    // Without -certfile the signature carries leafQ's certificate alone, so Int has to come from
    // --untrusted or the chain stays incomplete.
    tarntest::RunTool(
        FilledIn("openssl cms -sign -cades -binary -md sha256 -nodetach -in {doc} -signer "
                 "{leafQ.cert} -inkey {leafQ.key} -outform DER -out {bare}",
                 p));
    // The rows that change the anchor or the CRLs write out all arguments, as WithChain fixes
    // those. In the last row every certificate up to the root is at hand, and the verdict still
    // must not pass, because the only trusted one is {other}.
    const FormRow rows[] = {
        {"DER anchor",
         {"--trust", "{rootder}", "--crl", "{crlint}", "--crl", "{crlroot}", "--in", "{q}"},
         0,
         "TOTAL-PASSED"},
        {"PEM CRLs",
         {"--trust", "{root}", "--crl", "{crlintpem}", "--crl", "{crlrootpem}", "--in", "{q}"},
         0,
         "TOTAL-PASSED"},
        {"PEM signature of openssl cms", WithChain({"--in", "{qpem}"}), 0, "TOTAL-PASSED"},
        {"PEM signature of openssl pkcs7", WithChain({"--in", "{qp7}"}), 0, "TOTAL-PASSED"},
        {"intermediate nowhere", WithChain({"--in", "{bare}"}), 2, "INDETERMINATE \\([A-Z_]+\\)"},
        {"intermediate as --untrusted", WithChain({"--in", "{bare}", "--untrusted", "{int}"}), 0,
         "TOTAL-PASSED"},
        {"intermediate as DER --untrusted",
         WithChain({"--in", "{bare}", "--untrusted", "{intder}"}), 0, "TOTAL-PASSED"},
        // The root given as an intermediate is no anchor.
        {"root only as --untrusted",
         {"--trust", "{other}", "--crl", "{crlint}", "--crl", "{crlroot}", "--untrusted", "{int}",
          "--untrusted", "{root}", "--in", "{bare}"},
         2,
         "INDETERMINATE \\([A-Z_]+\\)"},
    };
    for (const FormRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args;
        // Filled would use the shared map, which lacks the places added above and has another
        // {other}, so the arguments are filled from the local copy.
        for (const std::string& a : row.args)
            args.push_back(FilledIn(a, p));
        const tarntest::HostResult r = tarntest::RunHost("tarn-validate", args);
        EXPECT_EQ(row.status, r.status) << r.out << r.err;
        EXPECT_EQ("", r.err);
        // The "; " after the verdict closes it, so "TOTAL-PASSED" does not accept a line that goes
        // on with a comma and a reservation.
        EXPECT_TRUE(HasLine(r.out, "^Signer 1 \\([^)]*CN=[^)]+\\): " + row.verdict + "; "))
            << row.verdict << "\n"
            << r.out;
    }
}

// A CRL of Int issued in the very second of leafQ's notBefore is never
// taken for leafQ (it need not know the certificate yet): the status stays
// unknown, and -vv shows which CRL was passed over and why. Int's CRL of
// the present is the control.
TEST(ValidateHost, CrlPassedOverIsLogged)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    Places p = Signatures();
    const std::string dir = tarntest::PerTestDir() + "/same-second";
    tarntest::RunTool("mkdir -p '" + dir + "'");
    p["dir"] = dir;
    p["intkey"] = pki.Path("int.key.pem");
    p["index"] = pki.Path("ocsp.int.index");
    // openssl prints one line such as "notBefore=Mar  4 05:06:07 2024 GMT" with a line end after
    // it.
    const std::string start =
        tarntest::RunTool(FilledIn("openssl x509 -noout -startdate -in {leafQ.cert}", p));
    // rfind with position 0 can match at the very start only, so this checks the prefix whose
    // length the next line relies on.
    ASSERT_EQ(0u, start.rfind("notBefore=", 0)) << start;
    // "notBefore=" has 10 characters, and the last index to keep minus 9 is the number left after
    // it. For "notBefore=ABC" and a line end that index is 12, and 12 - 9 = 3 keeps "ABC".
    p["start"] = start.substr(10, start.find_last_not_of("\r\n") - 9);
    // The date contains spaces, hence the quotes around it. The output form is the one
    // -crl_lastupdate takes, with the same second as notBefore, which is the whole point of this
    // CRL.
    const std::string last = tarntest::RunTool(FilledIn("date -u -d '{start}' +%Y%m%d%H%M%SZ", p));
    // Here the text starts at 0, so the last index to keep plus 1 is its length.
    p["last"] = last.substr(0, last.find_last_not_of("\r\n") + 1);
    // A next update a day ahead keeps the CRL current, so its being issued in the same second is
    // what sets it apart from the control.
    const time_t tomorrow = std::time(nullptr) + 86400;
    struct tm tm = {};
    gmtime_r(&tomorrow, &tm);
    char next[32];
    strftime(next, sizeof next, "%Y%m%d%H%M%SZ", &tm);
    p["next"] = next;
    // openssl ca works on a copied index and its own number file, so the PKI's files are not
    // touched. The doubled backslashes reach the shell as \n, which printf turns into line ends.
    // The CRL comes out as PEM and is converted to DER at the end.
    tarntest::RunTool(FilledIn(
        "cp {index} {dir}/index.txt && echo 'unique_subject = no' > {dir}/index.txt.attr && "
        "echo 01 > {dir}/crlnumber && "
        "printf '[ca]\\ndefault_ca = int\\n[int]\\ndatabase = {dir}/index.txt\\n"
        "crlnumber = {dir}/crlnumber\\ndefault_md = sha256\\n' > {dir}/ca.cnf && "
        "openssl ca -gencrl -config {dir}/ca.cnf -cert {int} -keyfile {intkey} "
        "-crl_lastupdate {last} -crl_nextupdate {next} -out {dir}/crl.pem 2>/dev/null && "
        "openssl crl -in {dir}/crl.pem -outform DER -out {dir}/crl.der",
        p));
    // The [^\n]* parts keep the match within one line, so the name of the CRL, the certificate and
    // the reason have to stand in the same message.
    const std::string passedOver =
        "^tarn-validate: Debug [^ ]+: FindCrl: CRL of [^\n]* passed over for [^\n]*: issued in "
        "the same second as the certificate's notBefore";
    // An empty verbosity means that no option is given. `logged` says whether the message has to
    // appear on standard error or has to be absent.
    struct Run
    {
        const char* name;
        const char* crl;
        const char* verbosity;
        int status;
        bool logged;
    };
    // The first two runs differ in -vv only: the verdict must be the same and just the message
    // comes and goes. The third keeps -vv and changes the CRL, which shows that the message is not
    // printed when the CRL is taken.
    const Run runs[] = {
        {"same second, -vv", "{dir}/crl.der", "-vv", 2, true},
        {"same second, quiet", "{dir}/crl.der", "", 2, false},
        {"Int's CRL of the present, -vv", "{crlint}", "-vv", 0, false},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // at() throws for a name that is not in the map, where [] would add an empty path without
        // a word.
        std::vector<std::string> args = {"--trust", p.at("root"),    "--crl", FilledIn(run.crl, p),
                                         "--crl",   p.at("crlroot"), "--in",  p.at("q")};
        // An empty string must not be passed on, as the program would receive it as an argument of
        // its own.
        if (*run.verbosity)
            args.push_back(run.verbosity);
        const tarntest::HostResult r = tarntest::RunHost("tarn-validate", args);
        EXPECT_EQ(run.status, r.status) << r.out << r.err;
        // Comparing with `logged` tests both ways: the message has to be there in the first run
        // and must not be in the other two.
        EXPECT_EQ(run.logged, HasLine(r.err, passedOver)) << r.err;
    }
}

}  // namespace
