#pragma once
// Proof-of-existence fixtures over the test PKI: a store filled with chosen
// certificates and CRLs at chosen times, a chain policy over the trust and
// extra stores, and one build with X509Chain::BuildWithPOE.
#include <velcor/ValidationDataStore.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>
#include <velcor/X509CrlClient.h>
#include <velcor/X509MemoryStore.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarntest {

// "cert:<role>" or "crl:<role>" of the test PKI, with its POE.
struct PoeItem
{
    std::string value;
    int64_t poe;
};

VelcorLib::X509Certificate PkiCert(const std::string& role);
VelcorLib::X509Crl PkiCrl(const std::string& role);
int64_t Utc(const char* text);  // "YYYY-MM-DD HH:MM:SS"

// Adds the items to `store` in the given order.
void FillPoeStore(VelcorLib::ValidationDataStore& store, const std::vector<PoeItem>& items);

// The stores and the policy of one proof-of-existence build: revocation
// mode 0, build mode 4 (supplied validation data) unless changed.
struct PoeSetup
{
    VelcorLib::X509MemoryStore trust;
    VelcorLib::X509MemoryStore extra;
    VelcorLib::X509ChainPolicy policy;

    PoeSetup(const std::vector<std::string>& trusted,
             const std::vector<std::string>& intermediates);
};

// What one build left: its code and message (0 and "" for a pass), the
// chain and the store afterwards.
struct PoeBuild
{
    int code = 0;
    std::string message;
    std::unique_ptr<VelcorLib::X509Chain> chain;
};

PoeBuild RunBuildWithPoe(const PoeSetup& setup, const std::string& leaf, int64_t time,
                         VelcorLib::ValidationDataStore* store);

// The role among `roles` equal to the CRL, or "?".
std::string CrlRole(const VelcorLib::X509Crl& crl, const std::vector<std::string>& roles);

}  // namespace tarntest
