#pragma once
// The answers of the XML CRL service the tests put to CrlClientTarn, each
// with what the client must make of it: built from the test PKI's CRL
// int-b and certificate int, in every form the answer rules allow and
// with each thing that can be missing or wrong. The offline tests hand
// them over a recording transport, the network tests through the front's
// /xmlcrl/ route.
#include <optional>
#include <string>
#include <vector>

#include "crl_fixtures.h"
#include "pki/TestPki.h"

namespace PellamLib {
class CrlResponse;
}

namespace pellamtest {

struct XmlCase
{
    std::string name;  // [a-z0-9-]: also part of the canned file's name
    std::string bytes;
    std::optional<Failure> failure;
    bool crl = false;          // the response holds the CRL int-b afterwards
    bool certificate = false;  // ... and the certificate int
    unsigned int code = 0;     // the service's error code and message
    std::string message = "";
    bool wellFormed = true;  // an XML 1.0 parser (xmllint) accepts it
};

std::vector<XmlCase> XmlCases(const tarntest::TestPki& pki);

// What `response` must hold once the answer of `c` was read: the CRL int-b
// and the certificate int (`crlDer`, `certificateDer`) where the case gives
// them and nothing where it does not, and the service's code and message.
void ExpectAnswerRead(const XmlCase& c, const PellamLib::CrlResponse& response,
                      const std::string& crlDer, const std::string& certificateDer);

}  // namespace pellamtest
