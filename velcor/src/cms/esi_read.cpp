/*
 * Turns parsed OpenSSL ASN.1 values into the library's own strings, lists and integers. Input that
 * must not pass leaves through Fail, which throws a CryptException, while OidText and ReadTime
 * answer unreadable input with a return value. The integer readers share ReadInt64 for decoding
 * and then apply their own range. Only ReadWholeAttribute hands out an OpenSSL object, held by a
 * pointer that frees it.
 */
#include "esi_read.h"

#include <climits>
#include <string>

#include <openssl/err.h>
#include <openssl/objects.h>

#include "support/tarn_util.h"
#include "support/text.h"

namespace VelcorLib {
namespace esi {

void Fail(int code, const char16_t* message)
{
    // Emptied before the throw, so the failed call's entries cannot be taken for the error of a
    // later OpenSSL call on this thread.
    ERR_clear_error();
    CryptException::Throw(code, tarnstd::TarnStringW(message));
}

tarnstd::TarnString OidText(const ASN1_OBJECT* oid)
{
    if (!oid)
        return tarnstd::TarnString();
    char buf[256];
    // The final 1 asks for dotted digits even where OpenSSL knows a name. The result is the full
    // text length without the terminator, even when buf was too small.
    int n = OBJ_obj2txt(buf, sizeof buf, oid, 1);
    if (n <= 0)
        return tarnstd::TarnString();
    // 255 characters and the terminator just fill buf; from 256 on the text was cut and is printed
    // again into n + 1 bytes.
    if (static_cast<size_t>(n) < sizeof buf)
        return tarnstd::TarnString(buf);
    std::string big(static_cast<size_t>(n) + 1, '\0');
    OBJ_obj2txt(&big[0], n + 1, oid, 1);
    return tarnstd::TarnString(big.c_str());
}

void ReadOidList(tarnstd::TarnVector<tarnstd::TarnString>& out, const STACK_OF(ASN1_OBJECT) * oids)
{
    for (int i = 0; i < sk_ASN1_OBJECT_num(oids); ++i) {
        tarnstd::TarnString text = OidText(sk_ASN1_OBJECT_value(oids, i));
        if (!text.empty())
            out.Add(text);
    }
}

void ReadExtensions(tarnstd::TarnVector<SignaturePolicyExtension>& out,
                    const STACK_OF(ESI_SIGN_POL_EXTN) * extensions)
{
    for (int i = 0; i < sk_ESI_SIGN_POL_EXTN_num(extensions); ++i) {
        const ESI_SignPolExtn* e = sk_ESI_SIGN_POL_EXTN_value(extensions, i);
        if (e)
            out.Add(SignaturePolicyExtension(e));
    }
}

tarnstd::TarnStringW DirectoryText(const ASN1_STRING* text, const char16_t* failure)
{
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, text);
    if (n < 0)
        Fail(CryptException::kErrAsn1Decoding, failure);
    std::u16string wide;
    try {
        // The conversion may throw while utf8 is still a raw OpenSSL allocation, hence the catch
        // that frees it and rethrows.
        wide = NarrowToWide(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n), "UTF-8");
    } catch (...) {
        OPENSSL_free(utf8);
        throw;
    }
    OPENSSL_free(utf8);
    return tarnstd::TarnStringW(wide.c_str(), wide.size());
}

namespace {

int64_t ReadInt64(const ASN1_STRING* value, bool enumerated)
{
    int64_t v = 0;
    // Each getter refuses the other's ASN.1 type, and a value wider than 64 bits fails here too.
    int ok = enumerated ? ASN1_ENUMERATED_get_int64(&v, value) : ASN1_INTEGER_get_int64(&v, value);
    if (!ok)
        Fail(CryptException::kErrAsn1Decoding);
    return v;
}

}  // namespace

uint32_t ReadCount(const ASN1_INTEGER* value)
{
    int64_t v = ReadInt64(value, false);
    // 2147483647 passes and 2147483648 throws, which also keeps the cast in ReadSignedCount
    // lossless.
    if (v < 0 || v > INT32_MAX)
        Fail(CryptException::kErrAsn1Decoding);
    return static_cast<uint32_t>(v);
}

int32_t ReadSignedCount(const ASN1_INTEGER* value)
{
    return static_cast<int32_t>(ReadCount(value));
}

int32_t ReadEnumerated(const ASN1_ENUMERATED* value)
{
    int64_t v = ReadInt64(value, true);
    if (v < INT32_MIN || v > INT32_MAX)
        Fail(CryptException::kErrAsn1Decoding);
    return static_cast<int32_t>(v);
}

int64_t ReadTime(const ASN1_GENERALIZEDTIME* time)
{
    // An absent time reads as 0, apart from the -1 of an unreadable one.
    if (!time)
        return 0;
    // ASN1_TIME_to_generalizedtime normalises an offset to UTC, drops a
    // fraction and adds missing seconds; a text it cannot read names no time.
    ASN1_GENERALIZEDTIME* g = ASN1_TIME_to_generalizedtime(time, nullptr);
    if (!g) {
        ERR_clear_error();
        return -1;
    }
    // Copied by length before g is freed; the string supplies the terminator that c_str needs.
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g)),
                     static_cast<size_t>(ASN1_STRING_length(g)));
    ASN1_GENERALIZEDTIME_free(g);
    return TARN_ASN1Time2Time(text.c_str());
}

std::unique_ptr<X509_ATTRIBUTE, void (*)(X509_ATTRIBUTE*)>
ReadWholeAttribute(const tarnstd::TarnArray<unsigned char>& der, const char16_t* emptyText)
{
    if (der.GetSize() == 0)
        Fail(CryptException::kErrBadParameter, emptyText);
    const unsigned char* p = der.GetData();
    // d2i takes a long, so a size beyond LONG_MAX becomes a null attribute and fails below instead
    // of being truncated.
    std::unique_ptr<X509_ATTRIBUTE, void (*)(X509_ATTRIBUTE*)> attr(
        der.GetSize() <= static_cast<size_t>(LONG_MAX)
            ? d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(der.GetSize()))
            : nullptr,
        X509_ATTRIBUTE_free);
    // d2i moves p past what it consumed: a 10-byte attribute in a 12-byte array leaves p two short
    // of the end and throws.
    if (!attr || p != der.GetData() + der.GetSize())
        Fail(CryptException::kErrAsn1Decoding);
    return attr;
}

}  // namespace esi
}  // namespace VelcorLib
