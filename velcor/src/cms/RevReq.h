#pragma once

#include <velcor/SignaturePolicyExtension.h>

#include <cstdint>

namespace VelcorLib {

// A revocation requirement of a signature policy (RFC 3125 RevReq). An
// enuRevReq outside the table is kept as stored; the verifier refuses it.
class VELCOR_API RevReq
{
public:
    enum cptEnuRevReq : int32_t
    {
        clrCheck = 0,
        ocspCheck = 1,
        bothCheck = 2,
        eitherCheck = 3,
        noCheck = 4,
        other = 5,
    };

    RevReq();
    // 102 "pRevReq = NULL"; 109 for an enuRevReq that does not fit 32 bits.
    explicit RevReq(const ESI_RevReq* req);
    RevReq(const RevReq& other);
    RevReq& operator=(const RevReq& other);
    ~RevReq();

    cptEnuRevReq GetRevocationRequirements() const { return m_eRevReq; }
    const tarnstd::TarnVector<SignaturePolicyExtension>& GetSignaturePolicyExtensions() const
    {
        return m_vExtensions;
    }

private:
    void ParseESIRevReq(const ESI_RevReq* req);

    cptEnuRevReq m_eRevReq;
    tarnstd::TarnVector<SignaturePolicyExtension> m_vExtensions;
};

// The requirements for the end certificate and for the CA certificates.
class VELCOR_API CertRevReq
{
public:
    CertRevReq();
    // 102 "pRevReq = NULL" for a null structure or a missing caCerts.
    explicit CertRevReq(const ESI_CertRevReq* req);
    CertRevReq(const CertRevReq& other);
    CertRevReq& operator=(const CertRevReq& other);
    ~CertRevReq();

    const RevReq& GetEndCertRevocationRequirements() const { return m_endCertRevReq; }
    const RevReq& GetCACertstRevocationRequirements() const { return m_caCertsRevReq; }

private:
    void ParseESICertRevReq(const ESI_CertRevReq* req);

    RevReq m_endCertRevReq;
    RevReq m_caCertsRevReq;
};

}  // namespace VelcorLib
