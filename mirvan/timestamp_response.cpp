#include "mirvan/timestamp_response.h"

#include <mirvan/TspException.h>

#include <climits>
#include <string>
#include <utility>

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
// statusString items with "\n\t"; the log wants one line. It writes a
// character of the TSA's text below U+0100 as that one byte (so "\xFC" for
// "\u00FC", not UTF-8) and any other as "\UXXXX". Here the bytes from 0x80
// become the UTF-8 of their character, and control characters (C0, DEL,
// C1) a "?", so that the TSA's text reads in the log and can neither start
// a line of its own nor drive a terminal.
std::string OneLine(const char* text)
{
    std::string out;
    bool blank = false;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        bool space = c == '\n' || c == '\r' || c == '\t';
        if (space) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += '?';
        } else if (c >= 0xA0) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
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
    long status = TARN_TS_RESP_GetStatus(response.get(), &bits, nullptr);
    Asn1BitStringPtr failureInfo(bits);
    // The printed status information is read for refusals only; a granted
    // reply does not pay for printing it.
    char* information = nullptr;
    if (status != 0 && status != 1)
        TARN_TS_RESP_GetStatus(response.get(), nullptr, &information);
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
        OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free> token(response->token);
        response->token = nullptr;  // the token keeps the decoded ContentInfo
        m_Token.Decode(std::move(token), body.GetData() + response->token_offset,
                       static_cast<unsigned int>(response->token_length));
    }
}

}  // namespace MirvanLib
