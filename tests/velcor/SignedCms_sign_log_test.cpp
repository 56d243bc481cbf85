// The Info line each signing operation starts with names the signer's
// subject, serial and issuer. It is made only when the host takes Info
// lines (also when it gives write slots without is-enabled slots), but the
// names are checked either way: names that print, ASCII or not, in any
// string type, sign with or without a log, and the lines written are the
// same whichever slots the host gives.
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/SignedCades.h>
#include <velcor/SignedCms.h>
#include <velcor/SignerCades.h>
#include <velcor/SignerCms.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "cms_test_util.h"
#include "common/printers.h"
#include "support/fake_log_host.h"
#include "velcor_start.h"

namespace {

using cmstest::FailureOf;
using cmstest::ToBytes;
using tarntest::ToUtf8;
using VelcorLib::CryptKey;
using VelcorLib::SignedCades;
using VelcorLib::SignedCms;
using VelcorLib::SignerCades;
using VelcorLib::SignerCms;
using VelcorLib::X509Certificate;

const char kContent[] = "content whose signer is logged";

// A self-signed P-256 certificate whose subject and issuer are one common
// name of `type` holding `value` as given, with its key attached.
X509Certificate SelfSigned(int type, const std::string& value)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_NAME* name = X509_NAME_new();
    bool ok = key && x && name && X509_set_version(x, 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(x), 4711) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x), -3600) &&
              X509_gmtime_adj(X509_getm_notAfter(x), 86400) &&
              X509_NAME_add_entry_by_NID(name, NID_commonName, type,
                                         reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), -1, 0) == 1 &&
              X509_set_subject_name(x, name) == 1 && X509_set_issuer_name(x, name) == 1 &&
              X509_set_pubkey(x, key) == 1;
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* usage =
        ok ? X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, "critical,digitalSignature")
           : nullptr;
    ok = ok && usage && X509_add_ext(x, usage, -1) == 1 && X509_sign(x, key, EVP_sha256()) > 0;
    X509_EXTENSION_free(usage);
    X509_NAME_free(name);
    EXPECT_TRUE(ok);
    X509Certificate cert(x);
    CryptKey* wrapped = ok ? CryptKey::CreateKey(key) : nullptr;
    cert.SetPrivateKey(wrapped);
    delete wrapped;
    X509_free(x);
    EVP_PKEY_free(key);
    return cert;
}

enum class Log
{
    none,       // no table installed
    writeOnly,  // write slots without is-enabled slots
    full,       // every slot
};

struct Outcome
{
    int code;
    std::vector<std::string> info;  // the Info lines written

    bool operator==(const Outcome& o) const { return code == o.code && info == o.info; }
};

Outcome SignWith(const X509Certificate& cert, bool cades, Log log)
{
    FakeLogHost host;
    LogCallbacks table = *host.Table();
    if (log == Log::writeOnly) {
        table.isErrorEnabled = nullptr;
        table.isWarningEnabled = nullptr;
        table.isInfoEnabled = nullptr;
        table.isDebugEnabled = nullptr;
    }
    if (log != Log::none) {
        EXPECT_EQ(1, Velcor_InitializeLogging(&table, false));
    }
    Outcome out;
    {
        // The objects' loggers copy the table now.
        SignerCades signer(cert);
        signer.SetAttributeOption(SignerCms::cptAttributesStandard);
        SignedCades signedCades(ToBytes(kContent));
        SignedCms signedCms(ToBytes(kContent));
        out.code = FailureOf([&] {
                       if (cades)
                           signedCades.Sign(signer, SignedCades::cptCadesBES, 0);
                       else
                           signedCms.Sign(signer, SignedCms::cptCmsSigned, 0);
                   }).code;
    }
    if (log != Log::none) {
        Velcor_UnInitializeLogging();
        Velcor_InitializeLogging(nullptr, false);
    }
    for (const LogEvent& e : host.Of("info"))
        if (ToUtf8(e.text.c_str()).rfind("Sign(", 0) == 0)
            out.info.push_back(ToUtf8(e.text.c_str()));
    return out;
}

TEST(SignedCmsSignLog, NamesAreCheckedAndTheLineIsWrittenOnlyWhenTaken)
{
    struct Row
    {
        const char* what;
        int type;
        std::string value;
        int code;
        const char* signer;  // the Signer field of the line, when signed
    };
    const std::vector<Row> rows = {
        {"printable ASCII", V_ASN1_PRINTABLESTRING, "Log Signer", 0, "CN=Log Signer"},
        {"UTF-8 beyond ASCII", V_ASN1_UTF8STRING, "Gr\xc3\xbc\xc3\x9f Signer", 0,
         "CN=Gr\xc3\xbc\xc3\x9f Signer"},
        {"BMPString", V_ASN1_BMPSTRING, std::string("\0L\0o\0g", 6), 0, "CN=Log"},
        {"RFC 2253 specials and a control byte", V_ASN1_UTF8STRING, "a,b+c\x01", 0, nullptr},
        // A name that does not print (109) cannot be made here: OpenSSL 3.0
        // refuses to encode or decode the values its printing would refuse
        // (an odd-length BMPString, a UTF8String that is not UTF-8, a
        // UniversalString beyond U+10FFFF).
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const X509Certificate cert = SelfSigned(row.type, row.value);
        ASSERT_EQ(1, cert.HasPrivateKey());
        // The fixture: the name prints, or printing it fails with 109.
        EXPECT_EQ(row.code, FailureOf([&] { cert.GetSubjectStringX500(0); }).code);
        for (bool cades : {false, true}) {
            SCOPED_TRACE(cades ? "CAdES" : "CMS");
            const Outcome quiet = SignWith(cert, cades, Log::none);
            const Outcome writeOnly = SignWith(cert, cades, Log::writeOnly);
            const Outcome full = SignWith(cert, cades, Log::full);
            EXPECT_EQ(row.code, quiet.code);
            EXPECT_EQ(row.code, writeOnly.code);
            EXPECT_EQ(row.code, full.code);
            EXPECT_TRUE(quiet.info.empty());
            // A host with write slots alone gets the lines a full host gets.
            EXPECT_TRUE(writeOnly == full);
            if (row.code != 0)
                continue;
            // CAdES writes its own line, then the CMS engine's.
            ASSERT_EQ(cades ? 2u : 1u, full.info.size());
            const std::string head = std::string("Sign(Signer:") + (row.signer ? row.signer : "");
            if (row.signer) {
                EXPECT_EQ(head, full.info[0].substr(0, head.size()));
            }
            EXPECT_NE(std::string::npos, full.info[0].find(" CertSN:4711 "));
            EXPECT_NE(std::string::npos, full.info.back().find(" Detached:FALSE)"));
            if (cades) {
                EXPECT_NE(std::string::npos, full.info[0].find(" Type:1 Detached:FALSE)"));
            }
        }
    }
}

}  // namespace
