#pragma once
// Helpers of libpellam's tests: the CRLs made at test time by
// make-crl-fixtures.sh (fixture pellam_crls), CRLs built with the OpenSSL API
// where the tool cannot make them, and the number and message of a thrown
// CrlException.
#include <pellam/CrlException.h>

#include <cstdint>
#include <optional>
#include <string>

#include <openssl/x509.h>

#include "common/printers.h"
#include "support/ossl_ptr.h"

namespace pellamtest {

// The path of a file make-crl-fixtures.sh wrote ("rsa255.crl.pem", ...).
std::string Fixture(const std::string& name);

struct Failure
{
    int number;
    std::string message;  // UTF-8
    bool operator==(const Failure& o) const { return number == o.number && message == o.message; }
};
inline std::ostream& operator<<(std::ostream& os, const Failure& f)
{
    return os << f.number << " \"" << f.message << '"';
}

// The CrlException `call` throws, or nullopt when it returns.
template <class F>
std::optional<Failure> FailureOf(F&& call)
{
    try {
        call();
    } catch (const PellamLib::CrlException& e) {
        return Failure{e.GetErrorNumber(), tarntest::ToUtf8(e.GetErrorMessage().c_str())};
    }
    return std::nullopt;
}

// A CRL of the test PKI's `int`, signed with its key, as the tool cannot
// make it: `nextUpdate` < 0 leaves nextUpdate out. It lists `entries`
// serials (8 bytes each), revoked at thisUpdate, as `openssl ca` would take
// minutes to make many of them.
X509CrlPtr MakeIntCrl(int64_t thisUpdate, int64_t nextUpdate, long entries = 0);

// The DER of a CRL object made by OpenSSL.
std::string DerOf(const X509_CRL* crl);

}  // namespace pellamtest
