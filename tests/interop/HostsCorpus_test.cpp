// Every row of MANIFEST.tsv through the main-tree build of tarn-verify, as a
// user runs it, with the content the row names: a file of the sample set,
// inline bytes, or the digest alone (--digest-file, --digest-alg). A row
// whose expected outcome starts with DEFAULT-OK and has no "except" must end
// with every block intact and exit 0; every other row is judged by its line
// of expected-verify.tsv beside this file, which quotes the manifest's text
// (a changed text fails) and gives the blocks and exit status expected
// here, with the reason where they differ from the manifest. A sample that
// came without its content runs twice: with the probe's content and
// without any. The cades and cms rows run through tarn-validate as well,
// under an anchor that anchors none of them: never TOTAL-PASSED (exit 0),
// TOTAL-FAILED (1) where a signature or digest does not hold, INDETERMINATE
// (2) otherwise; a DEFAULT-OK row must end indeterminate.
#include "host_rows.h"

#include "common/tools.h"
#include "interop/host_verify.h"
#include "interop/manifest.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using interop::ManifestRow;
using interop::SignerVerdict;
using interop::TableRow;

const std::string kExpectedFile =
    std::string(TARN_TEST_SOURCE_DIR "/") + "expected-verify.tsv";

#define NEED_SAMPLES()                                                                             \
    if (interop::SampleDir().empty())                                                              \
    GTEST_SKIP() << "the interop samples were not found (TARN_INTEROP_DIR)"

// The manifest's own judgement needs no line of ours: intact and valid in
// every respect.
bool IsDefaultOk(const ManifestRow& row)
{
    const std::string& text = row["dss_expected"];
    return text.rfind("DEFAULT-OK", 0) == 0 && text.find("except") == std::string::npos;
}

// The runs a row needs: "as-named" (with whatever content the manifest
// names, or none for an embedded one), or for a sample whose content was
// never supplied "probe" and "without".
std::vector<std::string> RunsOf(const ManifestRow& row)
{
    if (interop::IsProbeOnly(row["detached_content_path"]))
        return {"probe", "without"};
    return {"as-named"};
}

// A file of the sample set that a row names as its content; empty for
// inline bytes, a digest or nothing.
std::string NamedContentFile(const ManifestRow& row)
{
    const std::string& column = row["detached_content_path"];
    if (column.empty() || column == "-" || column.find("inline") != std::string::npos ||
        column.rfind("digest-only:", 0) == 0 || interop::IsProbeOnly(column))
        return std::string();
    return column.substr(0, column.find(' '));
}

// One signer's blocks in the words of expected-verify.tsv:
// "sig=intact md=match ess=match ts=match/intact ats=valid,invalid".
std::string Blocks(const SignerVerdict& s)
{
    std::string ats;
    for (const std::string& a : s.archives) {
        if (!ats.empty())
            ats += ",";
        ats += a == "not verified" ? "unverified" : a.substr(a.find_last_of(' ') + 1);
    }
    return "sig=" + s.signatureValue + " md=" + s.messageDigest + " ess=" + s.signingCertificate +
           " ts=" + s.imprint + "/" + s.tokenSignature + " ats=" + (ats.empty() ? "-" : ats);
}

// Every signer's blocks, "|"-separated, or "-" when no signer was printed.
std::string Blocks(const std::vector<SignerVerdict>& signers)
{
    std::string out;
    for (const SignerVerdict& s : signers)
        out += (out.empty() ? "" : " | ") + Blocks(s);
    return out.empty() ? "-" : out;
}

bool EveryBlockHolds(const std::vector<SignerVerdict>& signers)
{
    for (const SignerVerdict& s : signers) {
        if (s.signatureValue != "intact" || s.messageDigest != "match" ||
            s.signingCertificate != "match" || (s.imprint != "-" && s.imprint != "match") ||
            (s.tokenSignature != "-" && s.tokenSignature != "intact"))
            return false;
        for (const std::string& a : s.archives) {
            if (a.size() < 6 || a.compare(a.size() - 6, 6, " valid") != 0)
                return false;
        }
    }
    return !signers.empty();
}

