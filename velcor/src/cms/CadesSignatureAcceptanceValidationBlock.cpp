// The signature acceptance validation block.
#include "CadesSignatureAcceptanceValidationBlock.h"

#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>
#include <velcor/CryptoMaterialIdentification.h>
#include <velcor/X509Chain.h>

#include <cstring>
#include <new>

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include "support/logger.h"
#include "validation_block_access.h"

namespace VelcorLib {

namespace {

const char kSigningCertificateConstraint[] = "Signing certificate attribute";

// The list is closed: SHA-1, SHA-3 and NID_undef all fall outside it. The signer's digest and the
// hashes of a version 2 signing certificate attribute are both tested here, so widening the list
// changes both checks at once.
bool AcceptedDigest(int nid)
{
    return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512 || nid == NID_sha224;
}

// Plain rsaEncryption is listed because CMS signers commonly name just the key algorithm here and
// leave the hash to the digest field, which CheckAlgorithms has already tested before it asks
// about the signer. Certificates, CRLs and OCSP responses go through the same list.
bool AcceptedSignature(int nid)
{
    return nid == NID_rsaEncryption || nid == NID_sha256WithRSAEncryption ||
           nid == NID_sha384WithRSAEncryption || nid == NID_sha512WithRSAEncryption ||
           nid == NID_sha224WithRSAEncryption;
}

// Sizes are compared first, so a 20-byte SHA-1 value never equals a 32-byte SHA-256 one and memcmp
// never reads past the shorter array. For two empty arrays memcmp is skipped, as their pointers
// may be null.
bool SameHash(const tarnstd::TarnArray<unsigned char>& a,
              const tarnstd::TarnArray<unsigned char>& b)
{
    return a.GetSize() == b.GetSize() &&
           (a.GetSize() == 0 || std::memcmp(a.Begin(), b.Begin(), a.GetSize()) == 0);
}

tarnstd::TarnArray<unsigned char> HashOf(CryptHash::cptHashAlgorithm algorithm,
                                         const tarnstd::TarnArray<unsigned char>& der)
{
    CryptHash hash(algorithm);
    hash.Update(der);
    tarnstd::TarnArray<unsigned char> out;
    hash.Finish(out);
    return out;
}

const char kSigningCertificateV2Oid[] = "1.2.840.113549.1.9.16.2.47";  // RFC 5035

// The hash that binds the signer's certificate to the signature is held to
// the same digests as the signature itself: a weak one lets another
// certificate stand in for the signer's. A version 1 attribute (RFC 2634)
// has no choice of hash, SHA-1 by definition, so it is left as it is;
// version 2 names its hash, and each identifier whose hash is not accepted
// is listed as material of the signature. False when one was listed.
bool CheckSigningCertificateHashes(const SignedCades::SignerInfo& signer,
                                   const tarnstd::TarnString& signatureId,
                                   SignatureAcceptanceValidationReport& report)
{
    const SigningCertificateAttribute& attribute = signer.GetSigningCertificate();
    const tarnstd::TarnString oid = attribute.GetOID();
    // An attribute without an OID leaves here as a version 1 attribute does. The null test has to
    // come first because strcmp must not be given a null pointer.
    if (!oid.c_str() || std::strcmp(oid.c_str(), kSigningCertificateV2Oid) != 0)
        return true;
    bool accepted = true;
    const tarnstd::TarnVector<SigningCertificate>& ids = attribute.GetCertificateIdentifiers();
    for (size_t i = 0; i < ids.GetSize(); ++i) {
        const char* name = ids[i].GetHashAlgorithm().c_str();
        // OpenSSL resolves short names, long names and dotted digits alike, so "SHA256" and
        // "2.16.840.1.101.3.4.2.1" both give NID_sha256. An unknown name gives NID_undef, which is
        // not accepted; a null name skips the lookup and is listed too.
        if (name && AcceptedDigest(OBJ_txt2nid(name)))
            continue;
        // The loop carries on after a refused hash, so the report gets one entry for each bad
        // identifier. The entries share the signature's id and differ in the algorithm name.
        report.SetIssue(u"Invalid signing certificate hash algorithm.");
        CryptoMaterialIdentification material(signatureId,
                                              CryptoMaterialIdentification::cmiSignature);
        material.SetAlgorithmName(ids[i].GetHashAlgorithm());
        report.AddFailedCryptoMaterialId(material);
        accepted = false;
    }
    ERR_clear_error();  // OBJ_txt2nid of a name it does not know leaves an error
    return accepted;
}

}  // namespace

CadesSignatureAcceptanceValidationBlock::CadesSignatureAcceptanceValidationBlock()
    : m_pSignature(nullptr), m_pChain(nullptr), m_bRequireAttrSigningTime(1),
      m_pLogger(new Logger(u"CadesSignatureAcceptanceValidationBlock"))
{}

// The borrowed signature and chain are shared with the source, but the logger is made anew: each
// destructor deletes its own, and a shared pointer would be deleted twice.
CadesSignatureAcceptanceValidationBlock::CadesSignatureAcceptanceValidationBlock(
    const CadesSignatureAcceptanceValidationBlock& other)
    : ValidationBlock(other), m_pSignature(other.m_pSignature), m_pChain(other.m_pChain),
      m_report(other.m_report), m_bRequireAttrSigningTime(other.m_bRequireAttrSigningTime),
      m_pLogger(new Logger(u"CadesSignatureAcceptanceValidationBlock"))
{}

CadesSignatureAcceptanceValidationBlock& CadesSignatureAcceptanceValidationBlock::operator=(
    const CadesSignatureAcceptanceValidationBlock& other)
{
    if (this != &other) {
        m_report = other.m_report;
        m_pSignature = other.m_pSignature;
        m_pChain = other.m_pChain;
        m_bRequireAttrSigningTime = other.m_bRequireAttrSigningTime;
    }
    return *this;
}

CadesSignatureAcceptanceValidationBlock::~CadesSignatureAcceptanceValidationBlock()
{
    delete m_pLogger;
}

int CadesSignatureAcceptanceValidationBlock::IsValidHashAlgorithm(const int& nid)
{
    return AcceptedDigest(nid) ? 1 : 0;
}

// Stricter than the test CheckAlgorithms makes: NID_sha256WithRSAEncryption gives 1 in both
// places, while NID_rsaEncryption gives 0 here and is accepted there. Using this method inside
// CheckAlgorithms would refuse signers that name only the key algorithm.
int CadesSignatureAcceptanceValidationBlock::IsValidSignatureAlgorithm(const int& nid)
{
    return nid != NID_rsaEncryption && AcceptedSignature(nid) ? 1 : 0;
}

// The limit is inclusive: 2048 gives 1 and 2047 gives 0. CheckAlgorithms spells out the same
// number for chain certificates instead of calling this, so a new limit has to be set in both
// places.
int CadesSignatureAcceptanceValidationBlock::IsValidSignatureKeyLength(const int& bits)
{
    return bits >= 2048 ? 1 : 0;
}

// Each identifier is looked up by hashing whole DER certificates with the algorithm that
// identifier names, first along the chain, then among the others. With identifiers A and B, where
// A is in the chain and B only in otherCertificates, the result is 1; a third one found in neither
// makes it 0. The order of the identifiers does not matter, and extra chain certificates that no
// identifier names are no obstacle. A null chain is allowed and leaves only otherCertificates to
// search.
int CadesSignatureAcceptanceValidationBlock::IsValidChain(
    tarnstd::TarnVector<SigningCertificate>& identifiers,
    const tarnstd::TarnVector<tarnstd::TarnArray<unsigned char>>& otherCertificates,
    X509Chain* chain)
{
    if (identifiers.IsEmpty())
        return 0;
    for (size_t i = 0; i < identifiers.GetSize(); ++i) {
        const SigningCertificate& id = identifiers[i];
        CryptHash::cptHashAlgorithm algorithm =
            CryptHash::GetHashAlgorithmByName(id.GetHashAlgorithm().c_str());
        bool matched = false;
        if (chain) {
            const tarnstd::TarnVector<X509ChainElement>& elements = chain->GetElements();
            for (size_t e = 0; !matched && e < elements.GetSize(); ++e) {
                const X509Certificate* cert = elements[e].GetCertificate();
                if (cert && cert->GetX509() &&
                    SameHash(HashOf(algorithm, cert->Export()), id.GetHash()))
                    matched = true;
            }
        }
        for (size_t o = 0; !matched && o < otherCertificates.GetSize(); ++o)
            if (SameHash(HashOf(algorithm, otherCertificates[o]), id.GetHash()))
                matched = true;
        if (!matched)
            return 0;
    }
    return 1;
}

// Both borrowed pointers are tested before the checks because CheckSignedAttributes and
// CheckAlgorithms use them without a test of their own. A missing one is recorded as a generic
// issue, not thrown. The algorithms are looked at only when the signed attributes hold, so a
// report with failed constraints says nothing about weak algorithms.
void CadesSignatureAcceptanceValidationBlock::Process()
{
    if (!m_pSignature) {
        m_pLogger->Error(u"Process: Signature is not present.");
        m_report.SetGenericIssue(CryptException(138).GetErrorDescription());
        return;
    }
    if (!m_pChain) {
        m_pLogger->Error(u"Process: Certificate chain is not present.");
        m_report.SetGenericIssue(CryptException(102).GetErrorDescription());
        return;
    }
    if (!CheckSignedAttributes())
        return;
    CheckAlgorithms();
}

// False when a constraint failed (the report is then complete).
bool CadesSignatureAcceptanceValidationBlock::CheckSignedAttributes()
{
    // No check in this method returns early: signing certificate, signing time and content type
    // are all examined, and each failure adds a constraint. The status is settled once at the end
    // from that list.
    try {
        tarnstd::TarnVector<SigningCertificate> identifiers =
            m_pSignature->GetSigningCertificate().GetCertificateIdentifiers();
        if (identifiers.IsEmpty()) {
            m_pLogger->Warning(u"Process: Signing certificate attribute is empty.");
            m_report.SetIssue(u"Signing certificate attribute is missing or empty.");
            m_report.AddFailedConstraint(kSigningCertificateConstraint);
        } else if (identifiers.GetSize() > 1) {
            const SignedCades* owner = blockaccess::CadesSigner::Owner(*m_pSignature);
            // Stands in as an empty list when the signer has no owning SignedCades, so that only
            // the chain is searched.
            tarnstd::TarnVector<tarnstd::TarnArray<unsigned char>> none;
            if (!IsValidChain(identifiers, owner ? owner->GetAttributeCerts() : none, m_pChain)) {
                m_report.SetIssue(u"Invalid certificate chain.");
                m_report.AddFailedConstraint(kSigningCertificateConstraint);
            }
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the signature, so it goes to the caller; other
        // exceptions become a failed constraint.
        throw;
    } catch (...) {
        m_pLogger->Error(u"Process: Signing certificate attribute error.");
        m_report.SetGenericIssue(u"Signing certificate attribute cannot be processed.");
        m_report.AddFailedConstraint(kSigningCertificateConstraint);
    }

    if (m_bRequireAttrSigningTime == 1 && m_pSignature->GetSigningTime() == 0) {
        m_report.SetIssue(u"Signing time attribute is missing.");
        m_report.AddFailedConstraint("Signing time attribute");
    }

    // A bad content type arrives as a CryptException and is turned into a finding with that
    // exception's text. Exceptions of other types leave Process.
    try {
        blockaccess::CmsSigner::CallVerifyContentType(*m_pSignature,
                                                      m_pSignature->GetContentType());
    } catch (const CryptException& e) {
        m_pLogger->Warning(u"Process: Content type attribute error.");
        m_report.SetIssue(e.GetErrorDescription());
        m_report.AddFailedConstraint("Content type attribute");
    }

    if (!m_report.GetFailedConstraints().IsEmpty()) {
        m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
        m_report.SetSubStatusIndication(ValidationBlockReport::repSigConstraintsFailure);
        return false;
    }
    return true;
}

// Needs a signature and a chain, which Process has made sure of. Every group is checked even after
// a failure, so that the report names all the refused material in one run; the flag only decides
// the status at the end.
void CadesSignatureAcceptanceValidationBlock::CheckAlgorithms()
{
    bool failed = false;
    const tarnstd::TarnString signatureId = m_pSignature->GetSignatureValueSHA1HashHex();
    // The signature algorithm is tested only if the digest was accepted. A signer with SHA-1 and
    // ECDSA is therefore listed once, for its hash, and not a second time for ECDSA.
    if (!AcceptedDigest(m_pSignature->GetHashAlgorithmNID())) {
        m_report.SetIssue(u"Invalid signature hash algorithm.");
        CryptoMaterialIdentification material(signatureId,
                                              CryptoMaterialIdentification::cmiSignature);
        material.SetAlgorithmName(m_pSignature->GetHashAlgorithmName());
        m_report.AddFailedCryptoMaterialId(material);
        failed = true;
    } else if (!AcceptedSignature(m_pSignature->GetSignatureAlgorithmNID())) {
        m_report.SetIssue(u"Invalid signature algorithm.");
        CryptoMaterialIdentification material(signatureId,
                                              CryptoMaterialIdentification::cmiSignature);
        material.SetAlgorithmName(m_pSignature->GetSignatureAlgorithmName());
        m_report.AddFailedCryptoMaterialId(material);
        failed = true;
    }
    if (!CheckSigningCertificateHashes(*m_pSignature, signatureId, m_report))
        failed = true;

    const tarnstd::TarnVector<X509Certificate> certificates = m_pChain->EnumCertificates();
    for (size_t i = 0; i < certificates.GetSize(); ++i) {
        const X509Certificate& cert = certificates[i];
        // Both conditions must hold: a sha256WithRSAEncryption certificate with a 1024-bit key is
        // refused, as is a 4096-bit one signed with SHA-1. The issue text is the same in both
        // cases, and the key length stored with the material tells them apart.
        if (AcceptedSignature(cert.GetSignatureAlgorithmNID()) && cert.GetKeyLength() >= 2048)
            continue;
        m_report.SetIssue(u"Invalid certificate signature algorithm.");
        CryptoMaterialIdentification material(cert.GetSHA1HashHex(),
                                              CryptoMaterialIdentification::cmiCertificate);
        material.SetAlgorithmName(cert.GetSignatureAlgorithmName());
        material.SetKeyLength(cert.GetKeyLength());
        m_report.AddFailedCryptoMaterialId(material);
        failed = true;
    }

    const tarnstd::TarnVector<X509Crl> crls = m_pChain->EnumCrls();
    for (size_t i = 0; i < crls.GetSize(); ++i) {
        const X509Crl& crl = crls[i];
        // Only the algorithm counts for a CRL or an OCSP response; no key length is tested or
        // recorded for them.
        if (AcceptedSignature(crl.GetSignatureAlgorithmNID()))
            continue;
        m_report.SetIssue(u"Invalid CRL signature algorithm.");
        CryptoMaterialIdentification material(crl.GetSHA1HashHex(),
                                              CryptoMaterialIdentification::cmiCrl);
        material.SetAlgorithmName(crl.GetSignatureAlgorithmName());
        m_report.AddFailedCryptoMaterialId(material);
        failed = true;
    }

    const DostelLib::OcspVector<DostelLib::OcspResponse> responses = m_pChain->EnumOcspResponses();
    for (size_t i = 0; i < responses.GetSize(); ++i) {
        const DostelLib::OcspResponse& response = responses.GetAt(i);
        if (AcceptedSignature(response.GetSignatureAlgorithmNID()))
            continue;
        m_report.SetIssue(u"Invalid OCSP response signature algorithm.");
        // The OCSP classes have a string type of their own, so the id and the algorithm name are
        // rebuilt as TarnString through c_str.
        CryptoMaterialIdentification material(
            tarnstd::TarnString(response.GetSHA1HashHex().c_str()),
            CryptoMaterialIdentification::cmiOcspResponse);
        material.SetAlgorithmName(
            tarnstd::TarnString(response.GetSignatureAlgorithmName().c_str()));
        m_report.AddFailedCryptoMaterialId(material);
        failed = true;
    }

    // One refused item anywhere is enough for an indeterminate result. It is not a failure,
    // because proof that the signature existed while the algorithm was still good could change the
    // verdict.
    if (failed) {
        m_report.SetStatusIndication(ValidationBlockReport::repIndeterminate);
        m_report.SetSubStatusIndication(ValidationBlockReport::repCryptoConstraintsFailureNoPOE);
    } else {
        m_report.SetStatusIndication(ValidationBlockReport::repPassed);
        m_report.SetSubStatusIndication(ValidationBlockReport::repNoSubStatusIndication);
    }
}

}  // namespace VelcorLib
