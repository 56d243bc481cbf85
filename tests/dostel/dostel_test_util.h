#pragma once
// Helpers of libdostel's tests: its log captured through a host table,
// certificates of a test PKI, byte arrays, the number and detail a call
// throws, a transport that answers from memory, and OCSP responses made
// with the openssl tool at test time.
#include <dostel/Dostel.h>
#include <dostel/HttpClient.h>
#include <dostel/OcspArray.h>
#include <dostel/OcspCertificate.h>
#include <dostel/OcspException.h>
#include <dostel/OcspVector.h>
#include <dostel/StlStringW.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/printers.h"
#include "common/tools.h"
#include "log_capture.h"
#include "pki/OcspTool.h"
#include "pki/TestPki.h"

namespace dosteltest {

using DostelLib::OcspArray;
using DostelLib::OcspCertificate;
using DostelLib::OcspException;
using DostelLib::OcspVector;
using DostelLib::StlStringW;

// libdostel's log, captured while alive; every level is enabled unless
// `enabled` is 0.
class LogCapture : public LibraryLogCapture
{
public:
    explicit LogCapture(int enabled = 1) : LibraryLogCapture(Dostel_InitializeLogging, enabled) {}
};

OcspArray<unsigned char> Bytes(const std::string& text);
std::string Text(const OcspArray<unsigned char>& bytes);
StlStringW W(const std::string& utf8);
std::string Hex(const unsigned char* data, size_t size);

// A certificate of `pki` by name ("leafA", "int", ...).
OcspCertificate Cert(const tarntest::TestPki& pki, const std::string& name);
OcspVector<OcspCertificate> Certs(const tarntest::TestPki& pki,
                                  const std::vector<std::string>& names);

// The number a call throws (nullopt when it returns), and its detail.
template <class F>
std::optional<int> CodeOf(F&& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const OcspException& e) {
        if (detail)
            *detail = e.GetErrorMessage() ? tarntest::ToUtf8(e.GetErrorMessage()) : "(null)";
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

// A transport that keeps what it is asked to send and answers with
// whatever `answer` makes of the request's DER (throwing there is the
// transport failing).
class MemoryTransport : public DostelLib::HttpClient
{
public:
    using Answer = std::function<std::string(const std::string& request)>;
    explicit MemoryTransport(Answer answer) : m_answer(std::move(answer)) {}

    OcspArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                  unsigned int length) override;
    OcspArray<unsigned char> Post(const StlStringW& url,
                                  const OcspArray<unsigned char>& data) override;

    std::vector<std::string> requests;  // the DER of each Post
    std::vector<std::u16string> urls;

private:
    Answer m_answer;
};

// OCSP responses and requests made offline with the openssl tool.
using tarntest::MakeRequest;
using tarntest::MakeResponse;
using tarntest::Responder;

}  // namespace dosteltest