// "0|1|3" and the like: the exit statuses a line allows.
bool ExitAllowed(const std::string& allowed, int status)
{
    std::istringstream in(allowed);
    for (std::string one; std::getline(in, one, '|');) {
        if (one == std::to_string(status))
            return true;
    }
    return false;
}

// The expectations keyed by path and run.
std::map<std::pair<std::string, std::string>, TableRow> ReadExpected()
{
    std::map<std::pair<std::string, std::string>, TableRow> out;
    for (const TableRow& row : interop::ReadTable(kExpectedFile)) {
        const auto key = std::make_pair(row.at("path"), row.at("run"));
        EXPECT_TRUE(out.emplace(key, row).second)
            << "two lines for " << key.first << " (" << key.second << ")";
    }
    return out;
}

// A self-signed certificate of a fresh key, as PEM in a file: a trust
// anchor that anchors none of the samples.
std::string UnrelatedAnchor()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("unrelated anchor"), -1, -1,
                               0);
    X509_set_issuer_name(x.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
    X509_set_pubkey(x.get(), key.get());
    X509_sign(x.get(), key.get(), EVP_sha256());
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), x.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return tarntest::WriteTempFile("unrelated-anchor.pem",
                                   std::string(data, size > 0 ? static_cast<size_t>(size) : 0));
}

TEST(HostsCorpus, EverySampleHasAnExpectationAndEveryFileARow)
{
    NEED_SAMPLES();
    const std::string dir = interop::SampleDir();
    const std::vector<ManifestRow> manifest = interop::ReadManifest(dir);
    ASSERT_FALSE(manifest.empty());
    const auto expected = ReadExpected();
    ASSERT_FALSE(expected.empty()) << "no lines in " << kExpectedFile;

    std::set<std::string> known = {"MANIFEST.tsv", "README.md"};
    std::set<std::pair<std::string, std::string>> used;
    for (const ManifestRow& row : manifest) {
        const std::string& path = row["path"];
        SCOPED_TRACE(path);
        known.insert(path);
        const std::string content = NamedContentFile(row);
        if (!content.empty()) {
            known.insert(content);
            EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" + content)) << content;
        }
        for (const std::string& run : RunsOf(row)) {
            const auto line = expected.find({path, run});
            if (line == expected.end()) {
                EXPECT_TRUE(IsDefaultOk(row)) << "no line for the run " << run;
                continue;
            }
            used.insert(line->first);
            // The manifest's text, copied verbatim: a changed text is noticed.
            EXPECT_EQ(row["dss_expected"], line->second.at("manifest")) << run;
            // A DEFAULT-OK row has a line only where this library decides
            // otherwise, and says why.
            if (IsDefaultOk(row)) {
                EXPECT_EQ(0u, line->second.at("reason").rfind("divergence: ", 0)) << run;
            }
            EXPECT_FALSE(line->second.at("reason").empty()) << run;
            // tarn-validate runs the cades and cms rows, and only those.
            const bool validated = row["kind"] == "cades" || row["kind"] == "cms";
            EXPECT_EQ(validated, line->second.at("validate_exit") != "-") << run;
        }
    }
    for (const auto& line : expected) {
        EXPECT_TRUE(used.count(line.first))
            << "a line names no run of a manifest row: " << line.first.first << " ("
            << line.first.second << ")";
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        const std::string relative = std::filesystem::relative(entry.path(), dir).string();
        EXPECT_TRUE(known.count(relative))
            << relative << " is neither a manifest row nor the content a row names";
    }
}

// The rows run in a few shards, each a test process of its own, so that
// ctest runs them side by side: every row starts one or two host processes,
// which takes minutes in all under the sanitizers. Shard k takes the rows
// whose index is k modulo the shard count.
constexpr size_t kShards = 4;

