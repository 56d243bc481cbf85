#include "support/text_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* Reallocate(void* p, size_t size)
{
    void* q = realloc(p, size ? size : 1);
    if (!q)
        abort();  // the layer's allocation policy
    return q;
}

}  // namespace

TextBuffer* TextBuffer_New()
{
    auto* buffer = static_cast<TextBuffer*>(Reallocate(nullptr, sizeof(TextBuffer)));
    buffer->step = 1024;
    buffer->doublingThreshold = 0x10000;
    buffer->length = 0;
    buffer->capacity = buffer->step;
    buffer->data = static_cast<char*>(Reallocate(nullptr, buffer->capacity));
    return buffer;
}

int TextBuffer_Grow(TextBuffer* buffer, size_t needed)
{
    if (needed > kTextBufferMax - buffer->length)
        return -1;
    size_t capacity = buffer->capacity;
    while (capacity - buffer->length < needed) {
        if (capacity < buffer->doublingThreshold)
            capacity += buffer->step;
        else
            capacity = capacity > kTextBufferMax / 2 ? kTextBufferMax + 1 : capacity * 2;
    }
    if (capacity != buffer->capacity) {
        buffer->data = static_cast<char*>(Reallocate(buffer->data, capacity));
        buffer->capacity = capacity;
    }
    return 0;
}

int TextBuffer_Append(TextBuffer* buffer, const char* text, long long count)
{
    if (!text || count == 0)
        return 0;
    size_t n = count < 0 ? strlen(text) : static_cast<size_t>(count);
    if (TextBuffer_Grow(buffer, n) != 0)
        return -1;
    memcpy(buffer->data + buffer->length, text, n);
    buffer->length += n;
    return 0;
}

int TextBuffer_AppendChar(TextBuffer* buffer, int character)
{
    char c = static_cast<char>(character);
    return TextBuffer_Append(buffer, &c, 1);
}

int TextBuffer_Printf(TextBuffer* buffer, const char* format, ...)
{
    for (;;) {
        size_t room = buffer->capacity - buffer->length;
        va_list args;
        va_start(args, format);  // a fresh list per attempt: vsnprintf consumes it
        int n = vsnprintf(buffer->data + buffer->length, room, format, args);
        va_end(args);
        if (n < 0)
            return -1;
        if (static_cast<size_t>(n) < room) {
            buffer->length += static_cast<size_t>(n);
            return n;
        }
        // vsnprintf needs one byte more than it reports, for its terminator.
        if (TextBuffer_Grow(buffer, room + 1024) != 0)
            return -1;
    }
}

char* TextBuffer_Detach(TextBuffer* buffer)
{
    char* text = static_cast<char*>(Reallocate(buffer->data, buffer->length + 1));
    text[buffer->length] = 0;
    free(buffer);
    return text;
}

void TextBuffer_Free(TextBuffer* buffer)
{
    if (buffer) {
        free(buffer->data);
        free(buffer);
    }
}
