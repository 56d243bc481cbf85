// One CMS attribute from outside (the whole DER Attribute) through velcor's
// attribute classes. The first byte chooses the class (modulo 7): 0 the
// ESS signing-certificate attribute (v1 or v2, by the type the bytes
// carry), 1 the MIME type, 2 the signature-policy identifier, 3 the
// signature time stamp, 4, 5 and 6 the ats-hash-index of version 1, 2 and
// 3; the rest is the attribute.
//
// Oracle: decode -> encode -> decode gives equal bytes and equal fields; a
// failed decode leaves the object as it was (empty when it was empty, the
// earlier attribute when it held one); a version-1 index without its
// algorithm reads as SHA-256.
#include <velcor/ATSHashIndexAttribute.h>
#include <velcor/ATSHashIndexV2Attribute.h>
#include <velcor/ATSHashIndexV3Attribute.h>
#include <velcor/CryptException.h>
#include <velcor/MimeTypeAttribute.h>
#include <velcor/SignaturePolicyAttribute.h>
#include <velcor/SigningCertificateAttribute.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/Velcor.h>

#include <mirvan/TspException.h>

#include <string>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "fuzz_common.h"

using tarnstd::TarnArray;
using VelcorLib::CryptException;

namespace {

using Bytes = TarnArray<unsigned char>;

std::string Wide(const tarnstd::TarnStringW& w)
{
    if (!w.c_str())
        return "(absent)";
    return std::string(reinterpret_cast<const char*>(w.c_str()), w.length() * sizeof(char16_t));
}

std::string Raw(const Bytes& b)
{
    return b.GetSize() ? std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize())
                       : std::string();
}

// The fields a class reads, as one text that compares as a whole.
std::string Fields(const VelcorLib::SigningCertificateAttribute& a)
{
    std::string text;
    const tarnstd::TarnVector<VelcorLib::SigningCertificate>& ids = a.GetCertificateIdentifiers();
    for (size_t i = 0; i < ids.GetSize(); ++i) {
        text += ids[i].GetHashAlgorithm().c_str();
        text += '|';
        text += Raw(ids[i].GetHash());
        text += '|';
        text += Raw(ids[i].GetSerialBytes());
        text += ids[i].GetSerial() ? std::to_string(*ids[i].GetSerial()) : "-";
        text += '\n';
    }
    return text;
}

std::string Fields(const VelcorLib::MimeTypeAttribute& a)
{
    return Wide(a.GetMimeTypeString());
}

std::string Fields(const VelcorLib::SignaturePolicyAttribute& a)
{
    std::string text = a.GetPolicyOID().c_str();
    text += '|' + std::to_string(a.GetHashAlgorithmNID()) + '|';
    text += Raw(a.GetHashValue());
    const tarnstd::TarnVector<VelcorLib::SignaturePolicyQualifier>& q = a.GetQualifiers();
    for (size_t i = 0; i < q.GetSize(); ++i) {
        text += '|' + std::to_string(q[i].GetType()) + q[i].GetQualifierOID().c_str() + '|' +
                q[i].GetURI().c_str() + '|';
        text += Wide(q[i].GetOrganization()) + '|' + Wide(q[i].GetExplicitText());
    }
    return text;
}

std::string Fields(const VelcorLib::TimeStampAttribute& a)
{
    const MirvanLib::TspTimeStamp& t = a.GetTimeStamp();
    return std::to_string(t.GetVersion()) + '|' + t.GetPolicyId().c_str() + '|' +
           t.GetGeneralizedTime().c_str() + '|' + std::to_string(t.GetTime());
}

std::string Fields(const VelcorLib::ATSHashIndexAttributeBase& a)
{
    std::string text = std::to_string(a.GetVersion()) + '|' +
                       std::to_string(static_cast<int>(a.GetHashAlgorithm()));
    for (const VelcorLib::ATSHashIndexAttributeBase::HashList* list :
         {&a.GetCertificatesHashIndex(), &a.GetCrlsHashIndex(),
          &a.GetUnsignedAttrValuesHashIndex()}) {
        text += '|';
        for (size_t i = 0; i < list->GetSize(); ++i)
            text += std::to_string((*list)[i].GetSize()) + ':' + Raw((*list)[i]);
    }
    return text;
}

