#pragma once
// A CRL source for velcor's tests: it serves CRLs (files of the test PKI or
// CRLs made in memory) by issuer name, counts the calls it gets, and can be
// told to answer null or to throw.
//
//   tarntest::CountingCrlSource source;
//   source.AddCrlFile(pki.Path("crl.int-b.der"));
//   policy.SetCrlClient(&source);
//   ...
//   EXPECT_EQ(1, source.GetCrlCalls());
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>
#include <velcor/X509CrlClient.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarntest {

class CountingCrlSource : public VelcorLib::X509CrlClient
{
public:
    enum class Answer
    {
        Serve,         // the CRL of the certificate's issuer name (GetCrlAfterTime:
                       // only when its thisUpdate is at or after the time)
        ServeAnyTime,  // GetCrlAfterTime as GetCrl, whatever the time
        Null,          // null
        Throw,         // what SetThrow installed (CryptException 101 by default)
    };

    CountingCrlSource();

    // A CRL file, PEM or DER; a CRL of an issuer name already served
    // replaces the earlier one. Throws std::runtime_error for a file that
    // cannot be read or loaded.
    void AddCrlFile(const std::string& path);
    void AddCrl(const VelcorLib::X509Crl& crl);
    void Clear();

    void SetAnswer(Answer getCrl, Answer afterTime);
    void SetAnswer(Answer both) { SetAnswer(both, both); }
    void SetThrow(std::function<void()> thrower);

    VelcorLib::X509Crl* GetCrl(const VelcorLib::X509Certificate& cert) override;
    VelcorLib::X509Crl* GetCrlAfterTime(const VelcorLib::X509Certificate& cert, const int64_t& time,
                                        const VelcorLib::X509Certificate* issuer) override;

    int GetCrlCalls() const { return m_getCrlCalls; }
    int AfterTimeCalls() const { return m_afterTimeCalls; }
    int Calls() const { return m_getCrlCalls + m_afterTimeCalls; }
    // The time and issuer of the last GetCrlAfterTime (issuer: its SHA-1
    // hex, or "" for null).
    int64_t LastTime() const { return m_lastTime; }
    const std::string& LastIssuer() const { return m_lastIssuer; }
    void ResetCounts();

private:
    VelcorLib::X509Crl* Find(const VelcorLib::X509Certificate& cert);

    std::vector<VelcorLib::X509Crl> m_crls;
    Answer m_getCrlAnswer = Answer::Serve;
    Answer m_afterTimeAnswer = Answer::Serve;
    std::function<void()> m_thrower;
    int m_getCrlCalls = 0;
    int m_afterTimeCalls = 0;
    int64_t m_lastTime = 0;
    std::string m_lastIssuer;
};

// A CRL made in memory, signed with a throwaway key: issuer name
// `issuer`, the given thisUpdate and nextUpdate, no entries, and with
// `authorityKeyId` (may be empty) as its key identifier. Its signature is
// not the CA's: for sources and filters that do not verify.
VelcorLib::X509Crl MakeTestCrl(const VelcorLib::X509Name& issuer, int64_t thisUpdate,
                               int64_t nextUpdate,
                               const std::vector<unsigned char>& authorityKeyId = {});

}  // namespace tarntest
