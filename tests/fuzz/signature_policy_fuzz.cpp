// Signature-policy documents (RFC 3125) from outside through velcor's
// SignaturePolicy: the decode, every getter down to the rules, trust
// conditions, algorithm constraints and commitment types, the policy hash,
// and the signature-policy verifier's format check.
//
// Oracle: a success keeps the input as its export (trailing data is
// refused); a failed decode leaves the object unchanged; no range-checked
// value (key lengths, path constraints, delta times) is negative or above
// INT32_MAX; VerifyFormat throws only CryptException.
#include <velcor/CommonRules.h>
#include <velcor/CryptException.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/SignaturePolicyVerifier.h>
#include <velcor/Velcor.h>

#include <cstdint>
#include <string>

#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include "fuzz_common.h"

using tarnstd::TarnArray;
using tarnstd::TarnVector;
using VelcorLib::CryptException;
using VelcorLib::SignaturePolicy;

namespace {

using Bytes = TarnArray<unsigned char>;

void InRange(const uint32_t* value)
{
    FUZZ_CHECK(!value || *value <= INT32_MAX);
}

void InRange(const VelcorLib::DeltaTime* d)
{
    if (d)
        FUZZ_CHECK(d->m_nSeconds >= 0 && d->m_nMinutes >= 0 && d->m_nHours >= 0 && d->m_nDays >= 0);
}

void ReadTrees(const VelcorLib::TrustCondition& c)
{
    const TarnVector<VelcorLib::CertificateTrustPoint>& trees = c.GetTrustTrees();
    for (size_t i = 0; i < trees.GetSize(); ++i) {
        trees[i].GetTrustPoint().GetSHA1HashHex();
        InRange(trees[i].GetPathLenConstraint());
        InRange(trees[i].GetRequireExplicitPolicy());
        InRange(trees[i].GetInhibitPolicyMapping());
        trees[i].GetAcceptablePolicySet();
    }
    if (const VelcorLib::CertRevReq* r = c.GetRevocationRequirements()) {
        r->GetEndCertRevocationRequirements().GetRevocationRequirements();
        r->GetCACertstRevocationRequirements().GetRevocationRequirements();
    }
}

void ReadConstraints(const TarnVector<VelcorLib::AlgAndLength>& list)
{
    for (size_t i = 0; i < list.GetSize(); ++i) {
        list[i].GetOID();
        InRange(list[i].GetMinKeyLength());
    }
}

void ReadRules(const VelcorLib::CommonRules& rules)
{
    if (const VelcorLib::SignerRules* s = rules.GetSignerRules()) {
        s->GetExternalSignedData();
        s->GetMandatedSignedAttributes();
        s->GetMandatedUnsignedAttributes();
        s->GetMandatedCertificateReference();
        s->GetMandatedCertificateInfo();
    }
    if (const VelcorLib::VerifierRules* v = rules.GetVerifierRules())
        v->GetMandatedUnsignedAttributes();
    if (const VelcorLib::SigningCertTrustCondition* c = rules.GetSigningCertTrustCondition())
        ReadTrees(*c);
    if (const VelcorLib::TimeStampTrustCondition* c = rules.GetTimeStampTrustCondition()) {
        ReadTrees(*c);
        InRange(c->GetCautionPeriod());
        InRange(c->GetSignatureTimestampDelay());
    }
    if (const VelcorLib::AlgorithmConstraintSet* a = rules.GetAlgorithmConstraintSet()) {
        ReadConstraints(a->GetSignerAlgorithmConstraints());
        ReadConstraints(a->GetEndEntityCertsAlgorithmConstraints());
        ReadConstraints(a->GetCACertsAlgorithmConstraints());
        ReadConstraints(a->GetAttributeAuthorityCertsAlgorithmConstraints());
        ReadConstraints(a->GetTSACertsAlgorithmConstraints());
    }
    rules.GetSignaturePolicyExtensions();
}

void ReadEverything(const SignaturePolicy& p)
{
    p.GetHashAlgorithmNID();
    p.GetHashAlgorithmOID();
    p.GetHashAlgorithmName();
    p.GetHashValueHex();
    p.GetOID();
    p.GetDateOfIssue();
    p.GetIssuerName().GetStringX500();
    p.GetURI();
    p.GetFieldOfApplication();
    p.GetSignaturePolicyExtensions();
    const VelcorLib::SignatureValidationPolicy& v = p.GetSignatureValidationPolicy();
    v.GetNotBefore();
    v.GetNotAfter();
    ReadRules(v.GetCommonRules());
    const TarnVector<VelcorLib::CommitmentRule>& commitments = v.GetCommitmentRules();
    for (size_t i = 0; i < commitments.GetSize(); ++i) {
        ReadRules(commitments[i]);
        const TarnVector<VelcorLib::SelectedCommitmentType>& types =
            commitments[i].GetSelectedCommitmentTypes();
        for (size_t k = 0; k < types.GetSize(); ++k) {
            if (types[k].IsEmpty())
                continue;
            const VelcorLib::CommitmentType& t = types[k].GetCommitmentType();
            t.GetOID();
            t.GetFieldOfApplication();
            t.GetSemantics();
        }
    }
}

std::string Summary(const SignaturePolicy& p)
{
    const Bytes& e = p.Export();
    std::string s = e.GetSize()
                        ? std::string(reinterpret_cast<const char*>(e.GetData()), e.GetSize())
                        : std::string();
    return s + '|' + p.GetOID().c_str() + '|' + std::to_string(p.GetDateOfIssue()) + '|' +
           p.GetHashValueHex().c_str();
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
    const Bytes input(data, size);
    SignaturePolicy policy;
    const std::string empty = Summary(policy);
    try {
        policy.Decode(input);
    } catch (const CryptException&) {
        FUZZ_CHECK(Summary(policy) == empty);
        ERR_clear_error();
        return 0;
    }
    FUZZ_CHECK(policy.Export() == input);
    ReadEverything(policy);
    for (int nid : {policy.GetHashAlgorithmNID(), static_cast<int>(NID_sha256)}) {
        try {
            const Bytes hash = policy.ComputePolicyHash(nid);
            FUZZ_CHECK(hash.GetSize() > 0);
        } catch (const CryptException&) {}
    }
    VelcorLib::SignaturePolicyVerifier verifier(nullptr, &policy.GetSignatureValidationPolicy(),
                                                nullptr);
    try {
        verifier.VerifyFormat(&policy);
    } catch (const CryptException&) {}

    // A copy reads alike; failing decodes keep what was held.
    SignaturePolicy copy(policy);
    const std::string held = Summary(policy);
    FUZZ_CHECK(Summary(copy) == held);
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    Bytes trailing(input);
    trailing.Add(0);
    for (const Bytes& bad : {Bytes(junk, sizeof junk), trailing, Bytes(data, size / 2)}) {
        bool refused = false;
        try {
            copy.Decode(bad);
        } catch (const CryptException&) {
            refused = true;
        }
        if (!refused) {
            FUZZ_CHECK(bad.GetSize() != trailing.GetSize());  // trailing data is refused
            break;
        }
        FUZZ_CHECK(Summary(copy) == held);
    }
    ERR_clear_error();
    return 0;
}
