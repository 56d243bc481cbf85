// OcspRequest, libdostel's internal request builder: one CertID per
// request, whatever the caller does.
#include <dostel/OcspCertificate.h>
#include <dostel/OcspException.h>

#include <gtest/gtest.h>

#include <optional>

#include <openssl/ocsp.h>

#include "common/tools.h"
#include "dostel/OcspRequest.h"
#include "dostel/ocsp_ptr.h"
#include "pki/TestPki.h"

namespace {

using DostelLib::OcspCertificate;
using DostelLib::OcspException;
using DostelLib::OcspRequest;

OcspCertificate Cert(const std::string& name)
{
    return OcspCertificate(
        tarntest::ReadFile(tarntest::TestPki::ForThisRun().Path(name + ".cert.pem")).c_str());
}

int CertIdsIn(const DostelLib::OcspArray<unsigned char>& der)
{
    const unsigned char* p = der.GetData();
    const DostelLib::OcspRequestPtr request(
        d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(der.GetSize())));
    return request ? OCSP_request_onereq_count(request.get()) : -1;
}

// A second Encode would add a second CertID to the same request: it fails
// with 101 and leaves the request as the first call built it.
TEST(OcspRequest, EncodesOnce)
{
    const OcspCertificate subject = Cert("leafA");
    const OcspCertificate issuer = Cert("int");
    OcspRequest request;
    request.m_pSubject = &subject;
    request.m_pIssuer = &issuer;
    request.m_nUseNonce = 1;
    const DostelLib::OcspArray<unsigned char> first = request.Encode();
    EXPECT_EQ(1, CertIdsIn(first));

    std::optional<int> second;
    try {
        request.Encode();
    } catch (const OcspException& e) {
        second = e.GetErrorNumber();
    }
    EXPECT_EQ(OcspException::kErrInternal, second);
    EXPECT_EQ(1, OCSP_request_onereq_count(request.m_pRequest));
}

}  // namespace