class HostsCorpusShard : public ::testing::TestWithParam<size_t>
{};

INSTANTIATE_TEST_SUITE_P(Rows, HostsCorpusShard, ::testing::Range<size_t>(0, kShards));

TEST_P(HostsCorpusShard, TarnVerifyGivesEveryRowItsOutcome)
{
    NEED_SAMPLES();
    const std::string dir = interop::SampleDir();
    const std::vector<ManifestRow> manifest = interop::ReadManifest(dir);
    ASSERT_FALSE(manifest.empty());
    const auto expected = ReadExpected();
    ASSERT_FALSE(expected.empty()) << "no lines in " << kExpectedFile;

#ifdef TARN_HAVE_TARN_VALIDATE
    const std::string anchor = UnrelatedAnchor();
#endif
    size_t n = 0;
    for (size_t index = GetParam(); index < manifest.size(); index += kShards) {
        const ManifestRow& row = manifest[index];
        const std::string& path = row["path"];
        for (const std::string& run : RunsOf(row)) {
            SCOPED_TRACE(path + " (" + run + ")");
            std::vector<std::string> content;
            if (run != "without")
                content = interop::ContentArgs(dir, row["detached_content_path"],
                                               "hosts-" + std::to_string(++n));
            std::vector<std::string> args = {"--in", dir + "/" + path};
            args.insert(args.end(), content.begin(), content.end());
            const tarntest::HostResult r = tarntest::RunHost("tarn-verify", args);
            const auto line = expected.find({path, run});
#ifdef TARN_HAVE_TARN_VALIDATE
            if (row["kind"] == "cades" || row["kind"] == "cms") {
                // tarn-validate takes no digest: a digest-only row runs
                // without content.
                std::vector<std::string> vargs = {"--in", dir + "/" + path, "--trust", anchor};
                if (!content.empty() && content[0] == "--content")
                    vargs.insert(vargs.end(), content.begin(), content.end());
                const tarntest::HostResult v =
                    tarntest::RunHost("tarn-validate", vargs, std::chrono::seconds(120));
                const std::string want =
                    line == expected.end() ? "2" : line->second.at("validate_exit");
                EXPECT_TRUE(ExitAllowed(want, v.status))
                    << "\nseen validate:\t" << v.status << "\nstdout:\n"
                    << v.out << "stderr:\n"
                    << v.err;
            }
#endif
            const std::vector<SignerVerdict> signers = interop::VerdictsOf(r.out);
            // What was seen, as a line of expected-verify.tsv would put it.
            const std::string shown = "\nseen:\t" + Blocks(signers) + "\t" +
                                      std::to_string(r.status) + "\nstdout:\n" + r.out +
                                      "stderr:\n" + r.err;
            ASSERT_FALSE(r.timedOut) << shown;
            EXPECT_GT(128, r.status) << shown;

            // Whatever the verdict, an error names the file and the
            // library's number, and a run never ends by a signal.
            if (r.status == 3) {
                EXPECT_TRUE(std::regex_search(
                    r.err, std::regex("(^|\n)tarn-verify: [^\n]*: error [0-9]+: [^\n]+")))
                    << shown;
            }
            if (line == expected.end()) {
                // DEFAULT-OK: every block of every signer holds.
                EXPECT_TRUE(EveryBlockHolds(signers)) << Blocks(signers) << shown;
                EXPECT_EQ(0, r.status) << shown;
                EXPECT_NE(std::string::npos, r.out.find("\nResult: every check holds\n")) << shown;
                continue;
            }
            const std::string& exits = line->second.at("verify_exit");
            EXPECT_TRUE(ExitAllowed(exits, r.status)) << "exit " << r.status << shown;
            const std::string& blocks = line->second.at("verify_blocks");
            // "*": judged on robustness alone.
            if (blocks != "*") {
                EXPECT_EQ(blocks, Blocks(signers)) << shown;
            }
        }
    }
}

}  // namespace
