// CMS signed data from outside through velcor's SignedCms, SignedCades and
// SignedCades2: the decode of the held bytes (BER included), then every
// signer accessor and what the signature carries: certificates, CRLs, OCSP
// values in both forms, attribute certificates, signature time stamps, and
// the signed attributes read through velcor's attribute classes (signing
// certificate v1/v2, MIME type, signature-policy identifier); for the CAdES
// classes the CAdES type and level estimate, the signer's
// signing-certificate, policy and MIME type attributes, the baseline type
// and the archive time stamps. No verification: that compares with the
// clock.
//
// Oracle: after a successful decode Encode() gives the input back byte for
// byte; a failed decode leaves the object's Encode() as it was; the signer
// count equals the DER view's; what SignedCms refuses the CAdES classes
// refuse, and SignedCades accepts what SignedCades2 accepts, with the same
// signers.
#include <velcor/CryptException.h>
#include <velcor/MimeTypeAttribute.h>
#include <velcor/SignaturePolicyAttribute.h>
#include <velcor/SignedCades.h>
#include <velcor/SignedCades2.h>
#include <velcor/SignedCms.h>
#include <velcor/SigningCertificateAttribute.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/Velcor.h>

#include <mirvan/TspException.h>

#include <cstring>
#include <string>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "fuzz_common.h"
#include "support/cms_certificate_set.h"

using tarnstd::TarnArray;
using VelcorLib::CryptException;
using VelcorLib::SignedCades;
using VelcorLib::SignedCades2;
using VelcorLib::SignedCms;

namespace {

using Bytes = TarnArray<unsigned char>;

void ReadSigner(const SignedCms::SignerInfo& s)
{
    s.GetVersion();
    s.GetVerifyInfo();
    s.GetCadesType();
    s.GetContentType();
    s.GetSigningTime();
    s.GetHashAlgorithmNID();
    s.GetSignatureAlgorithmNID();
    s.GetHashAlgorithmName();
    s.GetSignatureAlgorithmName();
    s.GetHashAlgorithmOID();
    s.GetHashValue();
    s.GetSignatureValue();
    const tarnstd::TarnString hex = s.GetSignatureValueSHA1HashHex();
    FUZZ_CHECK(hex.length() == 0 || hex.length() == 40);
    s.GetCertificate().GetSHA1HashHex();
    FUZZ_CHECK(s.GetX509Chain() == nullptr && s.GetVerifyTime() == 0);
    s.GetTimeStamp();
    s.GetTimeStampVerifyTime();
    const tarnstd::TarnVector<VelcorLib::TimeStampAttribute>& stamps = s.GetSignatureTimeStamps();
    for (size_t i = 0; i < stamps.GetSize(); ++i) {
        const MirvanLib::TspTimeStamp& t = stamps[i].GetTimeStamp();
        t.GetTime();
        t.GetPolicyId();
        t.GetSerialNumber();
        stamps[i].Encode();
    }
    SignedCms::SignerInfo copy(s);
    FUZZ_CHECK(copy.Equals(s) != 0);
}

// Each signed attribute of the signers through the class that reads it.
void ReadSignedAttributes(const Bytes& der)
{
    const unsigned char* p = der.GetData();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.GetSize()));
    if (!cms)
        return;
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, i);
        for (int k = 0; k < CMS_signed_get_attr_count(signer) && k < 64; ++k) {
            X509_ATTRIBUTE* attr = CMS_signed_get_attr(signer, k);
            const int nid = OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attr));
            char oid[80] = {};
            OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(attr), 1);
            try {
                if (nid == NID_id_smime_aa_signingCertificate ||
                    nid == NID_id_smime_aa_signingCertificateV2) {
                    VelcorLib::SigningCertificateAttribute a(attr);
                    a.GetCertificateIdentifiers();
                } else if (nid == NID_id_smime_aa_ets_sigPolicyId) {
                    VelcorLib::SignaturePolicyAttribute a(attr);
                    a.GetQualifiers();
                } else if (std::strcmp(oid, "0.4.0.1733.2.1") == 0) {
                    VelcorLib::MimeTypeAttribute a(attr);
                    a.GetMimeTypeString();
                }
            } catch (const CryptException&) {}
        }
    }
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
}

