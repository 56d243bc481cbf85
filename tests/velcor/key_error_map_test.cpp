// The key provider's last error as the code a signing operation throws.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/kernel/kernel.h"
#include "velcor/src/cms/key_error_map.h"

namespace {

TEST(KeyErrorMap, EachProviderReasonGivesItsCode)
{
    const struct
    {
        uint32_t lastError;
        int code;
    } rows[] = {
        {0x80090008, 113},  // algorithm not supported by the provider
        {0x80091002, 113},  // unknown algorithm
        {0x80090010, 130},  // wrong PIN (CryptoAPI)
        {0x8010002A, 130},  // wrong PIN (smart card)
        {0x8010006C, 129},  // PIN blocked
        {0x8010006E, 128},  // cancelled by the user
        {0, 125},           // no reason left behind
        {0x80090003, 125},  // a bad key: any other reason
        {0x8010006D, 125},  // a neighbour of the card codes
        {0xFFFFFFFF, 125},
    };
    for (const auto& row : rows) {
        tarnwin::SetLastError(row.lastError);
        EXPECT_EQ(row.code, VelcorLib::cms::CurrentKeyErrorCode()) << std::hex << row.lastError;
        EXPECT_EQ(row.code, VelcorLib::cms::KeyErrorCode(row.lastError));
    }
    tarnwin::SetLastError(0);
}

}  // namespace
