// Distinguished names from outside (a certificate's issuer or subject, a
// CRL issuer, a responder name): the display text in several charsets and
// flag sets, the (OID, value) items, the hash, and libmirvan's TspName.
// The input is the DER of a Name; its bytes also serve as a printed name
// for the unescaping and conversion functions.
//
// Oracle: every item has an OID and a value; the hash covers the DER.
#include <mirvan/TspException.h>
#include <mirvan/TspName.h>

#include <cstdlib>
#include <string>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "fuzz_common.h"
#include "support/ossl_ptr.h"
#include "support/tarn_x509name.h"

namespace {

// UTF-8, UTF-16, and two that cannot hold every character. One per input
// (by its length): each conversion opens iconv, which costs more than the
// rest of the input.
const char* const kCharsets[] = {"char", "wchar_t", "ISO-8859-1", "ASCII"};

void UseName(const X509_NAME* name, const char* charset)
{
    free(TARN_X509Name_Print(name, charset, 0));
    free(TARN_X509Name_Print(name, charset, XN_FLAG_ONELINE));
    TARN_X509Name_Item** items = TARN_X509Name_GetItems(name, charset, '?');
    for (TARN_X509Name_Item** item = items; item && *item; ++item)
        FUZZ_CHECK((*item)->oid && (*item)->value);
    TARN_X509Name_FreeItems(items);
    unsigned char hash[20];
    const int length = TARN_X509Name_SHA1(name, hash, sizeof hash);
    FUZZ_CHECK(length == -1 || length == i2d_X509_NAME(name, nullptr));

    try {
        MirvanLib::TspName wrapped(name);
        wrapped.GetSHA1HashHex();
        wrapped.GetStringX500();
        MirvanLib::TspName copy(wrapped);
        FUZZ_CHECK(X509_NAME_cmp(copy.GetX509Name(), name) == 0);
    } catch (const MirvanLib::TspException&) {
        // the library's own refusal of the name: a clean exit
    }
}

void UseText(const std::string& text, const char* charset)
{
    free(UnescapeString(nullptr, text.c_str(), 1));
    free(UnescapeString(nullptr, text.c_str(), 2));
    free(ConvertFromUTF8(nullptr, text.c_str(), charset, "?", 0));
    free(ConvertFromUTF8(nullptr, text.c_str(), charset, nullptr, 1));
    free(X509NamePrintConvert(nullptr, text.c_str(), charset));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const unsigned char* p = data;
    OsslPtr<X509_NAME, X509_NAME_free> name(d2i_X509_NAME(nullptr, &p, static_cast<long>(size)));
    const char* charset = kCharsets[size % (sizeof kCharsets / sizeof kCharsets[0])];
    if (name)
        UseName(name.get(), charset);
    UseText(fuzzkit::Text(data, size), charset);
    ERR_clear_error();
    return 0;
}
