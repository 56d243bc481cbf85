// X509Crl: libvelcor's instance of the CRL body it shares with pellam, plus
// velcor's own members: the signature NID, the SHA-1 digest and the lookup
// of a certificate among the revoked entries.
#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>

#include <string>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "clientkit/kit_throw.h"
#include "clientkit/x509_fields.h"
#include "support/ossl_ptr.h"
#include "support/sig_names.h"
#include "support/text.h"
#include "velcor_traits.h"

namespace VelcorLib {

namespace {

// The body needs the issuer's name class beside velcor's numbers.
struct CrlTraits : CryptTraits
{
    using Name = X509Name;
};

}  // namespace

#define KIT_CRL X509Crl
#define KIT_TRAITS CrlTraits
#include "clientkit/Crl.ipp"

int X509Crl::GetSignatureAlgorithmNID() const
{
    return m_nSignatureAlgorithm;
}

tarnstd::TarnArray<unsigned char> X509Crl::GetSHA1Hash() const
{
    tarnstd::TarnArray<unsigned char> digest;
    if (!m_pCrl)
        return digest;
    CryptHash sha1(CryptHash::cptHashSHA1);
    sha1.Update(Export());
    sha1.Finish(digest);
    return digest;
}

tarnstd::TarnString X509Crl::GetSHA1HashHex() const
{
    const tarnstd::TarnArray<unsigned char> digest = GetSHA1Hash();
    return tarnstd::TarnString(BytesToHex(digest.GetData(), digest.GetSize(), 1, nullptr).c_str());
}

// X509_CRL_get0_by_cert matches the certificate's issuer name against the
// CRL's and its serial against the entries. It gives 1 for a listed entry,
// and 2 for one whose reason is removeFromCRL: a delta CRL's way of saying
// the certificate is no longer on hold (RFC 5280 section 5.3.1), so only 1
// means revoked.
const X509_REVOKED* X509Crl::FindRevoked(const X509Certificate& cert, bool& listed) const
{
    X509* certificate = cert.GetX509();
    if (!certificate)
        clientkit::ThrowClean<CryptTraits>(CryptException::kErrBadParameter,
                                           u"cert.GetX509()=NULL");
    listed = false;
    if (!m_pCrl)
        return nullptr;
    X509_REVOKED* revoked = nullptr;
    ERR_set_mark();
    listed = X509_CRL_get0_by_cert(m_pCrl, &revoked, certificate) == 1;
    ERR_pop_to_mark();
    return listed ? revoked : nullptr;
}

int X509Crl::IsPresent(const X509Certificate& cert) const
{
    bool listed = false;
    FindRevoked(cert, listed);
    return listed ? 1 : 0;
}

int X509Crl::GetCrlItem(const X509Certificate& cert, X509CrlItem& item) const
{
    bool listed = false;
    const X509_REVOKED* revoked = FindRevoked(cert, listed);
    if (!listed)
        return 0;
    const X509CrlItem found(revoked);  // a listing without its entry: 102 "pRevoked=NULL"
    item = found;
    return 1;
}

}  // namespace VelcorLib
