#pragma once
// Text helpers of libpellam's classes: Base64 of PEM bodies and the
// fourteen-digit time of log lines. Internal; never exported.
#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace PellamLib {

// Decodes standard Base64 (RFC 4648 section 4: A-Z a-z 0-9 + /, "=" filling
// the last group) and appends the bytes to `out`; returns their number.
// Blanks, tabs and line breaks between the characters are skipped. A text
// that begins (after white space) with a "-----BEGIN" line is decoded up to
// the line that begins "-----END"; what follows that line is not read.
// An empty text, or one of white space only, gives 0 bytes.
// Throws CrlException 102 "in = NULL" for a null text, 125 for any other
// character, "=" before the last group, a last group of fewer than four
// characters (PEM writers always pad) or a BEGIN line without END line;
// `out` is then unchanged.
size_t CrlBase64Decode(const char* text, tarnstd::TarnArray<unsigned char>& out);
// The same over the `length` characters at `text`, which need no
// terminator.
size_t CrlBase64Decode(const char* text, size_t length, tarnstd::TarnArray<unsigned char>& out);

// Appends the Base64 of `length` bytes to `out` and returns the number of
// characters appended. lineMode 0: one line; 1: CR LF after every 76
// characters; any other value: LF after every 76 characters; never a break
// after the last line. Throws CrlException 102 "in = NULL" for null data,
// 102 "len = 0" for no data, 124 when the encoder refuses.
size_t CrlBase64Encode(const unsigned char* data, size_t length, tarnstd::TarnString& out,
                       unsigned int lineMode);

// `*time` as fourteen digits, YYYYMMDDHHMMSS, in UTC (local false) or the
// host's local time; empty for a null time or one the C library cannot
// split.
std::u16string FormatTimeDigits(const int64_t* time, bool local);

}  // namespace PellamLib