// The number of fields in the attribute's first value, a SEQUENCE; -1 when
// it is not one.
int FirstValueFieldCount(const Bytes& der)
{
    const unsigned char* p = der.GetData();
    X509_ATTRIBUTE* attr = d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(der.GetSize()));
    int count = -1;
    const ASN1_TYPE* value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
    if (value && value->type == V_ASN1_SEQUENCE) {
        const unsigned char* q = value->value.sequence->data;
        ASN1_SEQUENCE_ANY* fields =
            d2i_ASN1_SEQUENCE_ANY(nullptr, &q, value->value.sequence->length);
        if (fields)
            count = sk_ASN1_TYPE_num(fields);
        sk_ASN1_TYPE_pop_free(fields, ASN1_TYPE_free);
    }
    X509_ATTRIBUTE_free(attr);
    ERR_clear_error();
    return count;
}

// What a class must hold beyond the round trip.
template <class Attribute>
void CheckDecoded(const Attribute&, const Bytes&)
{}

void CheckDecoded(const VelcorLib::ATSHashIndexAttribute& a, const Bytes& der)
{
    FUZZ_CHECK(a.GetVersion() == 1);
    // hashIndAlgorithm DEFAULT sha256: three lists alone mean SHA-256.
    if (FirstValueFieldCount(der) == 3)
        FUZZ_CHECK(a.GetHashAlgorithm() == VelcorLib::CryptHash::cptHashSHA256);
}

void CheckDecoded(const VelcorLib::ATSHashIndexV2Attribute& a, const Bytes& der)
{
    FUZZ_CHECK(a.GetVersion() == 2 && FirstValueFieldCount(der) != 3);
}

void CheckDecoded(const VelcorLib::ATSHashIndexV3Attribute& a, const Bytes& der)
{
    FUZZ_CHECK(a.GetVersion() == 3 && FirstValueFieldCount(der) != 3);
}

template <class Attribute>
void RoundTrip(const Bytes& der)
{
    Attribute attribute;
    const Bytes empty = attribute.Encode();
    const std::string emptyFields = Fields(attribute);
    try {
        attribute.Decode(der);
    } catch (const CryptException&) {
        FUZZ_CHECK(attribute.GetX509Attr() == nullptr);
        FUZZ_CHECK(attribute.Encode() == empty);
        FUZZ_CHECK(Fields(attribute) == emptyFields);
        return;
    } catch (const MirvanLib::TspException&) {
        // the time stamp's token refused by mirvan's reader, which the
        // time-stamp attribute lets through
        FUZZ_CHECK(attribute.GetX509Attr() == nullptr);
        return;
    }
    CheckDecoded(attribute, der);
    const Bytes once = attribute.Encode();
    const std::string fields = Fields(attribute);
    FUZZ_CHECK(once.GetSize() > 0);
    Attribute again;
    again.Decode(once);
    FUZZ_CHECK(again.Encode() == once);
    FUZZ_CHECK(Fields(again) == fields);
    FUZZ_CHECK(again.GetOID() == attribute.GetOID());

    Attribute copy(attribute);
    FUZZ_CHECK(copy.Encode() == once && Fields(copy) == fields);

    // A failing decode keeps what was held.
    const unsigned char junk[] = {0x30, 0x05, 0x06, 0x01, 0x2a, 0x31, 0x00};
    for (const Bytes& bad : {Bytes(junk, sizeof junk), Bytes(der.GetData(), der.GetSize() / 2)}) {
        try {
            copy.Decode(bad);
            continue;  // half of a BER attribute may still be one
        } catch (const CryptException&) {
        } catch (const MirvanLib::TspException&) {}
        FUZZ_CHECK(copy.Encode() == once);
        FUZZ_CHECK(Fields(copy) == fields);
        break;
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
    const Bytes der(data + 1, size - 1);
    switch (data[0] % 7) {
    case 0:
        RoundTrip<VelcorLib::SigningCertificateAttribute>(der);
        break;
    case 1:
        RoundTrip<VelcorLib::MimeTypeAttribute>(der);
        break;
    case 2:
        RoundTrip<VelcorLib::SignaturePolicyAttribute>(der);
        break;
    case 3:
        RoundTrip<VelcorLib::TimeStampAttribute>(der);
        break;
    case 4:
        RoundTrip<VelcorLib::ATSHashIndexAttribute>(der);
        break;
    case 5:
        RoundTrip<VelcorLib::ATSHashIndexV2Attribute>(der);
        break;
    default:
        RoundTrip<VelcorLib::ATSHashIndexV3Attribute>(der);
        break;
    }
    ERR_clear_error();
    return 0;
}
