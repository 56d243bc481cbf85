#pragma once
// What the CMS and the CAdES signing operations share: the Info line each
// operation starts with, and the signer step after the checks. Internal;
// never installed.
#include <openssl/cms.h>
#include <openssl/x509.h>

class Logger;

namespace VelcorLib {

class SignerCms;

namespace cms {

// Writes "<operation>(Signer:<subject> CertSN:<serial> CertIssuer:<issuer>
// [Type:<type>] [Detached:<detached>])" at Info (`type` and `detached` may
// be null) when `log` writes Info lines. Either way the signer's subject
// and issuer must print as that line prints them: a name that does not
// fails as GetSubjectStringX500 or GetIssuerStringX500 fails (109, with
// the certificate's own Error line). The text is made only when written.
void LogSigner(Logger* log, const char16_t* operation, const SignerCms& signer, const long* type,
               const char16_t* detached);

// For its lifetime on the calling thread: the names of `signer`'s
// certificate were checked by LogSigner already, so a nested operation on
// the same signer (a CAdES operation calling the CMS one) does not print
// them again unless it writes its own line. Scopes nest.
class SignerNamesChecked
{
public:
    explicit SignerNamesChecked(const SignerCms& signer);
    ~SignerNamesChecked();
    SignerNamesChecked(const SignerNamesChecked&) = delete;
    SignerNamesChecked& operator=(const SignerNamesChecked&) = delete;

private:
    const X509* m_pOuter;
};

// SignedCms::AddSignerCms after its own checks (the structure, the
// certificate, the private key matching it): the certificate check the
// signer asks for, the digest and the OpenSSL signer. For a caller that
// made those checks itself; errors go to `log`.
CMS_SignerInfo* AddCheckedSigner(Logger* log, CMS_ContentInfo* cms, const SignerCms& signer,
                                 unsigned int flags);

}  // namespace cms
}  // namespace VelcorLib
