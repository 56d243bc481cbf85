// One CMS attribute from outside (the whole DER Attribute) through velcor's
// attribute classes. The first byte chooses the class: 0 the ESS
// signing-certificate attribute (v1 or v2, by the type the bytes carry),
// 1 the MIME type, 2 the signature-policy identifier, 3 the signature time
// stamp; the rest is the attribute.
//
// Oracle: decode -> encode -> decode gives equal bytes and equal fields; a
// failed decode leaves the object as it was (empty when it was empty, the
// earlier attribute when it held one).
#include <velcor/CryptException.h>
#include <velcor/MimeTypeAttribute.h>
#include <velcor/SignaturePolicyAttribute.h>
#include <velcor/SigningCertificateAttribute.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/Velcor.h>

#include <mirvan/TspException.h>

#include <string>

#include <openssl/err.h>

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
    switch (data[0] % 4) {
    case 0:
        RoundTrip<VelcorLib::SigningCertificateAttribute>(der);
        break;
    case 1:
        RoundTrip<VelcorLib::MimeTypeAttribute>(der);
        break;
    case 2:
        RoundTrip<VelcorLib::SignaturePolicyAttribute>(der);
        break;
    default:
        RoundTrip<VelcorLib::TimeStampAttribute>(der);
        break;
    }
    ERR_clear_error();
    return 0;
}
