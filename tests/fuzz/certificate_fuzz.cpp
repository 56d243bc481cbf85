// Certificates from outside through libmirvan's TspCertificate: DER and PEM
// imports, every parsed field, the exports and comparisons. The first byte
// chooses DER or PEM; the rest is the certificate.
//
// Oracle: an export imports again into an equal certificate; a failed
// import leaves the object as it was.
#include <mirvan/Mirvan.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspException.h>

#include <string>

#include <openssl/err.h>

#include "fuzz_common.h"

using MirvanLib::TspArray;
using MirvanLib::TspCertificate;
using MirvanLib::TspException;

namespace {

void ReadEverything(const TspCertificate& c)
{
    c.GetVersion();
    c.GetNotBefore();
    c.GetNotAfter();
    c.GetSubjectName().GetStringX500();
    c.GetIssuerName().GetSHA1HashHex();
    c.GetSubjectKeyIdStringHex();
    c.GetAuthorityKeyIdStringHex();
    c.GetKeyUsage();
    c.GetExtendedKeyUsages();
    c.GetCertificatePolicies();
    c.GetOcspResponderUrl();
    c.GetSerialNumberStringDec();
    c.GetSerialNumberStringHex();
    c.GetSignatureAlgorithmName();
    c.GetKeyAlgorithmName();
    c.GetHashAlgorithmName();
    c.GetSubjectStringX500(0);
    c.GetIssuerStringX500(0);
    c.IsCA();
    c.IsSelfSigned();
    c.HasPrivateKey();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Mirvan_Initialize(0);
    Mirvan_InitializeLogging(fuzzkit::ReadingLogTable());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool pem = data[0] & 1;
    const std::string bytes = fuzzkit::Text(data + 1, size - 1);

    TspCertificate certificate;
    try {
        if (pem)
            certificate.ImportPEM(bytes.c_str());
        else
            certificate.Import(reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<long>(bytes.size()));
    } catch (const TspException&) {
        FUZZ_CHECK(certificate.GetX509() == nullptr);
        ERR_clear_error();
        return 0;
    }
    FUZZ_CHECK(certificate.GetX509() != nullptr);
    try {
        ReadEverything(certificate);
        const TspArray<unsigned char> der = certificate.Export();
        TspCertificate again(der.GetData(), static_cast<long>(der.GetSize()));
        FUZZ_CHECK(again.Equals(certificate) == 1);
        FUZZ_CHECK(again.Compare(TspCertificate::tspCompareIssuerAndSerial, certificate) != 0);
        TspCertificate fromPem(certificate.ExportPEM().c_str());
        FUZZ_CHECK(fromPem.Equals(certificate) == 1);
        TspCertificate copy;
        copy = certificate;
        ReadEverything(copy);

        // A failing import keeps what was held.
        const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
        try {
            copy.Import(junk, sizeof junk);
        } catch (const TspException&) {}
        FUZZ_CHECK(copy.Equals(certificate) == 1);
    } catch (const TspException&) {
        // a refusal by the library: a clean exit
    }
    ERR_clear_error();
    return 0;
}
