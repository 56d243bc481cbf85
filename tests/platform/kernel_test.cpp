// The kernel stand-in: the last error per thread and the system's error
// texts as the transports read them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/kernel/kernel.h"

namespace {

using namespace tarnwin;

TEST(Kernel, KeepsTheLastErrorPerThread)
{
    SetLastError(12029);
    DWORD other = 1;
    std::thread([&] {
        other = GetLastError();  // a new thread starts at 0
        SetLastError(6);
    }).join();
    EXPECT_EQ(0u, other);
    EXPECT_EQ(12029u, GetLastError());
    SetLastError(0);
}

std::u16string Allocated(DWORD code, DWORD* result)
{
    char16_t* text = nullptr;
    *result =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                       LANG_USER_DEFAULT, reinterpret_cast<char16_t*>(&text), 0, nullptr);
    std::u16string out = text ? std::u16string(text, *result) : u"";
    EXPECT_EQ(nullptr, LocalFree(text));
    return out;
}

// Texts exist for the Win32 codes the transports meet; WinHTTP's and
// WinINet's 12xxx codes have none from the system, so a transport's message
// ends with the numbers alone.
TEST(Kernel, FormatsSystemTextsOfWin32CodesOnly)
{
    struct Row
    {
        DWORD code;
        bool hasText;
    };
    const Row rows[] = {{2, true},      {6, true},           {87, true},
                        {122, true},    {1223, true},        {12029, false},
                        {12175, false}, {0x80092004, false}, {999999, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        SetLastError(42);
        DWORD units = 0;
        const std::u16string text = Allocated(row.code, &units);
        if (row.hasText) {
            ASSERT_GT(units, 2u);
            EXPECT_EQ(units, text.size());
            EXPECT_EQ(u"\r\n", text.substr(text.size() - 2));  // as the system's texts end
            EXPECT_EQ(42u, GetLastError());                    // success leaves it alone
        } else {
            EXPECT_EQ(0u, units);
            EXPECT_EQ(ERROR_MR_MID_NOT_FOUND, GetLastError());
        }
    }
}

TEST(Kernel, FormatMessageServesTheSystemTableOnly)
{
    char16_t buffer[8];
    SetLastError(0);
    // A caller's buffer that is too small, a message module, no source flag.
    EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 6, 0, buffer, 8, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, nullptr, 6, 0, buffer, 8, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(0u, FormatMessageW(0, nullptr, 6, 0, buffer, 8, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    char16_t large[128];
    const DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, 6, LANG_USER_DEFAULT, large, 128, nullptr);
    ASSERT_GT(units, 0u);
    EXPECT_EQ(u'\0', large[units]);
    SetLastError(0);
}

TEST(Kernel, OffersOneDesktopWindow)
{
    EXPECT_NE(nullptr, GetDesktopWindow());
    EXPECT_EQ(GetDesktopWindow(), GetDesktopWindow());
}

}  // namespace
