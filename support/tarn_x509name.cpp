#include "support/tarn_x509name.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include "iconv_name.h"
#include "support/ossl_ptr.h"
#include "support/text.h"

namespace {

constexpr size_t kOidTextRoom = 1024;
constexpr unsigned long kRfc2253StringFlags = 0x317;    // ASN1_STRFLGS_RFC2253
constexpr unsigned long kDefaultNameFlags = 0x1010317;  // + SEP_COMMA_PLUS, DUMP_UNKNOWN_FIELDS

void* Allocate(size_t size)
{
    void* p = calloc(size ? size : 1, 1);
    if (!p)
        abort();  // the layer's allocation policy
    return p;
}

void* Reallocate(void* p, size_t size)
{
    void* q = realloc(p, size ? size : 1);
    if (!q)
        abort();
    return q;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// Length of the well-formed UTF-8 sequence at `s` (at most `left` bytes), or
// 0 when it is not one.
size_t Utf8SequenceLength(const unsigned char* s, size_t left)
{
    if (left == 0)
        return 0;
    unsigned c = s[0];
    if (c < 0x80)
        return 1;
    size_t need = c >= 0xF5 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
    if (need == 0 || need >= left)
        return 0;
    uint32_t value = need == 3 ? (c & 0x07u) : need == 2 ? (c & 0x0Fu) : (c & 0x1Fu);
    for (size_t k = 1; k <= need; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (s[k] & 0x3Fu);
    }
    if ((need == 2 && value < 0x800) || (need == 3 && value < 0x10000) ||
        (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    return need + 1;
}

class Iconv
{
public:
    explicit Iconv(const char* to)
        : m_cd(to ? iconv_open(tarn::IconvName(to), "UTF-8") : reinterpret_cast<iconv_t>(-1))
    {}
    ~Iconv() { Close(); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }
    bool Close()
    {
        bool closed = true;
        if (ok())
            closed = iconv_close(m_cd) == 0;
        m_cd = reinterpret_cast<iconv_t>(-1);
        return closed;
    }

private:
    iconv_t m_cd;
};

// Output room that either is the caller's fixed target or an own buffer
// that grows by doubling.
struct Room
{
    char* data;
    size_t size;
    size_t used;
    bool own;

    bool Grow(size_t atLeast)
    {
        if (!own)
            return false;
        size_t size2 = size * 2;
        while (size2 < used + atLeast)
            size2 *= 2;
        data = static_cast<char*>(Reallocate(data, size2));
        size = size2;
        return true;
    }
    bool Put(const char* bytes, size_t n)
    {
        if (size - used < n && !Grow(n))
            return false;
        memcpy(data + used, bytes, n);
        used += n;
        return true;
    }
};

}  // namespace

char* UnescapeString(char* target, const char* text, int mode)
{
    if (!text)
        return nullptr;
    size_t length = strlen(text);
    char* out = target ? target : static_cast<char*>(Allocate(length + 1));
    size_t o = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == length) {
            out[o++] = c;
            continue;
        }
        if (mode == 2) {
            if (text[i + 1] == 'x' && i + 3 < length && HexValue(text[i + 2]) >= 0 &&
                HexValue(text[i + 3]) >= 0) {
                out[o++] = static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
                i += 3;
            } else {
                out[o++] = c;
            }
            continue;
        }
        int high = HexValue(text[i + 1]);
        int low = i + 2 < length ? HexValue(text[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            auto byte = static_cast<unsigned char>(high * 16 + low);
            if (IsControl(byte)) {
                // Decoding "\00" would end the C text there and hide the
                // rest of the value ("CN=www.bank.example\00.evil.example").
                memcpy(out + o, text + i, 3);
                o += 3;
            } else {
                out[o++] = static_cast<char>(byte);
            }
            i += 2;
        } else {
            out[o++] = text[i + 1];
            i += 1;
        }
    }
    out[o] = 0;
    return out;
}

char* ConvertFromUTF8(char* target, const char* text, const char* charset,
                      const char* replacementText, int hexEscape)
{
    if (!text || !charset)
        return nullptr;
    Iconv cd(charset);
    if (!cd.ok())
        return nullptr;
    size_t length = strlen(text);
    Room room{target ? target : static_cast<char*>(Allocate(length + 1)), length + 1, 0, !target};
    auto fail = [&]() -> char* {
        if (room.own)
            free(room.data);
        return nullptr;
    };

    char* src = const_cast<char*>(text);  // iconv's prototype; not written
    size_t srcLeft = length + 1;          // the terminator is converted too
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    while (srcLeft > 0) {
        char* dst = room.data + room.used;
        size_t dstLeft = room.size - room.used;
        size_t rc = iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
        room.used = room.size - dstLeft;
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            if (!room.Grow(16))
                return fail();
            continue;
        }
        // glibc reports invalid input and a valid but unconvertible
        // character both as EILSEQ: tell them apart by decoding here.
        size_t sequence = Utf8SequenceLength(reinterpret_cast<unsigned char*>(src), srcLeft);
        if (errno != EILSEQ || sequence == 0)
            return fail();
        if (!replacementText && !hexEscape)
            return fail();
        if (hexEscape) {
            for (size_t k = 0; k < sequence; ++k) {
                char escape[4];
                snprintf(escape, sizeof escape, "\\%02X", static_cast<unsigned char>(src[k]));
                if (!room.Put(escape, 3))
                    return fail();
            }
        } else if (!room.Put(replacementText, strlen(replacementText))) {
            return fail();
        }
        src += sequence;
        srcLeft -= sequence;
    }
    if (!cd.Close())
        return fail();
    if (room.own)
        room.data = static_cast<char*>(Reallocate(room.data, room.used));
    return room.data;
}

char* X509NamePrintConvert(char* target, const char* printed, const char* charset)
{
    char* unescaped = UnescapeString(nullptr, printed, 1);
    if (!unescaped)
        return nullptr;
    char* converted = ConvertFromUTF8(target, unescaped, charset, nullptr, 0);
    free(unescaped);
    return converted;
}

char* TARN_X509Name_Print(const X509_NAME* name, const char* charset, unsigned long flags)
{
    if (!name || !charset)
        return nullptr;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return nullptr;
    unsigned long printFlags = flags ? flags | kRfc2253StringFlags : kDefaultNameFlags;
    if (X509_NAME_print_ex(bio.get(), name, 0, printFlags) <= 0)
        return nullptr;
    if (BIO_write(bio.get(), "", 1) != 1)
        return nullptr;
    char* printed = nullptr;
    if (BIO_get_mem_data(bio.get(), &printed) <= 0 || !printed)
        return nullptr;
    return X509NamePrintConvert(nullptr, printed, charset);
}

TARN_X509Name_Item** TARN_X509Name_GetItems(const X509_NAME* name, const char* charset,
                                            int replacement)
{
    if (!name || !charset)
        return nullptr;
    {
        Iconv probe(charset);  // a charset iconv does not know fails at once
        if (!probe.ok())
            return nullptr;
    }
    int count = X509_NAME_entry_count(name);
    if (count < 0)
        return nullptr;
    // Held until returned: the C++ below (the cleaned copy) may throw.
    std::unique_ptr<TARN_X509Name_Item*, void (*)(TARN_X509Name_Item**)> items(
        static_cast<TARN_X509Name_Item**>(
            Allocate((static_cast<size_t>(count) + 1) * sizeof(TARN_X509Name_Item*))),
        TARN_X509Name_FreeItems);
    const char substitute[2] = {static_cast<char>(replacement), 0};
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* type = entry ? X509_NAME_ENTRY_get_object(entry) : nullptr;
        const ASN1_STRING* value = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
        if (!type || !value)
            return nullptr;
        char oid[kOidTextRoom];
        int oidLength = OBJ_obj2txt(oid, sizeof oid, type, 1);
        if (oidLength <= 0 || static_cast<size_t>(oidLength) >= sizeof oid)
            return nullptr;
        unsigned char* utf8Bytes = nullptr;
        int utf8Length = ASN1_STRING_to_UTF8(&utf8Bytes, value);
        OpenSslMemPtr<unsigned char> utf8(utf8Bytes);
        if (utf8Length < 0)
            return nullptr;
        // A NUL or control byte would cut or garble the value: it goes the
        // way of an unconvertible character.
        std::string clean;
        if (utf8 && utf8Length > 0)
            clean.assign(reinterpret_cast<char*>(utf8.get()), static_cast<size_t>(utf8Length));
        for (char& c : clean)
            if (IsControl(static_cast<unsigned char>(c)))
                c = substitute[0];
        char* converted = ConvertFromUTF8(nullptr, clean.c_str(), charset, substitute, 0);
        if (!converted)
            return nullptr;
        auto* item = static_cast<TARN_X509Name_Item*>(Allocate(sizeof(TARN_X509Name_Item)));
        item->oid = static_cast<char*>(Allocate(static_cast<size_t>(oidLength) + 1));
        memcpy(item->oid, oid, static_cast<size_t>(oidLength) + 1);
        item->value = converted;
        items.get()[i] = item;
    }
    return items.release();
}

void TARN_X509Name_FreeItems(TARN_X509Name_Item** items)
{
    if (!items)
        return;
    for (TARN_X509Name_Item** p = items; *p; ++p) {
        free((*p)->oid);
        free((*p)->value);
        free(*p);
    }
    free(items);
}

int TARN_X509Name_SHA1(const X509_NAME* name, unsigned char* hash, size_t hashSize)
{
    if (!name || !hash || hashSize < SHA_DIGEST_LENGTH)
        return -1;
    unsigned char* der = nullptr;
    int length = i2d_X509_NAME(name, &der);
    if (length < 0 || !der)
        return -1;
    OpenSslMemPtr<unsigned char> owned(der);
    unsigned char digest[SHA_DIGEST_LENGTH];
    if (!SHA1(der, static_cast<size_t>(length), digest))
        return -1;
    memcpy(hash, digest, sizeof digest);
    return length;
}
