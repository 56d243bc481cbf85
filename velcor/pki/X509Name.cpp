// X509Name: libvelcor's instance of the name body it shares with mirvan's
// TspName and pellam's X509CrlName (with the pseudonym and velcor's print
// flags), plus the comparison and the DER export.
#include <velcor/X509Name.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "clientkit/kit_throw.h"
#include "clientkit/name_items.h"
#include "clientkit/x509_fields.h"
#include "support/ossl_ptr.h"
#include "support/tarn_x509name.h"
#include "support/text.h"
#include "velcor_traits.h"

namespace VelcorLib {

#define KIT_NAME X509Name
#define KIT_TRAITS CryptTraits
#define KIT_NAME_PSEUDONYM
#include "clientkit/Name.ipp"

// X509_NAME_cmp gives -2 when a name cannot be encoded: not equal.
int X509Name::Equals(const X509Name& other) const
{
    if (!m_pName || !other.m_pName)
        return 0;
    ERR_set_mark();
    const int order = X509_NAME_cmp(m_pName, other.m_pName);
    ERR_pop_to_mark();
    return order == 0 ? 1 : 0;
}

tarnstd::TarnArray<unsigned char> X509Name::Export() const
{
    if (!m_pName)
        return tarnstd::TarnArray<unsigned char>();
    ERR_clear_error();
    const int length = i2d_X509_NAME(m_pName, nullptr);
    std::vector<unsigned char> der(length > 0 ? static_cast<size_t>(length) : 0);
    unsigned char* p = der.data();
    if (length <= 0 || i2d_X509_NAME(m_pName, &p) != length)
        clientkit::ThrowClean<CryptTraits>(CryptTraits::kEncode, u"i2d_X509_NAME() failed");
    return tarnstd::TarnArray<unsigned char>(der.data(), der.size());
}

}  // namespace VelcorLib
