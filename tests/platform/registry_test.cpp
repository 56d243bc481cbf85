// The registry stand-in and the card database the Smart Card stand-in
// serves from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <tarnwin/RegistryControl.h>
#include <tarnwin/StandInControl.h>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/smartcard/smartcard.h"

namespace {

using namespace tarnwin;

constexpr char16_t kCard[] = u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\Foo";

class Registry : public ::testing::Test
{
protected:
    void SetUp() override { control::Reset(); }
    void TearDown() override
    {
        control::Reset();
        EXPECT_EQ(0u, control::LiveRegistryHandles());
    }
};

TEST_F(Registry, ValuesWithTheSizeProtocol)
{
    ASSERT_TRUE(control::SetRegistryString(kCard, u"Crypto Provider", u"CardvellCSP"));
    const unsigned char atr[] = {0x3B, 0x02, 0x14, 0x50};
    ASSERT_TRUE(control::SetRegistryBinary(kCard, u"ATR", atr, sizeof atr));

    HKEY key = nullptr;
    ASSERT_EQ(0, RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                               u"software\\MICROSOFT\\Cryptography\\Calais\\SmartCards\\foo", 0,
                               KEY_QUERY_VALUE, &key));
    DWORD type = 0;
    DWORD bytes = 0;
    ASSERT_EQ(0, RegQueryValueExW(key, u"crypto provider", nullptr, &type, nullptr, &bytes));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(24u, bytes);  // 11 units and the terminator
    char16_t text[12];
    DWORD small = 10;
    EXPECT_EQ(234, RegQueryValueExW(key, u"Crypto Provider", nullptr, &type,
                                    reinterpret_cast<BYTE*>(text), &small));
    EXPECT_EQ(24u, small);
    ASSERT_EQ(0, RegQueryValueExW(key, u"Crypto Provider", nullptr, &type,
                                  reinterpret_cast<BYTE*>(text), &bytes));
    EXPECT_EQ(u"CardvellCSP", std::u16string(text));
    unsigned char got[8] = {};
    bytes = sizeof got;
    ASSERT_EQ(0, RegQueryValueExW(key, u"ATR", nullptr, &type, got, &bytes));
    EXPECT_EQ(REG_BINARY, type);
    EXPECT_EQ(4u, bytes);
    EXPECT_EQ(2, RegQueryValueExW(key, u"Missing", nullptr, &type, got, &bytes));
    EXPECT_EQ(0, RegCloseKey(key));
    EXPECT_EQ(6, RegCloseKey(key));
    EXPECT_EQ(6, RegQueryValueExW(key, u"ATR", nullptr, &type, got, &bytes));

    HKEY missing = nullptr;
    EXPECT_EQ(
        2, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing", 0, KEY_QUERY_VALUE, &missing));
    ASSERT_TRUE(control::DeleteRegistryKey(u"SOFTWARE\\Microsoft"));
    EXPECT_EQ(2, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCard, 0, KEY_QUERY_VALUE, &missing));
    EXPECT_FALSE(control::DeleteRegistryKey(u"SOFTWARE\\Microsoft"));
}

std::vector<std::u16string> CardsFor(std::vector<unsigned char> atr)
{
    atr.resize(36, 0);  // the caller's ATR carries no length
    LPWSTR names = nullptr;
    DWORD length = SCARD_AUTOALLOCATE;
    EXPECT_EQ(
        0, SCardListCardsW(0, atr.data(), nullptr, 0, reinterpret_cast<LPWSTR>(&names), &length));
    std::vector<std::u16string> out;
    for (const char16_t* p = names; p && *p; p += out.back().size() + 1)
        out.emplace_back(p);
    EXPECT_GE(length, 2u);
    EXPECT_EQ(0, SCardFreeMemory(0, names));
    EXPECT_NE(0, SCardFreeMemory(0, names));
    return out;
}

// Cards match on the registered ATR's length under its mask, in the order
// they were registered.
TEST_F(Registry, CardsOfAnAtrUnderItsMask)
{
    const unsigned char foo[] = {0x3B, 0x02, 0x14, 0x50};
    const unsigned char bar[] = {0x3B, 0x8F, 0x80, 0x01, 0x80};
    const unsigned char barMask[] = {0xFF, 0xFF, 0xF0, 0xFF, 0xFF};
    ASSERT_TRUE(control::RegisterSmartCard(u"Foo", foo, sizeof foo, nullptr, 0, u"Other CSP"));
    ASSERT_TRUE(control::RegisterSmartCard(u"Bar", bar, sizeof bar, barMask, sizeof barMask,
                                           u"CardvellCSP"));
    ASSERT_TRUE(control::RegisterSmartCard(u"Foo too", foo, sizeof foo, nullptr, 0, u"X"));
    EXPECT_FALSE(control::RegisterSmartCard(u"Bad", bar, sizeof bar, barMask, 2, u"X"));

    const struct
    {
        const char* name;
        std::vector<unsigned char> atr;
        std::vector<std::u16string> cards;
    } rows[] = {
        {"exact", {0x3B, 0x02, 0x14, 0x50}, {u"Foo", u"Foo too"}},
        {"longer than registered", {0x3B, 0x02, 0x14, 0x50, 0x99}, {u"Foo", u"Foo too"}},
        {"masked bits differ", {0x3B, 0x8F, 0x8A, 0x01, 0x80}, {u"Bar"}},
        {"unmasked bit differs", {0x3B, 0x8F, 0x70, 0x01, 0x80}, {}},
        {"unknown", {0x3B, 0x00}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.cards, CardsFor(row.atr));
    }
}

}  // namespace
