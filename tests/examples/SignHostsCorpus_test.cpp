// tarn-verify over every public cms and cades sample, as a user runs it:
// with the content the manifest names, or for the digest-only samples with
// the manifest's digest in a file. Each signer's lines must give the
// verdicts of tests/interop/verdicts.tsv (signature value, message digest,
// the signature time stamps' imprints) and of host_verdicts.tsv beside this
// file (the signing-certificate attribute, the tokens' own signatures), and
// the exit status must follow from them: 0 when every check holds, 1 when
// one fails.
#include "host_rows.h"

#include "common/tools.h"
#include "interop/host_verify.h"
#include "interop/manifest.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using interop::ContentArgs;
using interop::ReadVerdicts;
using interop::SignerVerdict;
using interop::VerdictsOf;

// The host's own verdicts lie beside this file.
const std::string kHostVerdictsFile =
    std::string(TARN_TEST_SOURCE_DIR "/") + "host_verdicts.tsv";

std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, sep);)
        out.push_back(part);
    return out;
}

// The entry for signer `i` of a comma-separated list; one entry stands for
// every signer.
std::string Entry(const std::string& list, size_t i)
{
    const std::vector<std::string> parts = Split(list, ',');
    if (parts.size() == 1)
        return parts[0];
    return i < parts.size() ? parts[i] : "?";
}

// Every archive-time-stamp-v3 of the samples, as the manifest judges it:
// the index version, its certificate, crl and unsigned-value entries, what
// the index check found, the imprint, and the verdict. The entries were
// counted with openssl asn1parse over the tokens; a sample not named here
// carries no archive time stamp.
const std::map<std::string, std::vector<std::string>> kArchiveVerdicts = {
    {"cades/validation/Signature-C-B-LTA-10.p7m", {"v1 4/0/6 found match valid"}},
    // a version-1 index that names its (default) algorithm explicitly
    {"cades/validation/Signature-C-A-XL-1.p7m", {"v1 4/0/6 found match valid"}},
    {"cades/validation/cades-extended-a.pkcs7", {"v3 5/2/1 found match valid"}},
    {"cades/validation/counterSignedLTA.p7s", {"v3 7/3/2 found match valid"}},
    {"cades/validation/cades-lta-duplicated-atst.p7m",
     {"v3 5/2/1 found match valid", "v3 5/2/1 found match valid"}},
    // its token's nonce is negative
    {"cades/validation/evidence-record/Signature-C-LTA-d233a2d9-a257-40dc-bcdb-bf4516b6d1da.p7m",
     {"v3 7/2/1 found match valid"}},
    {"cades/validation/dss-2011/cades-lta-detached.pkcs7", {"v3 5/2/1 found match valid"}},
    // a SHA-256 signer under SHA-512 archive time stamps whose crl entry
    // names nothing the signature carries
    {"cades/validation/cades-ats-v3-rev-val-crl.p7s", {"v3 4/1/6 crl-missing - invalid"}},
    {"cades/validation/cades-ats-v3-wrong-crl.p7s", {"v3 4/1/6 crl-missing - invalid"}},
    {"cades/validation/cades-ats-v3-rev-val-ocsp.p7s", {"v3 3/1/6 crl-missing - invalid"}},
    {"cades/validation/cades-ats-v3-wrong-ocsp.p7s", {"v3 3/1/6 crl-missing - invalid"}},
    // a certificate removed after the archive time stamp
    {"cades/validation/dss-1220/CAdES-BpLTA_removed_ocsp.p7m", {"v1 4/2/1 cert-missing - invalid"}},
    // a token copied in without its index
    {"cades/validation/cades-lta-copied-atst.p7m", {"none - invalid"}},
};

