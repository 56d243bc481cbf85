// Raw extension values through the methods velcor registers with OpenSSL:
// qcStatements and our own extensions. The first byte chooses the
// extension; the rest is its extnValue content. Each value goes through
// the method's d2i, i2d and printing, as a certificate's reader and the
// openssl tool would use them, and through the kindel ID and QC statement
// readers of velcor itself.
//
// Oracle: decode -> encode -> decode -> encode gives equal bytes; printing
// ends with output bounded by the input; a kindel ID holding a zero byte
// reads as the empty ID.
#include <velcor/Velcor.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "fuzz_common.h"
#include "velcor/pki/tarn_x509ext.h"
#include "velcor/pki/x509ext_qcstat.h"

namespace {

const char* const kOids[] = {
    "1.3.6.1.5.5.7.1.3",      // qcStatements
    "1.3.36.8.3.13",          // CommonPKI certificate hash
    "2.5.29.60",              // expired certificates on CRL
    "1.3.6.1.4.1.61094.4.7",  // certificate interconnection
    "1.3.6.1.4.1.61094.5",    // statements
    "1.3.6.1.4.1.61094.4.5",  // mobile signature
    "1.3.6.1.4.1.61094.4.3",  // kindel ID
};
const size_t kKinds = sizeof kOids / sizeof kOids[0];
int g_nids[sizeof kOids / sizeof kOids[0]];

std::string Encode(const X509V3_EXT_METHOD* method, void* value)
{
    unsigned char* out = nullptr;
    const int n = ASN1_item_i2d(static_cast<ASN1_VALUE*>(value), &out, ASN1_ITEM_ptr(method->it));
    std::string bytes;
    if (n > 0)
        bytes.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return bytes;
}

void* Decode(const X509V3_EXT_METHOD* method, const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    return ASN1_item_d2i(nullptr, &p, static_cast<long>(bytes.size()), ASN1_ITEM_ptr(method->it));
}

void Free(const X509V3_EXT_METHOD* method, void* value)
{
    ASN1_item_free(static_cast<ASN1_VALUE*>(value), ASN1_ITEM_ptr(method->it));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Velcor_Initialize(0);
    Velcor_InitializeLogging(fuzzkit::ReadingLogTable(), false);
    for (size_t i = 0; i < kKinds; ++i) {
        ASN1_OBJECT* o = OBJ_txt2obj(kOids[i], 1);
        g_nids[i] = o ? OBJ_obj2nid(o) : NID_undef;
        ASN1_OBJECT_free(o);
        if (g_nids[i] == NID_undef || !X509V3_EXT_get_nid(g_nids[i]))
            std::abort();  // a method that is not registered is no run at all
    }
    ERR_clear_error();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t kind = data[0] % kKinds;
    const int nid = g_nids[kind];
    const std::string value = fuzzkit::Text(data + 1, size - 1);
    const X509V3_EXT_METHOD* method = X509V3_EXT_get_nid(nid);
    FUZZ_CHECK(method && method->it);

    // The method's own round trip.
    if (void* first = Decode(method, value)) {
        const std::string once = Encode(method, first);
        if (!once.empty()) {
            void* second = Decode(method, once);
            FUZZ_CHECK(second != nullptr);
            FUZZ_CHECK(Encode(method, second) == once);
            Free(method, second);
        }
        Free(method, first);
    }
    ERR_clear_error();

    // As an extension: OpenSSL's d2i and printing through the method.
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    FUZZ_CHECK(octets != nullptr);
    FUZZ_CHECK(ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size())) == 1);
    X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, 0, octets);
    ASN1_OCTET_STRING_free(octets);
    FUZZ_CHECK(ext != nullptr);
    if (void* decoded = X509V3_EXT_d2i(ext)) {
        if (method->i2s) {
            char* text = method->i2s(method, decoded);
            if (text) {
                FUZZ_CHECK(std::strlen(text) <= value.size());
                OPENSSL_free(text);
            }
        }
        Free(method, decoded);
    }
    ERR_clear_error();
    BIO* out = BIO_new(BIO_s_mem());
    FUZZ_CHECK(out != nullptr);
    X509V3_EXT_print(out, ext, X509V3_EXT_DEFAULT, 4);
    X509V3_EXT_print(out, ext, X509V3_EXT_PARSE_UNKNOWN, 0);
    char* printed = nullptr;
    const long printedLength = BIO_get_mem_data(out, &printed);
    // A line per element at most, each a bounded indent and label plus
    // the bytes of the element in hex.
    FUZZ_CHECK(printedLength >= 0 &&
               static_cast<size_t>(printedLength) <= 2 * (64 * value.size() + 4096));
    BIO_free(out);
    ERR_clear_error();

    // velcor's own readers of the same bytes.
    if (kind == kKinds - 1) {
        // The ID is the whole text, or the empty ID (null) when the value
        // is no such text, carries bytes after it or holds a zero byte.
        char* id = TARN_X509Ext_TarnKindelId_GetData(ext);
        const auto* p = reinterpret_cast<const unsigned char*>(value.data());
        const unsigned char* end = p + value.size();
        auto* text = reinterpret_cast<ASN1_STRING*>(
            ASN1_item_d2i(nullptr, &p, static_cast<long>(value.size()), ASN1_ITEM_ptr(method->it)));
        if (!text || p != end ||
            std::memchr(ASN1_STRING_get0_data(text), 0,
                        static_cast<size_t>(ASN1_STRING_length(text))) != nullptr) {
            FUZZ_CHECK(id == nullptr);
        } else {
            FUZZ_CHECK(id != nullptr);
            FUZZ_CHECK(std::strlen(id) == static_cast<size_t>(ASN1_STRING_length(text)));
            FUZZ_CHECK(std::memcmp(id, ASN1_STRING_get0_data(text), std::strlen(id)) == 0);
        }
        ASN1_STRING_free(text);
        std::free(id);
    }
    if (kind == 0) {
        STACK_OF(QC_STATEMENT)* statements = VelcorLib::DecodeQcStatements(
            reinterpret_cast<const unsigned char*>(value.data()), static_cast<long>(value.size()));
        VelcorLib::FreeQcStatements(statements);
    }
    X509_EXTENSION_free(ext);
    ERR_clear_error();
    return 0;
}
