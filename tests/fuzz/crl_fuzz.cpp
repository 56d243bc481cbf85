// CRLs from outside through libpellam's X509Crl: DER and PEM imports (the
// CRL clients load what they receive with ImportPEM), every field, the
// exports. The first byte chooses DER or PEM; the rest is the CRL.
//
// Oracle: the exports import into an equal CRL; a failed import leaves the
// object as it was.
#include <pellam/CrlException.h>
#include <pellam/Pellam.h>
#include <pellam/X509Crl.h>

#include <string>

#include <openssl/err.h>

#include "fuzz_common.h"

using PellamLib::CrlException;
using PellamLib::X509Crl;

namespace {

void ReadEverything(const X509Crl& crl)
{
    crl.GetCRLNumberDec();
    crl.GetCRLNumberHex();
    crl.GetIssuerStringX500();
    crl.GetAuthorityKeyIdStringHex();
    crl.GetSignatureAlgorithmName();
    crl.GetHashAlgorithmName();
    crl.GetVersion();
    crl.GetThisUpdate();
    crl.GetNextUpdate();
    crl.GetIssuerName();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Pellam_Initialize(0);
    Pellam_InitializeLogging(fuzzkit::ReadingLogTable());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool pem = data[0] & 1;
    const std::string bytes = fuzzkit::Text(data + 1, size - 1);

    X509Crl crl;
    try {
        if (pem)
            crl.ImportPEM(tarnstd::TarnString(bytes.c_str()));
        else
            crl.Import(reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<long>(bytes.size()));
    } catch (const CrlException&) {
        FUZZ_CHECK(crl.GetX509Crl() == nullptr);
        ERR_clear_error();
        return 0;
    }
    FUZZ_CHECK(crl.GetX509Crl() != nullptr);
    try {
        ReadEverything(crl);
        const auto der = crl.Export();
        X509Crl again(der.GetData(), static_cast<long>(der.GetSize()));
        FUZZ_CHECK(again.Equals(crl) == 1);
        X509Crl fromPem;
        fromPem.ImportPEM(crl.ExportPEM());
        FUZZ_CHECK(fromPem.Equals(crl) == 1);

        const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
        try {
            again.Import(junk, sizeof junk);
        } catch (const CrlException&) {}
        FUZZ_CHECK(again.Equals(crl) == 1);
    } catch (const CrlException&) {
        // a refusal by the library: a clean exit
    }
    ERR_clear_error();
    return 0;
}
