// X509Crl: libvelcor's instance of the CRL body it shares with pellam, plus
// velcor's own members: the signature NID, the SHA-1 digest and the lookup
// of a certificate among the revoked entries.
#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>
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

}  // namespace VelcorLib
