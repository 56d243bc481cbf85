#pragma once
// Distinguished names as display text, as (OID, value) items and as the
// SHA-1 of their DER.
//
// Contract: texts, items and arrays handed out are malloc'ed (free() or
// TARN_X509Name_FreeItems); failures are null or -1 with the reasons on
// OpenSSL's error queue. Charsets are iconv names as in text.h.
//
// The display text is for people, not for comparing names: values keep
// "," and "+" unescaped, so two different names can print alike. Compare
// names with X509_NAME_cmp or their DER. A control byte inside a value
// (an embedded NUL, as in "CN=www.bank.example\00.evil.example") stays
// visible as "\XX" and never cuts the text short.
#include <cstddef>

#include <openssl/x509.h>

struct TARN_X509Name_Item
{
    char* oid;    // numeric dotted text ("2.5.4.3")
    char* value;  // the value in the requested charset, zero-terminated
};

// X509_NAME_print_ex with `flags` | ASN1_STRFLGS_RFC2253 (0x317), or
// 0x1010317 (comma and plus separators, unknown fields dumped) when `flags`
// is 0; escapes decoded but for control bytes; converted to `charset`. Null
// for an empty name, or a character `charset` cannot hold.
char* TARN_X509Name_Print(const X509_NAME* name, const char* charset, unsigned long flags);

// The entries in name order, values converted from UTF-8 to `charset` with
// every character it cannot hold, and every control byte, replaced by the
// byte `replacement`. An empty name gives a list holding only its null
// terminator.
TARN_X509Name_Item** TARN_X509Name_GetItems(const X509_NAME* name, const char* charset,
                                            int replacement);
void TARN_X509Name_FreeItems(TARN_X509Name_Item** items);

// SHA-1 of the name's DER into `hash` (at least 20 bytes); the DER length,
// or -1 (nothing written) for a null argument, a smaller `hashSize` or a
// failed encoding.
int TARN_X509Name_SHA1(const X509_NAME* name, unsigned char* hash, size_t hashSize);

// Decodes backslash escapes of `text` into `target` (room for strlen(text)
// + 1 bytes) or into a new buffer when `target` is null. Mode 1: "\XX" (two
// hex digits) becomes that byte, except control bytes (below 0x20, 0x7F),
// whose escape is kept; "\c" becomes c; a final "\" stays. Mode 2: only
// "\xXX" is decoded (a "\x" without two hex digits stays as it is).
char* UnescapeString(char* target, const char* text, int mode);

// Converts zero-terminated UTF-8 `text` to `charset`. A character the
// charset cannot hold becomes `replacementText`, or with `hexEscape` "\XX"
// per UTF-8 byte, or fails the whole conversion when neither is given;
// invalid UTF-8 always fails. With `target` the result must fit in
// strlen(text) + 1 bytes; without, a buffer is allocated and grown.
char* ConvertFromUTF8(char* target, const char* text, const char* charset,
                      const char* replacementText, int hexEscape);

// UnescapeString mode 1, then ConvertFromUTF8 without substitutes.
char* X509NamePrintConvert(char* target, const char* printed, const char* charset);
