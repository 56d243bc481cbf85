#pragma once
// A growable byte buffer in which the procedural layer builds requests,
// Base64 texts and dumps. Grows by 1024 bytes up to 64 KiB, then doubles.
//
// Contract: sizes are size_t inside; a buffer never grows past INT_MAX
// bytes (kTextBufferMax): a growth that would is refused and the append
// returns -1, leaving the content unchanged. An allocation failure ends the
// process (the layer's policy). Detach hands the text to the caller, who
// frees it with free(); the buffer is gone afterwards.
#include <cstddef>

struct TextBuffer
{
    char* data;                // not zero-terminated while being filled
    size_t length;             // bytes in use
    size_t capacity;           // bytes allocated for data
    size_t step;               // 1024
    size_t doublingThreshold;  // 0x10000: below it grow by step, from it double
};

constexpr size_t kTextBufferMax = 0x7FFFFFFF;

TextBuffer* TextBuffer_New();
// Makes room for `needed` more bytes; 0, or -1 when that passes the maximum.
int TextBuffer_Grow(TextBuffer* buffer, size_t needed);
// `count` bytes of `text`, or its zero-terminated length when `count` is
// negative; null text or count 0 appends nothing. 0 or -1.
int TextBuffer_Append(TextBuffer* buffer, const char* text, long long count);
int TextBuffer_AppendChar(TextBuffer* buffer, int character);
// printf-style (narrow, C conventions); the number of bytes appended, or -1
// (format error, or past the maximum).
int TextBuffer_Printf(TextBuffer* buffer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
char* TextBuffer_Detach(TextBuffer* buffer);
// Frees the buffer and its text (for failure paths that detach nothing).
void TextBuffer_Free(TextBuffer* buffer);
