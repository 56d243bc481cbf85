// OCSP requests and responses of the test PKI made offline with the openssl
// tool at test time (no port), optionally under a faked clock.
#pragma once

#include <string>
#include <vector>

#include "pki/TestPki.h"

namespace tarntest {

// How `openssl ocsp` answers: over the CA database of `ca` ("int",
// "root", "other"; `index` names another file), signed by `signer`
// ("ocsp", "int", "other", ...), with `args` added (-resp_no_certs, -badsig,
// -rcid sha256, -resp_key_id, -nmin 5, -rmd sha1, ...) and the clock set by
// `fakeTime` (a tests/peers/faked value; empty: the real clock).
struct Responder
{
    std::string ca = "int";
    std::string signer = "ocsp";
    std::string index;
    std::vector<std::string> args;
    std::string fakeTime;
};

// An OCSP response made offline for the request `requestDer`; a failing
// tool fails the calling test with its own words.
std::string MakeResponse(const TestPki& pki, const std::string& requestDer,
                         const Responder& responder = Responder());

// A request made with `openssl ocsp -reqout` about certificate `cert`
// issued by `issuer`: "-no_nonce"/"-nonce", "-sha256", ... in `args`.
std::string MakeRequest(const TestPki& pki, const std::string& cert, const std::string& issuer,
                        const std::vector<std::string>& args);

}  // namespace tarntest
