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
#include "interop/manifest.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The host's own verdicts lie beside this file.
const std::string kHostVerdictsFile =
    std::string(__FILE__).substr(0, std::string(__FILE__).find_last_of('/') + 1) +
    "host_verdicts.tsv";

std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, sep);)
        out.push_back(part);
    return out;
}

// verdicts.tsv: the header names the columns; rows by path.
std::map<std::string, std::map<std::string, std::string>> ReadVerdicts(const char* file)
{
    std::map<std::string, std::map<std::string, std::string>> rows;
    std::ifstream in(file);
    std::vector<std::string> header;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> cells = Split(line, '\t');
        if (header.empty()) {
            header = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < header.size() && i < cells.size(); ++i)
            row[header[i]] = cells[i];
        rows[row["path"]] = row;
    }
    return rows;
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

std::string FromBase64(const std::string& text)
{
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++pad;
    out.resize(n < 0 ? 0 : static_cast<size_t>(n) - pad);
    return out;
}

// The arguments after --in that give tarn-verify the content the manifest
// names: nothing for embedded content, --content FILE, or the digest as a
// file with its algorithm.
std::vector<std::string> ContentArgs(const std::string& dir, const std::string& column,
                                     const std::string& name)
{
    if (column.empty() || column == "-")
        return {};
    if (column.rfind("digest-only:", 0) == 0) {
        std::stringstream in(column.substr(std::strlen("digest-only:")));
        std::string alg, b64;
        in >> alg >> b64;
        for (char& c : alg)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return {"--digest-file", tarntest::WriteTempFile(name + ".digest", FromBase64(b64)),
                "--digest-alg", alg};
    }
    const size_t inl = column.find("inline");
    if (inl != std::string::npos) {
        const size_t start = column.find_first_not_of(":\" ", inl + std::strlen("inline"));
        const size_t end = column.find('"', start);
        return {"--content",
                tarntest::WriteTempFile(name + ".content", column.substr(start, end - start))};
    }
    return {"--content", dir + "/" + column.substr(0, column.find(' '))};
}

// What tarn-verify printed for one signer, in the verdict table's words.
struct SignerVerdict
{
    std::string signatureValue;
    std::string messageDigest;
    std::string imprint = "-";
    std::string signingCertificate;
    std::string tokenSignature = "-";
    // Each archive time stamp in the order printed: "v<version> <certs>/<crls>/<unsigned>
    // <entries> <imprint> <verdict>", e.g. "v3 5/2/1 found match valid".
    std::vector<std::string> archives;
};

std::string After(const std::string& line, const char* label)
{
    const size_t at = line.find(label);
    if (at == std::string::npos)
        return "";
    const size_t value = line.find_first_not_of(' ', at + std::strlen(label));
    return value == std::string::npos ? "" : line.substr(value);
}

std::vector<SignerVerdict> VerdictsOf(const std::string& out)
{
    std::vector<SignerVerdict> signers;
    std::istringstream in(out);
    bool inArchive = false;  // the lines of an archive time stamp's block
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Signer ", 0) == 0) {
            signers.emplace_back();
            inArchive = false;
            continue;
        }
        if (signers.empty())
            continue;
        SignerVerdict& s = signers.back();
        std::string v;
        if (line.rfind("  Archive time stamp", 0) == 0) {
            inArchive = true;
            if (line.find("NOT VERIFIED") != std::string::npos)
                s.archives.push_back("not verified");
            else
                s.archives.emplace_back();
            continue;
        }
        if (line.rfind("  Time stamp", 0) == 0)
            inArchive = false;
        if (inArchive) {
            std::string& a = s.archives.back();
            if (!(v = After(line, "    hash index:")).empty()) {
                std::istringstream words(v);
                std::string version, alg, certs, crls, unsignedValues, word;
                words >> version;
                if (version.rfind("v", 0) == 0) {
                    words >> alg >> certs >> word >> crls >> word >> unsignedValues;
                    a = version.substr(0, version.size() - 1) + " " + certs + "/" + crls + "/" +
                        unsignedValues +
                        (v.find("every entry found") != std::string::npos ? " found"
                         : v.find("certificate entry NOT FOUND") != std::string::npos
                             ? " cert-missing"
                         : v.find("crl entry NOT FOUND") != std::string::npos ? " crl-missing"
                         : v.find("unsigned-value entry NOT FOUND") != std::string::npos
                             ? " unsigned-missing"
                             : " invalid");
                } else {
                    a = "none";
                }
            } else if (!(v = After(line, "    imprint:")).empty()) {
                a += v.rfind("matches", 0) == 0          ? " match"
                     : v.rfind("DOES NOT MATCH", 0) == 0 ? " differs"
                                                         : " -";
            } else if (!(v = After(line, "    verdict:")).empty()) {
                a += v.rfind("valid", 0) == 0 ? " valid" : " invalid";
            }
            continue;
        }
        if (!(v = After(line, "  Signature value:")).empty()) {
            s.signatureValue = v.rfind("intact", 0) == 0   ? "intact"
                               : v.rfind("BROKEN", 0) == 0 ? "broken"
                                                           : v;
        } else if (!(v = After(line, "  Message digest:")).empty()) {
            s.messageDigest = v.rfind("matches", 0) == 0          ? "match"
                              : v.rfind("DOES NOT MATCH", 0) == 0 ? "differs"
                                                                  : v;
        } else if (!(v = After(line, "  Signing certificate:")).empty()) {
            s.signingCertificate = v.rfind("matches", 0) == 0          ? "match"
                                   : v.rfind("no attribute", 0) == 0   ? "none"
                                   : v.rfind("none", 0) == 0           ? "none"
                                   : v.rfind("not checked", 0) == 0    ? "unchecked"
                                   : v.rfind("DOES NOT MATCH", 0) == 0 ? "differs"
                                   : v.rfind("INVALID", 0) == 0        ? "invalid"
                                                                       : v;
        } else if (!(v = After(line, "    token signature:")).empty()) {
            // The worst of the signer's tokens: one that does not hold wins.
            const std::string one = v.rfind("intact (", 0) == 0      ? "intact"
                                    : v.rfind("not checked", 0) == 0 ? "unchecked"
                                    : v.rfind("BROKEN", 0) == 0      ? "broken"
                                    : v.rfind("intact; ", 0) == 0    ? "ess"
                                    : v.rfind("INVALID", 0) == 0     ? "invalid"
                                                                     : v;
            s.tokenSignature =
                s.tokenSignature == "-" || s.tokenSignature == "intact" ? one : s.tokenSignature;
        } else if (!(v = After(line, "    imprint:")).empty()) {
            const std::string one = v.rfind("matches", 0) == 0          ? "match"
                                    : v.rfind("DOES NOT MATCH", 0) == 0 ? "differs"
                                                                        : v;
            s.imprint = s.imprint == "-" || s.imprint == "match" ? one : s.imprint;
        }
    }
    return signers;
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
    const auto hostVerdicts = ReadVerdicts(kHostVerdictsFile.c_str());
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
