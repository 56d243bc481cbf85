// A SoftHSM2 token folder made for one test, able to hold several tokens,
// each with keys and certificates of the test PKI. softhsm2-util makes the
// tokens and imports keys; pkcs11-tool writes the certificate objects.
#pragma once

#include <string>
#include <vector>

namespace velcortest {

class SoftHsmTokens
{
public:
    static constexpr const char* kSoPin = "4321";
    static constexpr const char* kUserPin = "1111";

    // Makes the folder and its configuration file, and sets SOFTHSM2_CONF
    // for this process (each test case runs in a process of its own). The
    // tools get the file on their command line.
    explicit SoftHsmTokens(const std::string& name);
    ~SoftHsmTokens();
    SoftHsmTokens(const SoftHsmTokens&) = delete;
    SoftHsmTokens& operator=(const SoftHsmTokens&) = delete;

    // Initialises a new token and gives the slot id SoftHSM2 reported.
    unsigned long AddToken(const std::string& label);
    // Imports the test PKI's key `keyRole` ("leafA") with `idHex`.
    void ImportKey(unsigned long slot, const std::string& keyRole, const std::string& idHex);
    // Writes the DER certificate file `derPath` as a certificate object.
    void WriteCertificate(unsigned long slot, const std::string& derPath, const std::string& idHex,
                          const std::string& label);
    // The certificate objects' values of a slot, hex-encoded in listing
    // order, as pkcs11-tool reads them.
    std::vector<std::string> ListCertificates(unsigned long slot);

    const std::string& Folder() const { return m_dir; }

private:
    std::string Tool(const std::string& command) const;
    std::string m_dir;
    std::string m_conf;
};

// The test PKI's certificate file of `role` ("leafA") in DER.
std::string CertificateDer(const std::string& role);

}  // namespace velcortest