// What SignedCms refuses, SignedCades2 refuses too, and stays empty.
void RefusedByCades(const Bytes& input)
{
    SignedCades2 cades2;
    try {
        cades2.Decode(input);
        FUZZ_CHECK(false);
    } catch (const CryptException&) {
    } catch (const MirvanLib::TspException&) {}
    FUZZ_CHECK(cades2.Encode().GetSize() == 0 && cades2.GetSignerInfoCount() == 0);
}

void ReadCadesSigner(const SignedCades::SignerInfo& s)
{
    const SignedCades::cptCadesType type = s.GetCadesType();
    FUZZ_CHECK(type >= SignedCades::cptCadesNone && type <= SignedCades::cptCadesT);
    const tarnstd::TarnVector<SignedCades::cptCadesLevel>& levels = s.GetCadesLevelEstimate();
    for (size_t i = 0; i < levels.GetSize(); ++i)
        FUZZ_CHECK(levels[i] >= SignedCades::cptLevelCadesBES &&
                   levels[i] <= SignedCades::cptLevelBaselineLT);
    s.GetSigningCertificate().GetCertificateIdentifiers();
    if (const VelcorLib::SignaturePolicyAttribute* policy = s.GetSignaturePolicy()) {
        policy->GetPolicyOID();
        policy->GetQualifiers();
    }
    if (const VelcorLib::MimeTypeAttribute* mime = s.GetMimeType())
        mime->GetMimeTypeString();
    FUZZ_CHECK(s.GetLoadedSignaturePolicy() == nullptr);
    if (type == SignedCades::cptCadesEPES)
        FUZZ_CHECK(s.HasPolicyId());
    SignedCades::SignerInfo copy(s);
    FUZZ_CHECK(copy.Equals(s) != 0);
}

void ReadCades2Signer(const SignedCades2::SignerInfo& s)
{
    const SignedCades2::cptCadesType type = s.GetCadesType();
    FUZZ_CHECK(type >= SignedCades2::cptCadesNone && type <= SignedCades2::cptCadesLTA);
    const tarnstd::TarnVector<VelcorLib::TimeStampAttribute>& stamps = s.GetArchiveTimeStampsV3();
    for (size_t i = 0; i < stamps.GetSize(); ++i) {
        const MirvanLib::TspTimeStamp& t = stamps[i].GetTimeStamp();
        t.GetTime();
        t.GetPolicyId();
        stamps[i].Encode();
    }
    FUZZ_CHECK((type == SignedCades2::cptCadesLTA) == (stamps.GetSize() > 0));
    FUZZ_CHECK(s.GetArchiveTimeStampsV3VerificationData() == nullptr);
    ReadCadesSigner(s);
    ReadSigner(s);
    SignedCades2::SignerInfo copy(s);
    FUZZ_CHECK(copy.Equals(s) != 0);
}

