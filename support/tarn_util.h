#pragma once
// Procedural utilities: ASN.1 time texts, hex and Base64.
//
// Contract: buffers returned here are malloc'ed and freed by the caller with
// free(); failures are a null result or -1 and change nothing else; an
// allocation failure ends the process.
#include <cstddef>
#include <cstdint>

// Seconds since 1970-01-01 UTC of a UTCTime (YYMMDDHHMMSSZ; YY below 50 is
// 20YY, else 19YY) or GeneralizedTime (YYYYMMDDHHMMSSZ) text. A fraction of
// a second (".digits", of any length) is dropped and what follows it kept,
// so only a "Z" zone is accepted with or without a fraction. -1 for a null
// text, another form, a field out of its calendar range, or a time before
// 1970.
int64_t TARN_ASN1Time2Time(const char* text);

struct TarnTimeval
{
    int seconds;
    int microseconds;
};
// result = x - y with microseconds normalised to 0..999999; `result` may be
// null. Returns 1 when x is earlier than y, else 0.
int TimevalSubtract(TarnTimeval* result, const TarnTimeval* x, const TarnTimeval* y);

// Decodes the hex digits of `text` (every other character is ignored) into
// digits/2 bytes plus one zero byte; null for no digit or an odd count.
unsigned char* TARN_Hex2Bin(const char* text, size_t* byteCount);

// RFC 4648 Base64 with "=" padding. With `lineLength` > 0 the separator
// follows each line once it reaches `lineLength` characters (lines are whole
// groups of four, so 76 gives 76 and 70 gives 72); with 0 and a separator,
// one follows every group; none after the last group. Null for null data, a
// length of 0 or less, a line length without separator, or an output past
// INT_MAX bytes.
char* TARN_Base64Encode(const unsigned char* data, int64_t length, size_t lineLength,
                        const char* separator);

// Decodes Base64, skipping every character outside the alphabet and
// stopping at the first "="; null for a null or empty text, or a text whose
// last group is incomplete without a "=". The result carries one extra zero
// byte; `length` (may be null) receives the decoded count.
unsigned char* TARN_Base64Decode(const char* text, size_t* length);
// The value of a character of the Base64 alphabet (RFC 4648, table 1): 0-63,
// or -1 for any other character ("=" included).
int TARN_Base64Value(char c);
