// Certificates from outside through velcor's X509Certificate: DER, PEM and
// PKCS#12 imports, then every getter velcor adds on top of the shared
// certificate fields: QC statements, our own extensions and the kindel ID,
// name printing with flags, key length, extended key usages. The first
// byte chooses the reader in its two low bits (0 and 3 DER, 1 PEM, 2
// PKCS#12 with the password "fuzz") and the name-printing flags in the two
// bits above them; the rest is the file.
//
// Oracle: an export imports again into an equal certificate (the same SHA-1
// hex, DER and PEM); a failed import leaves the previous certificate.
#include <velcor/CryptException.h>
#include <velcor/QcStatement.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>

#include <string>

#include <openssl/err.h>

#include "fuzz_common.h"

using VelcorLib::CryptException;
using VelcorLib::X509Certificate;

namespace {

const int kPrintFlags[] = {0, 0x1010008, 0x2, 0x82031f};

void ReadEverything(const X509Certificate& c, int flags)
{
    c.GetVersion();
    c.GetNotBefore();
    c.GetNotAfter();
    c.GetSignatureAlgorithmName();
    c.GetSignatureAlgorithmOID();
    c.GetHashAlgorithmName();
    c.GetKeyAlgorithmName();
    c.GetKeyLength();
    c.GetSerialNumberStringDec();
    c.GetSerialNumberStringHex();
    c.GetSubjectName().GetStringX500();
    c.GetIssuerName().GetStringX500();
    c.GetSubjectKeyIdStringHex();
    c.GetAuthorityKeyIdStringHex();
    c.GetKeyUsage();
    c.GetExtendedKeyUsages();
    c.GetCertificatePolicies();
    c.GetOcspResponderUrl();
    const tarnstd::TarnVector<VelcorLib::QcStatement>& statements = c.GetQCStatements();
    for (size_t i = 0; i < statements.GetSize(); ++i) {
        const VelcorLib::QcStatement& s = statements[i];
        s.GetStatementId();
        if (const VelcorLib::QcStatementInfo* info = s.GetStatementInfo())
            info->GetStatementId();
    }
    const tarnstd::TarnString kindel = c.GetTarnKindelId();
    FUZZ_CHECK(std::string(kindel.c_str()).size() == kindel.length());
    c.IsTarnKindels();
    c.IsCA();
    c.IsSelfSigned();
    c.HasQualifiedQcStatement();
    c.IsPseudonymous();
    c.IsTarn();
    c.IsTarnStandard();
    try {
        c.GetSubjectStringX500(flags);
        c.GetIssuerStringX500(flags);
    } catch (const CryptException&) {
        // a name the printer refuses: a clean exit for the getter
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Velcor_Initialize(0);
    Velcor_InitializeLogging(fuzzkit::ReadingLogTable(), false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = (data[0] & 3) == 3 ? 0 : data[0] & 3;
    const int flags = kPrintFlags[(data[0] >> 2) & 3];
    const std::string bytes = fuzzkit::Text(data + 1, size - 1);
    const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
    const long length = static_cast<long>(bytes.size());

    X509Certificate certificate;
    try {
        if (mode == 0)
            certificate.Import(der, length);
        else if (mode == 1)
            certificate.ImportPEM(bytes.c_str());
        else
            certificate.ImportPKCS12(der, length, "fuzz");
    } catch (const CryptException&) {
        FUZZ_CHECK(certificate.GetX509() == nullptr);
        FUZZ_CHECK(certificate.GetSHA1HashHex().empty());
        ERR_clear_error();
        return 0;
    }
    FUZZ_CHECK(certificate.GetX509() != nullptr);
    const tarnstd::TarnString sha1 = certificate.GetSHA1HashHex();
    FUZZ_CHECK(sha1.length() == 40);
    try {
        ReadEverything(certificate, flags);
        const tarnstd::TarnArray<unsigned char> exported = certificate.Export();
        X509Certificate again(exported.GetData(), static_cast<long>(exported.GetSize()));
        FUZZ_CHECK(again.GetSHA1HashHex() == sha1);
        FUZZ_CHECK(again.Equals(certificate) == 1);
        X509Certificate fromPem(certificate.ExportPEM().c_str());
        FUZZ_CHECK(fromPem.GetSHA1HashHex() == sha1);
        X509Certificate copy(certificate);
        ReadEverything(copy, flags);

        // Failing imports of every kind keep what was held.
        const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
        try {
            copy.Import(junk, sizeof junk);
        } catch (const CryptException&) {}
        FUZZ_CHECK(copy.GetSHA1HashHex() == sha1);
        try {
            copy.ImportPEM("-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n");
        } catch (const CryptException&) {}
        FUZZ_CHECK(copy.GetSHA1HashHex() == sha1);
        try {
            copy.ImportPKCS12(junk, sizeof junk, "fuzz");
        } catch (const CryptException&) {}
        FUZZ_CHECK(copy.GetSHA1HashHex() == sha1);
        FUZZ_CHECK(copy.Equals(certificate) == 1);
    } catch (const CryptException&) {
        // a refusal by the library: a clean exit
    }
    ERR_clear_error();
    return 0;
}
