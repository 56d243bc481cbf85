#include "mirvan/timestamp_response.h"

#include <mirvan/TspException.h>

#include <climits>
#include <string>

#include <openssl/err.h>

#include "mirvan/tarn_ts_resp.h"
#include "mirvan/tsp_fail.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"

namespace MirvanLib {

const char* const kPkiStatusNames[6] = {
    "PKIS_granted", "PKIS_grantedWithMods",   "PKIS_rejection",
    "PKIS_waiting", "PKIS_revocationWarning", "PKIS_revocationNotification",
};

namespace {

using TsRespPtr = OsslPtr<TARN_TS_RESP, TARN_TS_RESP_free>;
using Asn1BitStringPtr = OsslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;

// RFC 3161 §2.4.2 PKIFailureInfo, in the order the bits are tested.
struct FailureName
{
    int bit;
    const char* name;
};
const FailureName kFailureNames[] = {
    {0, "PKIFI_badAlg"},
    {2, "PKIFI_badRequest"},
    {5, "PKIFI_badDataFormat"},
    {14, "PKIFI_timeNotAvailable"},
    {15, "PKIFI_unacceptedPolicy"},
    {16, "PKIFI_unacceptedExtension"},
    {17, "PKIFI_addInfoNotAvailable"},
    {25, "PKIFI_systemFailure"},
};

const char* FailureNameOf(int bit)
{
    for (const FailureName& f : kFailureNames)
        if (f.bit == bit)
            return f.name;
    return "";
}

// TS_STATUS_INFO_print_bio writes one line per field and separates the
// statusString items with "\n\t"; the log wants one line.
std::string OneLine(const char* text)
{
    std::string out;
    bool blank = false;
    for (const char* p = text; *p; ++p) {
        bool space = *p == '\n' || *p == '\r' || *p == '\t';
        if (space) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += *p;
    }
    return out;
}

}  // namespace

TimeStampResponse::TimeStampResponse() : m_nStatus(0), m_nFailureInformation(0) {}

TimeStampResponse::~TimeStampResponse() = default;

void TimeStampResponse::Reset()
{
    m_Token.Reset();
    m_nStatus = 0;
    m_szStatusInformation.clear();
    m_nFailureInformation = 0;
    m_szStatusText.clear();
}

void TimeStampResponse::Decode(const TspArray<unsigned char>& body)
{
    Reset();
    if (body.IsEmpty())
        Fail(nullptr, nullptr, TspException::kErrResponseSizeMismatch);
    long length = ToLong(body.GetSize());
    if (length < 0)
        Fail(nullptr, nullptr, TspException::kErrNoToken);
    ERR_clear_error();
    const unsigned char* p = body.GetData();
    TsRespPtr response(d2i_TARN_TS_RESP(nullptr, &p, length));
    if (!response)
        Fail(nullptr, nullptr, TspException::kErrNoToken);

    ASN1_BIT_STRING* bits = nullptr;
    char* information = nullptr;
    long status = TARN_TS_RESP_GetStatus(response.get(), &bits, &information);
    Asn1BitStringPtr failureInfo(bits);
    OpenSslMemPtr<char> informationText(information);

    // Compared unsigned, so a negative status (or -1 for one beyond long)
    // fails as well.
    if (static_cast<unsigned long>(status) > 5)
        Fail(nullptr, nullptr, TspException::kErrUnexpectedResponse);
    int failure = 0;
    std::string statusInformation;
    if (status != 0 && status != 1) {
        if (failureInfo) {
            bool known = false;
            for (const FailureName& f : kFailureNames) {
                if (ASN1_BIT_STRING_get_bit(failureInfo.get(), f.bit)) {
                    failure = f.bit;
                    known = true;
                    break;
                }
            }
            if (!known)
                Fail(nullptr, nullptr, TspException::kErrUnexpectedResponse);
        }
        if (informationText)
            statusInformation = OneLine(informationText.get());
    }
    m_nStatus = static_cast<int>(status);
    m_szStatusInformation = statusInformation.c_str();
    m_nFailureInformation = failure;
    std::string text = std::to_string(status) + ":" + kPkiStatusNames[status] + ", " +
                       std::to_string(failure) + ": " + FailureNameOf(failure) + ", " +
                       statusInformation;
    m_szStatusText = text.c_str();

    // The token's bytes exactly as the TSA sent them (for DER the same as
    // i2d_CMS_ContentInfo would write), so a token's DER is what was signed
    // and stored, byte for byte.
    if (response->token && response->token_length > 0) {
        if (response->token_length > UINT_MAX)
            Fail(nullptr, nullptr, TspException::kErrNoToken);
        m_Token.Decode(response->token, body.GetData() + response->token_offset,
                       static_cast<unsigned int>(response->token_length));
    }
}

}  // namespace MirvanLib