TEST(SignHostsCorpus, TarnVerifyGivesEverySamplesVerdicts)
{
    const std::string dir = interop::SampleDir();
    if (dir.empty())
        GTEST_SKIP() << "the interop samples were not found (TARN_INTEROP_DIR)";
    const std::vector<interop::ManifestRow> manifest = interop::ReadManifest(dir);
    const auto verdicts = ReadVerdicts(TARN_VERDICTS_FILE);
    const auto hostVerdicts = ReadVerdicts(kHostVerdictsFile);
    ASSERT_FALSE(manifest.empty());
    ASSERT_FALSE(verdicts.empty()) << "no verdicts in " << TARN_VERDICTS_FILE;
    ASSERT_FALSE(hostVerdicts.empty()) << "no verdicts in " << kHostVerdictsFile;

    size_t checked = 0, n = 0;
    for (const interop::ManifestRow& sample : interop::RowsOfKinds(manifest, {"cms", "cades"})) {
        const std::string& path = sample["path"];
        SCOPED_TRACE(path);
        const auto want = verdicts.find(path);
        const auto wantHost = hostVerdicts.find(path);
        if (want == verdicts.end() || wantHost == hostVerdicts.end()) {
            ADD_FAILURE() << "no row in verdicts.tsv or host_verdicts.tsv";
            continue;
        }
        std::vector<std::string> args = {"--in", dir + "/" + path};
        for (const std::string& a :
             ContentArgs(dir, sample["detached_content_path"], "corpus-" + std::to_string(++n)))
            args.push_back(a);
        const tarntest::HostResult r = tarntest::RunHost("tarn-verify", args);
        const std::string shown = "\nstdout:\n" + r.out + "stderr:\n" + r.err;
        const std::vector<SignerVerdict> seen = VerdictsOf(r.out);
        ASSERT_FALSE(seen.empty()) << shown;
        // Every time stamp and archive time stamp is judged: none of their
        // lines leaves a check undone.
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("    ", 0) == 0 || line.rfind("  Archive", 0) == 0 ||
                line.rfind("  Time stamp", 0) == 0) {
                EXPECT_EQ(std::string::npos, line.find("not checked")) << line << shown;
            }
        }

        bool allHold = true;
        std::vector<std::string> archives;
        for (const SignerVerdict& signer : seen)
            archives.insert(archives.end(), signer.archives.begin(), signer.archives.end());
        const auto wantArchives = kArchiveVerdicts.find(path);
        EXPECT_EQ(wantArchives == kArchiveVerdicts.end() ? std::vector<std::string>{}
                                                         : wantArchives->second,
                  archives)
            << shown;
        for (const std::string& a : archives)
            allHold = allHold && a.size() > 6 && a.compare(a.size() - 6, 6, " valid") == 0;
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE("signer " + std::to_string(i + 1));
            const std::string sig = Entry(want->second.at("signature_value"), i);
            const std::string md = Entry(want->second.at("message_digest"), i);
            const std::string imprint = Entry(want->second.at("sig_tst_imprint"), i);
            EXPECT_EQ(sig, seen[i].signatureValue) << shown;
            EXPECT_EQ(md, seen[i].messageDigest) << shown;
            // A broken signature value ends the library's run before its
            // stamps; the host still compares them, so "n/a" takes either.
            if (imprint != "n/a") {
                EXPECT_EQ(imprint, seen[i].imprint) << shown;
            }
            const std::string ess = Entry(wantHost->second.at("signing_certificate"), i);
            const std::string token = Entry(wantHost->second.at("tst_signature"), i);
            EXPECT_EQ(ess, seen[i].signingCertificate) << shown;
            EXPECT_EQ(token, seen[i].tokenSignature) << shown;
            allHold = allHold && sig == "intact" && md == "match" &&
                      (imprint == "-" || imprint == "match") &&
                      (ess == "match" || ess == "none" || ess == "unchecked") &&
                      (token == "-" || token == "intact" || token == "unchecked");
        }
        EXPECT_EQ(allHold ? 0 : 1, r.status) << shown;
        ++checked;
    }
    EXPECT_EQ(verdicts.size(), checked) << "verdicts.tsv names samples the manifest does not";
    EXPECT_EQ(hostVerdicts.size(), checked)
        << "host_verdicts.tsv names samples the manifest does not";
}

}  // namespace
