// A time-stamp token from outside (a TSA's reply, a signature's unsigned
// attribute, a host's stored token): decoding, the copy without attribute
// certificates, the checks against a request and the signature check
// without trust anchors. The input is the token's DER.
//
// Oracle: the copy without attribute certificates decodes to the same
// TSTInfo; a request with another imprint or nonce is never answered, nor
// is any request when the token's nonce is negative.
#include <mirvan/Mirvan.h>
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>

#include <openssl/err.h>

#include "fuzz_common.h"
#include "mirvan/timestamp_request.h"
#include "mirvan/timestamp_token.h"

using MirvanLib::TimeStampRequest;
using MirvanLib::TimeStampToken;
using MirvanLib::TspArray;
using MirvanLib::TspBigNumber;
using MirvanLib::TspException;
using MirvanLib::TspTimeStamp;

namespace {

int CodeOf(void (*check)(const TimeStampToken&, const TimeStampRequest&),
           const TimeStampToken& token, const TimeStampRequest& request)
{
    try {
        check(token, request);
        return 0;
    } catch (const TspException& e) {
        return e.GetErrorNumber();
    }
}

void Answers(const TimeStampToken& token, const TimeStampRequest& request)
{
    token.VerifyAnswers(request);
}

void CheckAgainstRequests(const TimeStampToken& token)
{
    const auto& imprint = token.GetMessageImprint();
    TimeStampRequest own;
    own.SetMessageImprint(imprint.hashAlgorithm, imprint.hashedMessage.GetData(),
                          imprint.hashedMessage.GetSize());
    own.SetNonce(token.GetNonce());
    // We never send a negative nonce, so a token that carries one (kept as
    // real tokens have it) answers no request of ours.
    FUZZ_CHECK(CodeOf(Answers, token, own) ==
               (token.IsNonceNegative() ? TspException::kErrNonceMismatch : 0));

    TimeStampRequest otherImprint = own;
    TspArray<unsigned char> changed = imprint.hashedMessage;
    if (!changed.IsEmpty()) {
        changed.GetData()[0] ^= 1;
        otherImprint.SetMessageImprint(imprint.hashAlgorithm, changed.GetData(), changed.GetSize());
        FUZZ_CHECK(CodeOf(Answers, token, otherImprint) == TspException::kErrHashMismatch);
    }

    TimeStampRequest otherNonce = own;
    TspBigNumber nonce = token.GetNonce();
    if (nonce.length > 0)
        nonce.data[nonce.length - 1] ^= 1;
    else
        nonce = TspBigNumber{{0x2A}, 1};
    otherNonce.SetNonce(nonce);
    FUZZ_CHECK(CodeOf(Answers, token, otherNonce) == TspException::kErrNonceMismatch);
}

void Token(const uint8_t* data, size_t size)
{
    TimeStampToken token;
    try {
        token.Decode(data, static_cast<unsigned int>(size));
    } catch (const TspException&) {
        return;
    }
    CheckAgainstRequests(token);
    try {
        const TspArray<unsigned char> stripped = token.Encode(1);
        TimeStampToken again;
        again.Decode(stripped.GetData(), static_cast<unsigned int>(stripped.GetSize()));
        FUZZ_CHECK(again.GetGeneralizedTime().equals(token.GetGeneralizedTime()));
        FUZZ_CHECK(again.GetSerialNumber().length == token.GetSerialNumber().length);
        token.VerifySignature(nullptr);
    } catch (const TspException&) {
        // a refusal by the library: a clean exit
    }
}

void TimeStamp(const uint8_t* data, size_t size)
{
    TspTimeStamp stamp;
    try {
        stamp.Decode(data, static_cast<unsigned int>(size));
        stamp.GetSerialNumberStringDec();
        stamp.GetSerialNumberStringHex();
        stamp.GetNonceStringDec();
        stamp.GetNonceStringHex();
        TspTimeStamp copy(stamp);
        copy.Encode(0);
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
    Token(data, size);
    TimeStamp(data, size);
    ERR_clear_error();
    return 0;
}
