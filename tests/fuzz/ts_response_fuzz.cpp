// A TSA's reply body as TspClient reads it: the TimeStampResp, its status
// and failure information, the token in it, the checks against a request
// and the value class the caller gets. The input is the body.
//
// Oracle: only granted statuses carry a token; the token taken out lies
// inside the body byte for byte; the status text (bound for the log) has no
// control character and is UTF-8 throughout.
#include <mirvan/Mirvan.h>
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>

#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "fuzz_common.h"
#include "mirvan/tarn_ts_resp.h"
#include "mirvan/timestamp_request.h"
#include "mirvan/timestamp_response.h"
#include "support/text.h"

using MirvanLib::TimeStampRequest;
using MirvanLib::TimeStampResponse;
using MirvanLib::TspArray;
using MirvanLib::TspException;
using MirvanLib::TspTimeStamp;

namespace {

void CLayer(const uint8_t* data, size_t size)
{
    const unsigned char* p = data;
    TARN_TS_RESP* response = d2i_TARN_TS_RESP(nullptr, &p, static_cast<long>(size));
    if (!response)
        return;
    FUZZ_CHECK(p == data + size);
    FUZZ_CHECK(response->token_offset + response->token_length <= size);
    ASN1_BIT_STRING* failure = nullptr;
    char* information = nullptr;
    TARN_TS_RESP_GetStatus(response, &failure, &information);
    ASN1_BIT_STRING_free(failure);
    OPENSSL_free(information);
    TS_TST_INFO_free(TARN_TS_GetTstInfo(response->token));
    TARN_TS_RESP_free(response);
}

// What TspClient does with a reply to a request without nonce.
void Client(const uint8_t* data, size_t size)
{
    const TspArray<unsigned char> body(data, size);
    TimeStampResponse response;
    try {
        response.Decode(body);
    } catch (const TspException&) {
        return;
    }
    const int status = response.GetStatus();
    FUZZ_CHECK(status >= 0 && status <= 5);
    const std::string text = response.GetStatusText().c_str();
    for (unsigned char c : text)
        FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    FUZZ_CHECK(!NarrowToWide(text.c_str(), "char").empty());
    if (status != 0 && status != 1)
        return;
    try {
        const TspArray<unsigned char> der = response.GetToken().Encode(0);
        FUZZ_CHECK(der.GetSize() <= size);
        FUZZ_CHECK(memmem(data, size, der.GetData(), der.GetSize()) != nullptr);
        TimeStampRequest request;
        const unsigned char imprint[32] = {0};
        request.SetMessageImprint(MirvanLib::TspHash::tspHashSHA256, imprint, sizeof imprint);
        response.GetToken().VerifyAnswers(request);
        TspTimeStamp result;
        result.Decode(der);
    } catch (const TspException&) {
        // a refusal by the library: a clean exit
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Mirvan_Initialize(0);
    Mirvan_InitializeLogging(fuzzkit::ReadingLogTable());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CLayer(data, size);
    Client(data, size);
    ERR_clear_error();
    return 0;
}
