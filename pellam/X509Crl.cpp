// X509Crl: libpellam's instance of the CRL body it shares with velcor, plus
// the PEM import and export of the CRL library.
#include <pellam/X509Crl.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "clientkit/kit_throw.h"
#include "clientkit/x509_fields.h"
#include "pellam/crl_load.h"
#include "pellam/crl_text.h"
#include "pellam/crl_traits.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"
#include "support/sig_names.h"
#include "support/text.h"

namespace PellamLib {

#define KIT_CRL X509Crl
#define KIT_TRAITS CrlTraits
#include "clientkit/Crl.ipp"

namespace {

const char kBeginMarker[] = "-----BEGIN X509 CRL-----";
const char kEndMarker[] = "-----END X509 CRL-----";

}  // namespace

void X509Crl::ImportPEM(const tarnstd::TarnString& text)
{
    ImportCrlPem(*this, text.c_str(), text.length());
}

// RFC 7468 section 5 frames a CRL as "-----BEGIN X509 CRL-----" ...
// "-----END X509 CRL-----". The END marker is looked for after the BEGIN
// marker: searched from the start of the text, an END that stands before
// BEGIN would give a body of negative length. The body is decoded where it
// lies, so the text is never copied: a download client's reply can be tens
// of MiB.
void ImportCrlPem(X509Crl& crl, const char* text, size_t length)
{
    if (!text || length == 0)
        CrlException::Throw(CrlException::kErrBadParameter, u"crl is empty");
    const std::string_view all(text, length);
    const size_t begin = all.find(kBeginMarker);
    const size_t end = begin == std::string_view::npos
                           ? std::string_view::npos
                           : all.find(kEndMarker, begin + sizeof kBeginMarker - 1);
    if (end == std::string_view::npos)
        CrlException::Throw(CrlException::kErrBadParameter, u"Format of CRL-PEM is invalid.");
    const size_t bodyStart = begin + sizeof kBeginMarker - 1;
    tarnstd::TarnArray<unsigned char> der;
    CrlBase64Decode(text + bodyStart, end - bodyStart, der);
    // A body of no bytes is no CRL: Import's 102 "pCrl=NULL".
    crl.Import(der.GetSize() != 0 ? der.GetData() : nullptr, ToLong(der.GetSize()));
}

tarnstd::TarnString X509Crl::ExportPEM() const
{
    tarnstd::TarnString pem(kBeginMarker);
    pem += "\n";
    if (m_pCrl) {
        const tarnstd::TarnArray<unsigned char> der = Export();
        CrlBase64Encode(der.GetData(), der.GetSize(), pem, 2);
        pem += "\n";
    }
    pem += kEndMarker;
    return pem;
}

bool X509Crl::operator==(const X509Crl& other)
{
    return Equals(other) == 1;
}

bool X509Crl::operator!=(const X509Crl& other)
{
    return Equals(other) == 0;
}

}  // namespace PellamLib
