// An OCSP responder's reply as libdostel reads it: the OCSPResponse, its
// BasicOCSPResponse, the responder id and certificate, and every
// SingleResponse with its status, times, hashes and serial number. The
// input is the reply body. (Verify is left out: it compares with the
// current time, and the target must give the same verdict every run.)
//
// Oracle: Encode gives the input back whatever happened; a failed decode
// leaves no single response; a copy compares equal.
#include <dostel/Dostel.h>
#include <dostel/OcspException.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspSingleResponse.h>

#include <cstring>

#include <openssl/err.h>

#include "fuzz_common.h"

using DostelLib::OcspArray;
using DostelLib::OcspException;
using DostelLib::OcspResponse;
using DostelLib::OcspSingleResponse;

namespace {

void ReadSingle(const OcspSingleResponse& single)
{
    single.GetThisUpdate();
    single.GetNextUpdate();
    single.GetRevocationTime();
    single.GetRevocationReason();
    single.GetCertificateStatus();
    single.GetIssuerNameHashHex();
    single.GetIssuerKeyHashHex();
    single.GetCertificateSerialNumberDec();
    single.GetCertificateSerialNumberHex();
}

void ReadEverything(const OcspResponse& response)
{
    response.GetVersion();
    response.GetProducedAt();
    response.GetSignatureAlgorithmNID();
    response.GetSignatureAlgorithmName();
    response.GetStatusString();
    response.GetSHA1HashHex();
    const auto& singles = response.GetSingleResponses();
    for (size_t i = 0; i < singles.GetSize(); ++i)
        ReadSingle(singles.GetAt(i));
    if (const auto* certificate = response.GetResponderCertificate()) {
        certificate->GetSubjectStringX500();
        certificate->GetSerialNumberStringHex();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Dostel_Initialize(0);
    Dostel_InitializeLogging(fuzzkit::ReadingLogTable());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OcspResponse response;
    bool decoded = true;
    try {
        response.Decode(data, static_cast<unsigned long>(size));
    } catch (const OcspException&) {
        decoded = false;
    }
    if (size > 0) {
        const OcspArray<unsigned char> kept = response.Encode();
        FUZZ_CHECK(kept.GetSize() == size && memcmp(kept.GetData(), data, size) == 0);
    }
    if (!decoded) {
        FUZZ_CHECK(response.GetSingleResponses().GetSize() == 0);
        ERR_clear_error();
        return 0;
    }
    try {
        ReadEverything(response);
        response.GetBasicResponse();
        OcspResponse copy(response);
        FUZZ_CHECK(copy.Equals(response) == 1);
        FUZZ_CHECK(copy.GetSingleResponses().GetSize() == response.GetSingleResponses().GetSize());
        ReadEverything(copy);
    } catch (const OcspException&) {
        // a refusal by the library: a clean exit
    }
    ERR_clear_error();
    return 0;
}
