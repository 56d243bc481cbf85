// The verdicts of SignedCms verification over every public CMS and CAdES
// sample, against verdicts.tsv: one row per sample, one column per check,
// one entry per top-level signer (comma-separated; a single entry stands
// for every signer).
//
//   signature_value   intact | broken      Verify at type 1, option 0: 140 is broken
//   message_digest    match | differs      the content the manifest names (or its digest
//                                          through VerifyDigest); a broken value is judged
//                                          by the message-digest attribute itself
//   sig_tst_imprint   - | match | differs  the signature time stamps' imprints, asked at
//                                          type 0: 136 is differs; n/a where the signature
//                                          value is broken and the stamps are not reached
//
// TARN_VERDICTS_PRINT=1 prints what was observed, one row per sample.
#include <velcor/CryptException.h>
#include <velcor/SignedCms.h>
#include <velcor/TimeStampException.h>
#include <velcor/VerifierCms.h>
#include <velcor/X509ChainPolicy.h>

#include <dostel/OcspException.h>
#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/objects.h>

#include "common/tools.h"
#include "manifest.h"
#include "velcor_start.h"

namespace {

using VelcorLib::SignedCms;
using VelcorLib::VerifierCms;
using Bytes = tarnstd::TarnArray<unsigned char>;

Bytes ToBytes(const std::string& s)
{
    return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        out.push_back(part);
    if (!text.empty() && text.back() == sep)
        out.emplace_back();
    return out;
}

// verdicts.tsv beside this file: the header names the columns.
std::vector<std::map<std::string, std::string>> ReadVerdicts()
{
    std::vector<std::map<std::string, std::string>> rows;
    std::ifstream in(TARN_VERDICTS_FILE);
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cells = Split(line, '\t');
        if (header.empty()) {
            header = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < header.size() && i < cells.size(); ++i)
            row[header[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

// The entry for signer `i` of a comma-separated list.
std::string Entry(const std::string& list, size_t i)
{
    std::vector<std::string> parts = Split(list, ',');
    if (parts.size() == 1)
        return parts[0];
    return i < parts.size() ? parts[i] : std::string("?");
}

// What the manifest names as the content of a sample.
struct Content
{
    bool embedded = true;
    std::string bytes;      // the detached content
    std::string digestAlg;  // digest-only samples: "SHA256"
    std::string digestB64;  // and the digest
};

Content ContentOf(const std::string& dir, const std::string& column)
{
    Content c;
    if (column == "-" || column.empty())
        return c;
    c.embedded = false;
    if (column.rfind("digest-only:", 0) == 0) {
        std::stringstream in(column.substr(std::strlen("digest-only:")));
        in >> c.digestAlg >> c.digestB64;
        return c;
    }
    size_t inl = column.find("inline");
    if (inl != std::string::npos) {
        size_t start = column.find_first_not_of(":\" ", inl + std::strlen("inline"));
        size_t end = column.find('"', start);
        c.bytes = column.substr(start, end - start);
        return c;
    }
    const std::string path = column.substr(0, column.find(' '));
    c.bytes = tarntest::ReadFile(dir + "/" + path);
    return c;
}

Bytes FromBase64(const std::string& text)
{
    std::vector<unsigned char> out(text.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0)
        return Bytes();
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++pad;
    return Bytes(out.data(), static_cast<size_t>(n) - pad);
}

int CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const VelcorLib::CryptException& e) {
        return e.GetErrorNumber();
    } catch (const MirvanLib::TspException& e) {
        return e.GetErrorNumber();
    } catch (const DostelLib::OcspException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

struct Observed
{
    std::string signatureValue;
    std::string messageDigest;
    std::string imprint;
};

// The message-digest attribute against the content, read from the signer
// itself: the judgement for signers whose signature value is broken.
std::string DigestByAttribute(const SignedCms& cms, const SignedCms::SignerInfo& signer,
                              const Content& content)
{
    const Bytes& stored = signer.GetHashValue();
    Bytes digest;
    if (content.digestB64.empty()) {
        const EVP_MD* md = EVP_get_digestbynid(signer.GetHashAlgorithmNID());
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        const Bytes& data = cms.GetContent();  // embedded, or the detached content set
        if (!md || EVP_Digest(data.GetData(), data.GetSize(), out, &n, md, nullptr) != 1)
            return "?";
        digest = Bytes(out, n);
    } else {
        digest = FromBase64(content.digestB64);
    }
    return stored.GetSize() == digest.GetSize() &&
                   std::memcmp(stored.GetData(), digest.GetData(), digest.GetSize()) == 0
               ? "match"
               : "differs";
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? "," : "") + parts[i];
    return out;
}

class SignedCmsVerdictsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tarntest::StartVelcorForTests();
        m_dir = interop::SampleDir();
        if (m_dir.empty())
            GTEST_SKIP() << "the interop samples were not found (TARN_INTEROP_DIR)";
        m_manifest = interop::ReadManifest(m_dir);
        if (m_manifest.empty())
            GTEST_SKIP() << "MANIFEST.tsv could not be read in " << m_dir;
    }
    std::string m_dir;
    std::vector<interop::ManifestRow> m_manifest;
};

// Every public cms and cades sample has a row, and each signer gets the
// verdicts of its row.
TEST_F(SignedCmsVerdictsTest, EverySampleGetsItsVerdicts)
{
    std::map<std::string, std::map<std::string, std::string>> verdicts;
    for (const auto& row : ReadVerdicts())
        verdicts[row.at("path")] = row;
    ASSERT_FALSE(verdicts.empty()) << "verdicts.tsv could not be read";
    const bool print = std::getenv("TARN_VERDICTS_PRINT") != nullptr;

    size_t checked = 0;
    for (const interop::ManifestRow& sample : interop::RowsOfKinds(m_manifest, {"cms", "cades"})) {
        const std::string& path = sample["path"];
        SCOPED_TRACE(path);
        const Content content = ContentOf(m_dir, sample["detached_content_path"]);
        const std::string der = tarntest::ReadFile(m_dir + "/" + path);
        SignedCms cms;
        ASSERT_EQ(0, CodeOf([&] { cms.Decode(ToBytes(der)); }));
        if (!content.embedded && content.digestB64.empty())
            cms.SetContent(ToBytes(content.bytes));
        const Bytes digest = FromBase64(content.digestB64);

        VerifierCms verifier;
        verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
        // The time-stamp token verifier needs a chain policy even when no
        // chain is built.
        VelcorLib::X509ChainPolicy policy;
        verifier.SetChainPolicy(&policy);
        std::vector<std::string> sig, md, imprint;
        for (size_t i = 0; i < cms.GetSignerInfoCount(); ++i) {
            SCOPED_TRACE("signer " + std::to_string(i));
            SignedCms::SignerInfo& signer = *cms.GetSignerInfo(i);
            const bool digestOnly = !content.digestB64.empty();
            const int code = CodeOf([&] {
                if (digestOnly)
                    signer.VerifyDigest(verifier, digest, SignedCms::cptCmsSigned);
                else
                    signer.Verify(verifier, SignedCms::cptCmsSigned);
            });
            const bool intact = code != 140;
            sig.push_back(intact ? "intact" : "broken");
            if (code == 0) {
                md.push_back("match");
                EXPECT_EQ(0x1u, signer.GetVerifyInfo() & 0x1);
            } else if (code == 122 || code == 136) {
                md.push_back("differs");
            } else if (code == 140) {
                md.push_back(DigestByAttribute(cms, signer, content));
            } else {
                md.push_back("error " + std::to_string(code));
            }
            if (digestOnly && code == 0) {
                // One byte off the manifest's digest is a digest that differs.
                Bytes off = digest;
                off[0] ^= 0x01;
                EXPECT_EQ(136, CodeOf([&] {
                              signer.VerifyDigest(verifier, off, SignedCms::cptCmsSigned);
                          }));
            }
            if (signer.GetSignatureTimeStamps().GetSize() == 0) {
                imprint.push_back("-");
            } else if (!intact || code != 0) {
                imprint.push_back("n/a");
            } else {
                const int stamped = CodeOf([&] {
                    if (digestOnly)
                        signer.VerifyDigest(verifier, digest, SignedCms::cptCmsNone);
                    else
                        signer.Verify(verifier, SignedCms::cptCmsNone);
                });
                imprint.push_back(stamped == 136 ? "differs" : "match");
                // A stamp counts as verified only when the whole run passed.
                EXPECT_EQ(stamped == 0 ? 0x8u : 0u, signer.GetVerifyInfo() & 0x8);
            }
        }
        const Observed seen{Join(sig), Join(md), Join(imprint)};
        if (print)
            std::printf("%s\t%s\t%s\t%s\n", path.c_str(), seen.signatureValue.c_str(),
                        seen.messageDigest.c_str(), seen.imprint.c_str());
        auto found = verdicts.find(path);
        if (found == verdicts.end()) {
            ADD_FAILURE() << "no row in verdicts.tsv";
            continue;
        }
        const auto& want = found->second;
        for (size_t i = 0; i < cms.GetSignerInfoCount(); ++i) {
            SCOPED_TRACE("signer " + std::to_string(i));
            EXPECT_EQ(Entry(want.at("signature_value"), i), sig[i]);
            EXPECT_EQ(Entry(want.at("message_digest"), i), md[i]);
            EXPECT_EQ(Entry(want.at("sig_tst_imprint"), i), imprint[i]);
        }
        ++checked;
    }
    EXPECT_EQ(verdicts.size(), checked) << "verdicts.tsv names samples the manifest does not";
}

}  // namespace
