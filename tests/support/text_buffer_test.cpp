#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/text_buffer.h"

namespace {

std::string Detach(TextBuffer* buffer)
{
    char* text = TextBuffer_Detach(buffer);
    std::string s = text;
    free(text);
    return s;
}

TEST(TextBuffer, GrowthSteps)
{
    struct Row
    {
        const char* name;
        size_t printed;
        size_t capacity;
    };
    const Row rows[] = {
        // Attempts in 1024 and 2048 bytes fail; each retry asks for the free
        // room plus 1024 bytes.
        {"3000 bytes", 3000, 3072},
        {"1023 bytes fit the first block", 1023, 1024},
        {"1024 bytes need the terminator's room", 1024, 2048},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextBuffer* buffer = TextBuffer_New();
        std::string text(row.printed, 'p');
        EXPECT_EQ(static_cast<int>(row.printed), TextBuffer_Printf(buffer, "%s", text.c_str()));
        EXPECT_EQ(row.capacity, buffer->capacity);
        EXPECT_EQ(text, Detach(buffer));
    }
}

TEST(TextBuffer, PrintfRetriesWithFreshArguments)
{
    // A retry that reused a consumed va_list would print garbage here.
    TextBuffer* buffer = TextBuffer_New();
    std::string big(5000, 'b');
    TextBuffer_Append(buffer, "head:", -1);
    EXPECT_EQ(5008, TextBuffer_Printf(buffer, "%s|%d|%s", big.c_str(), 42, "tail"));
    EXPECT_EQ("head:" + big + "|42|tail", Detach(buffer));
}

TEST(TextBuffer, AppendRows)
{
    TextBuffer* buffer = TextBuffer_New();
    EXPECT_EQ(0, TextBuffer_Append(buffer, "abcdef", 3));
    EXPECT_EQ(0, TextBuffer_Append(buffer, "xyz", -1));
    EXPECT_EQ(0, TextBuffer_Append(buffer, nullptr, 5));
    EXPECT_EQ(0, TextBuffer_Append(buffer, "ignored", 0));
    EXPECT_EQ(0, TextBuffer_AppendChar(buffer, '!'));
    EXPECT_EQ("abcxyz!", Detach(buffer));
}

TEST(TextBuffer, DoublesFrom64KiB)
{
    TextBuffer* buffer = TextBuffer_New();
    std::string block(0x10000, 'd');
    TextBuffer_Append(buffer, block.c_str(), static_cast<long long>(block.size()));
    EXPECT_EQ(0x10000u, buffer->capacity);
    TextBuffer_AppendChar(buffer, 'x');
    EXPECT_EQ(0x20000u, buffer->capacity);
    TextBuffer_Free(buffer);
}

TEST(TextBuffer, RefusesToPassIntMax)
{
    TextBuffer* buffer = TextBuffer_New();
    EXPECT_EQ(-1, TextBuffer_Grow(buffer, kTextBufferMax + 1));
    buffer->length = kTextBufferMax - 1;  // pretend; nothing is written
    EXPECT_EQ(-1, TextBuffer_Grow(buffer, 2));
    buffer->length = 0;
    EXPECT_EQ(1024u, buffer->capacity);
    TextBuffer_Free(buffer);
}

}  // namespace
