// The test PKI generated at test time by tests/pki/make-pki.sh, read by role
// from its manifest.json. Nothing of it is committed; see README.md here for
// the roles.
//
//   const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
//   std::string pem = pki.Path("leafA.cert.pem");
//   std::string pw  = pki.Password("leafA.p12.legacy");
//
// Unknown roles throw std::out_of_range naming the role, so a typo fails the
// test that made it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarntest {

struct TestCert
{
    std::string serialHex;  // as `openssl ca` wrote it, upper-case hex
    std::string subject;    // RFC 2253 order, e.g. "CN=Tarn Leaf A,O=Tarn Test,C=XX"
    int64_t notBefore = 0;  // seconds since 1970-01-01 UTC
    int64_t notAfter = 0;
    std::string issuer;  // role name of the issuing CA (root, int, int2, other, samedn)
};

class TestPki
{
public:
    // The PKI of the file-only CTest fixture `test_pki` of this build tree,
    // loaded once per process. Its embedded URLs point at 127.0.0.1:9, where
    // nothing answers; tests that fetch them use the PKI of the shared peers
    // (tarntest::Peers::ForThisRun().Pki()).
    static const TestPki& ForThisRun();

    // Loads the manifest at `manifestPath`; throws std::runtime_error.
    static TestPki Load(const std::string& manifestPath);

    // Folder that holds the manifest; every path lies below it.
    const std::string& Dir() const { return m_dir; }
    // Base URL of the front server that the certificates point at.
    const std::string& FrontUrl() const { return m_front; }
    // When the PKI was generated (seconds since 1970-01-01 UTC); every
    // "now"-relative validity was computed from this instant.
    int64_t GeneratedAt() const { return m_generated; }

    bool Has(std::string_view role) const;
    // Absolute path of the file of `role`.
    std::string Path(std::string_view role) const;
    // The file's bytes, and the same as text.
    std::vector<unsigned char> Bytes(std::string_view role) const;
    std::string Text(std::string_view role) const;
    // Password of a protected file (may be empty, or non-ASCII UTF-8).
    std::string Password(std::string_view role) const;
    // Serial, subject, validity and issuer of the certificate `name`
    // ("leafA", "tsa", "tls-server", ...).
    const TestCert& Cert(std::string_view name) const;
    // Named instants: "R", "r", "H", "ocsp.at", "crl.int-b.this_update", ...
    int64_t Time(std::string_view name) const;
    // URLs embedded in certificates: "crl.int", "ocsp.int", ...
    std::string Url(std::string_view name) const;
    // Every role that names a file, sorted.
    std::vector<std::string> Roles() const;

private:
    std::string m_dir;
    std::string m_front;
    int64_t m_generated = 0;
    std::map<std::string, std::string, std::less<>> m_files;
    std::map<std::string, std::string, std::less<>> m_passwords;
    std::map<std::string, int64_t, std::less<>> m_times;
    std::map<std::string, std::string, std::less<>> m_urls;
    std::map<std::string, TestCert, std::less<>> m_certs;
};

}  // namespace tarntest
