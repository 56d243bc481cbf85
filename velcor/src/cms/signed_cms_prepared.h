#pragma once
// A new signature's own structure, handed to the decode of its own DER.
//
// A signing operation builds a CMS_ContentInfo, encodes it, and installs
// the DER through the object's (virtual) Decode like any other bytes.
// Decoding that DER again would only rebuild the structure just encoded,
// and under OpenSSL 3.0 it also decodes every certificate's public key
// afresh, which costs more than an ECDSA signature. So the signing code
// offers its structure for the length of that one Decode call, once it has
// made sure the structure reads exactly as a decode of the DER would:
// every SET OF in stored order, no signer certificate or key attached.
// Decode takes it when the bytes it is given are exactly the offered DER,
// and decodes them itself otherwise.
//
// The offer may also name a copy of the signer's certificate without its
// private key: the structure holds that very X509 (shared, not
// duplicated), so the decode copies the fields parsed already instead of
// parsing them again.
#include <brasko/TarnArray.h>

#include <cstddef>

#include <openssl/cms.h>

namespace VelcorLib {

class X509Certificate;

namespace cms {

// The offer lasts for the scope of this object on the calling thread; the
// structure is freed with it unless Decode took it. Offers nest: an inner
// one hides the outer until it ends.
class PreparedCmsOffer
{
public:
    // Takes `cms`; `der` and `signerCertificate` (may be null; never one
    // holding a private key) must outlive the offer. `bytes` (may be null)
    // is the array that holds `der`: the decode that takes the structure
    // may take its storage as its held bytes too (TakePreparedBytes).
    PreparedCmsOffer(CMS_ContentInfo* cms, const unsigned char* der, size_t length,
                     const X509Certificate* signerCertificate = nullptr,
                     tarnstd::TarnArray<unsigned char>* bytes = nullptr);
    ~PreparedCmsOffer();
    PreparedCmsOffer(const PreparedCmsOffer&) = delete;
    PreparedCmsOffer& operator=(const PreparedCmsOffer&) = delete;

private:
    friend CMS_ContentInfo* TakePreparedCms(const unsigned char* der, size_t length);
    friend const X509Certificate* OfferedCertificate(const X509* cert);
    friend bool TakePreparedBytes(const tarnstd::TarnArray<unsigned char>& der,
                                  tarnstd::TarnArray<unsigned char>& into);
    CMS_ContentInfo* m_pCms;  // owned until taken
    bool m_bTaken;
    const X509Certificate* m_pSignerCertificate;
    const unsigned char* m_pDer;
    size_t m_nLength;
    PreparedCmsOffer* m_pOuter;
    tarnstd::TarnArray<unsigned char>* m_pBytes;  // borrowed; null when not offered
};

// The structure offered on this thread when `der` holds exactly the
// offered bytes (the caller owns it then, and the offer is spent); null
// otherwise.
CMS_ContentInfo* TakePreparedCms(const unsigned char* der, size_t length);

// Once the structure offered on this thread has been taken, and `der` is
// the offered array itself: its storage goes to `into` (which must be
// empty) and true; the array is left empty, and the decode reads `into`
// from then on. False, with nothing changed, otherwise.
bool TakePreparedBytes(const tarnstd::TarnArray<unsigned char>& der,
                       tarnstd::TarnArray<unsigned char>& into);
// Once the structure offered on this thread has been taken: the offer's
// signer certificate when it holds `cert` itself, else null.
const X509Certificate* OfferedCertificate(const X509* cert);

}  // namespace cms
}  // namespace VelcorLib
