// The XML CRL service's answer as CrlClientTarn reads it: the XML (UTF-8
// or UTF-16), its header and status, the CRL and the issuer certificate in
// PEM, or the service's error code and message. The answer reaches the
// client through a transport of this target that hands the input back for
// every POST; nothing touches the network. The input is the answer body.
//
// Oracle: an answer either fails with CrlException or fills the response
// with a CRL (and certificate) or an error code, never both.
#include <brasko/TarnArray.h>
#include <pellam/CrlClientTarn.h>
#include <pellam/CrlException.h>
#include <pellam/CrlResponse.h>
#include <pellam/HttpClient.h>
#include <pellam/Pellam.h>
#include <pellam/X509Crl.h>
#include <pellam/X509CrlCertificate.h>

#include <openssl/err.h>

#include "fuzz_common.h"

using PellamLib::CrlClientTarn;
using PellamLib::CrlException;
using PellamLib::CrlResponse;
using tarnstd::TarnArray;

namespace {

// Answers every request with the fuzzer's bytes.
class ReplayTransport : public PellamLib::HttpClient
{
public:
    ReplayTransport(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    TarnArray<unsigned char> Post(const char16_t*, const unsigned char*, unsigned int) override
    {
        return Reply();
    }
    TarnArray<unsigned char> Post(const tarnstd::TarnStringW&,
                                  const TarnArray<unsigned char>&) override
    {
        return Reply();
    }
    TarnArray<unsigned char> Get(const char16_t*) override { return Reply(); }

private:
    TarnArray<unsigned char> Reply() const
    {
        TarnArray<unsigned char> body;
        if (m_size > 0)
            body.Append(m_data, m_size);
        return body;
    }

    const uint8_t* m_data;
    size_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Pellam_Initialize(0);
    Pellam_InitializeLogging(fuzzkit::ReadingLogTable());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReplayTransport transport(data, size);
    CrlClientTarn client;
    client.SetHttpClient(&transport);
    client.SetUrl(tarnstd::TarnStringW(u"http://127.0.0.1:9/crl"));
    client.SetIssuerDN(tarnstd::TarnString("CN=Test Issuing CA,O=Tarn,C=DE"));
    client.SetIssueTime(int64_t{1515663480});

    CrlResponse response;
    try {
        client.SendRequest(response);
    } catch (const CrlException&) {
        ERR_clear_error();
        return 0;
    }
    if (response.GetCrl()) {
        FUZZ_CHECK(response.GetErrorCode() == 0);
        response.GetCrl()->GetIssuerStringX500();
        if (response.GetIssuerCert())
            response.GetIssuerCert()->GetSubjectStringX500();
    }
    response.GetErrorMessage();
    CrlResponse copy(response);
    ERR_clear_error();
    return 0;
}