// The CAdES classes over bytes that SignedCms accepted (`count` signers).
void ReadCades(const Bytes& input, size_t count)
{
    SignedCades2 cades2;
    try {
        cades2.Decode(input);
    } catch (const CryptException&) {
        FUZZ_CHECK(cades2.Encode().GetSize() == 0 && cades2.GetSignerInfoCount() == 0);
        ERR_clear_error();
        return;
    } catch (const MirvanLib::TspException&) {
        FUZZ_CHECK(cades2.Encode().GetSize() == 0 && cades2.GetSignerInfoCount() == 0);
        ERR_clear_error();
        return;
    }
    FUZZ_CHECK(cades2.Encode() == input);
    FUZZ_CHECK(cades2.GetSignerInfoCount() == count);
    const SignedCades& asCades = cades2;
    FUZZ_CHECK(asCades.GetSignerInfos() && asCades.GetSignerInfos()->GetSize() == count);
    try {
        for (size_t i = 0; i < count; ++i) {
            const SignedCades2::SignerInfo* s =
                static_cast<const SignedCades2&>(cades2).GetSignerInfo(i);
            FUZZ_CHECK(s != nullptr);
            ReadCades2Signer(*s);
            ReadCadesSigner((*asCades.GetSignerInfos())[i]);
        }
    } catch (const CryptException&) {
    } catch (const MirvanLib::TspException&) {}

    // SignedCades reads what SignedCades2 reads; a failing decode keeps it.
    SignedCades cades(cades2);
    FUZZ_CHECK(cades.Encode() == input && cades.GetSignerInfoCount() == count);
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    for (SignedCms* held : {static_cast<SignedCms*>(&cades), static_cast<SignedCms*>(&cades2)}) {
        try {
            held->Decode(Bytes(junk, sizeof junk));
            FUZZ_CHECK(false);
        } catch (const CryptException&) {
        } catch (const MirvanLib::TspException&) {}
        FUZZ_CHECK(held->Encode() == input && held->GetSignerInfoCount() == count);
    }
    ERR_clear_error();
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
    SignedCms cms;
    const Bytes before = cms.Encode();
    try {
        cms.Decode(input);
    } catch (const CryptException&) {
        FUZZ_CHECK(cms.Encode() == before);
        FUZZ_CHECK(cms.GetSignerInfoCount() == 0);
        RefusedByCades(input);
        ERR_clear_error();
        return 0;
    } catch (const MirvanLib::TspException&) {
        FUZZ_CHECK(cms.Encode() == before);
        RefusedByCades(input);
        ERR_clear_error();
        return 0;
    }
    FUZZ_CHECK(cms.Encode() == input);

    // What the library accepts, the view behind its co-signing and
    // upgrades reads too, with the same signers.
    CmsDerView view;
    FUZZ_CHECK(ReadCmsDerView(data, size, view));
    FUZZ_CHECK(cms.GetSignerInfoCount() == view.signers.size());

    try {
        cms.GetVersion();
        cms.GetContentType();
        cms.IsDetached();
        cms.GetContent();
        const tarnstd::TarnVector<VelcorLib::X509Certificate>& certs = cms.GetCertificates();
        for (size_t i = 0; i < certs.GetSize(); ++i)
            certs[i].GetSHA1HashHex();
        const tarnstd::TarnVector<VelcorLib::X509Crl>& crls = cms.GetCrls();
        for (size_t i = 0; i < crls.GetSize(); ++i)
            crls[i].GetSHA1HashHex();
        const DostelLib::OcspVector<DostelLib::OcspResponse>& ocsp = cms.GetOcspResponses();
        for (size_t i = 0; i < ocsp.GetSize(); ++i)
            ocsp.GetAt(i).GetSHA1Hash();
        cms.GetAttributeCerts();
        for (size_t i = 0; i < cms.GetSignerInfoCount(); ++i) {
            const SignedCms::SignerInfo* s = static_cast<const SignedCms&>(cms).GetSignerInfo(i);
            FUZZ_CHECK(s != nullptr);
            ReadSigner(*s);
        }
        FUZZ_CHECK(static_cast<const SignedCms&>(cms).GetSignerInfo(cms.GetSignerInfoCount()) ==
                   nullptr);
    } catch (const CryptException&) {
    } catch (const MirvanLib::TspException&) {}
    ReadSignedAttributes(input);

    // A copy holds the same bytes; failing decodes keep them.
    SignedCms copy(cms);
    FUZZ_CHECK(copy.Encode() == input);
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    for (const Bytes& bad : {Bytes(junk, sizeof junk), Bytes(data, size / 2)}) {
        try {
            copy.Decode(bad);
            break;
        } catch (const CryptException&) {
        } catch (const MirvanLib::TspException&) {}
        FUZZ_CHECK(copy.Encode() == input);
        FUZZ_CHECK(copy.GetSignerInfoCount() == cms.GetSignerInfoCount());
    }
    ReadCades(input, cms.GetSignerInfoCount());
    ERR_clear_error();
    return 0;
}
