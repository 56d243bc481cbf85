#include "velcor/poe_fixture.h"

#include <velcor/CryptException.h>

#include <gtest/gtest.h>

#include <ctime>

#include "common/printers.h"
#include "pki/TestPki.h"
#include "velcor/chain_test_util.h"
#include "velcor/velcor_start.h"

namespace tarntest {

namespace {

const TestPki& Pki()
{
    StartVelcorForTests();
    return TestPki::ForThisRun();
}

}  // namespace

VelcorLib::X509Certificate PkiCert(const std::string& role)
{
    return VelcorLib::X509Certificate(Pki().Text(role + ".cert.pem").c_str());
}

VelcorLib::X509Crl PkiCrl(const std::string& role)
{
    const std::vector<unsigned char> der = Pki().Bytes("crl." + role + ".der");
    return VelcorLib::X509Crl(der.data(), static_cast<long>(der.size()));
}

int64_t Utc(const char* text)
{
    return At(text);
}

void FillPoeStore(VelcorLib::ValidationDataStore& store, const std::vector<PoeItem>& items)
{
    for (const PoeItem& item : items) {
        if (item.value.rfind("cert:", 0) == 0) {
            const VelcorLib::X509Certificate cert = PkiCert(item.value.substr(5));
            store.AddCertificate(&cert, item.poe);
        } else if (item.value.rfind("crl:", 0) == 0) {
            const VelcorLib::X509Crl crl = PkiCrl(item.value.substr(4));
            store.AddCrl(&crl, item.poe);
        } else {
            ADD_FAILURE() << "unknown item " << item.value;
        }
    }
}

PoeSetup::PoeSetup(const std::vector<std::string>& trusted,
                   const std::vector<std::string>& intermediates)
{
    for (const std::string& role : trusted)
        trust.AddCertificate(PkiCert(role));
    for (const std::string& role : intermediates)
        extra.AddCertificate(PkiCert(role));
    policy.SetTrustStore(&trust);
    policy.SetExtraStore(&extra);
    policy.SetChainBuildMode(VelcorLib::X509ChainPolicy::cptChainBuildSuppliedValData);
    policy.SetRevocationMode(VelcorLib::X509ChainPolicy::revCrl);
}

PoeBuild RunBuildWithPoe(const PoeSetup& setup, const std::string& leaf, int64_t time,
                         VelcorLib::ValidationDataStore* store)
{
    PoeBuild out;
    out.chain.reset(new VelcorLib::X509Chain(&setup.policy));
    const VelcorLib::X509Certificate cert = PkiCert(leaf);
    try {
        out.chain->BuildWithPOE(&cert, time, store);
    } catch (const VelcorLib::CryptException& e) {
        out.code = e.GetErrorNumber();
        out.message = ToUtf8(e.GetErrorMessage().c_str());
    }
    return out;
}

std::string CrlRole(const VelcorLib::X509Crl& crl, const std::vector<std::string>& roles)
{
    for (const std::string& role : roles) {
        if (crl.Equals(PkiCrl(role)) == 1)
            return role;
    }
    return "?";
}

}  // namespace tarntest
