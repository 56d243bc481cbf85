// What the WinHTTP and WinINet transports share (clientkit/win_http_rules.h)
// that needs no network: the status texts, and the reply bound on an
// announced length, on the bytes read and on the memory that holds them
// (clientkit/reply_body.h, which the libcurl transport shares).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clientkit/win_http_rules.h"

namespace {

constexpr size_t kLimit = 1000;

// The shared statuses and a transport's own, one text per status.
TEST(WinRules, NamesSharedAndOwnStatuses)
{
    const clientkit::WinStatusText own[] = {{-14, u"OWN_14"}, {-15, nullptr}};
    const struct
    {
        int status;
        const char16_t* expected;
    } rows[] = {
        {0, u"Status: 0\nOK"},
        {-3, u"Status: -3\nHTTP status: 507"},
        {-13, u"Status: -13\nINT_CONNECT_TO_SERVER_ERR"},
        {-14, u"Status: -14\nOWN_14"},
        {-15, u"Status: -15\nHTTP status: 507"},
        {-2, u"Status: -2"},
        {-16, u"Status: -16"},
    };
    tarnwin::SetLastError(0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(std::u16string(row.expected), clientkit::WinStatusMessage(row.status, 507, own));
    }
}

// Whatever the pieces, the body takes exactly the limit, refuses the byte
// past it whole, and its memory never grows past the limit.
TEST(ReplyBody, GrowsUpToItsLimitAndNoFurther)
{
    for (size_t piece : {size_t{1}, size_t{7}, size_t{300}, kLimit}) {
        SCOPED_TRACE(piece);
        const std::string bytes(piece, 'p');
        std::vector<unsigned char> body;
        size_t taken = 0;
        while (taken + piece <= kLimit) {
            ASSERT_TRUE(clientkit::AppendWithin(body, bytes.data(), piece, kLimit));
            taken += piece;
            EXPECT_LE(body.capacity(), kLimit);
        }
        EXPECT_EQ(taken, body.size());
        const size_t room = kLimit - taken;
        EXPECT_FALSE(clientkit::AppendWithin(body, bytes.data(), room + 1, kLimit));
        EXPECT_EQ(taken, body.size()) << "nothing of a refused piece is kept";
        EXPECT_TRUE(clientkit::AppendWithin(body, bytes.data(), room, kLimit));
        EXPECT_EQ(kLimit, body.size());
        EXPECT_LE(body.capacity(), kLimit);
    }
}

TEST(WinRules, RefusesAnAnnouncedLengthPastTheLimit)
{
    const struct
    {
        const char16_t* value;
        bool past;
    } rows[] = {
        {u"1000", false},
        {u"1001", true},
        {u" 1001\t", true},
        {u"0", false},
        {u"123456789012345678901234567890", true},  // past any size_t
        {u"", false},
        {u"1001abc", false},  // not a length: the interface judges the framing
        {u"-5", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(
            std::string(row.value, row.value + std::char_traits<char16_t>::length(row.value)));
        EXPECT_EQ(row.past, clientkit::AnnouncesMoreThan(
                                row.value, std::char_traits<char16_t>::length(row.value), kLimit));
    }
}

// Pieces as the interface hands them out, or a failing call.
struct FakeBody
{
    std::vector<std::string> pieces;
    size_t failAt = SIZE_MAX;  // the read call of this piece fails
    size_t next = 0;
    size_t reads = 0;

    clientkit::BodyRead Read(std::vector<unsigned char>* out)
    {
        return clientkit::ReadWholeBody(
            [&](tarnwin::DWORD* available) {
                *available =
                    next < pieces.size() ? static_cast<tarnwin::DWORD>(pieces[next].size()) : 0;
                return true;
            },
            [&](void* buffer, tarnwin::DWORD size, tarnwin::DWORD* got) {
                ++reads;
                if (next == failAt)
                    return false;
                memcpy(buffer, pieces[next].data(), size);
                *got = size;
                ++next;
                return true;
            },
            out, kLimit);
    }
};

TEST(WinRules, ReadsABodyUpToTheLimitAndNoFurther)
{
    using clientkit::BodyRead;
    const std::string half(kLimit / 2, 'h');
    const struct
    {
        const char* name;
        std::vector<std::string> pieces;
        size_t failAt;
        BodyRead expected;
        size_t reads;  // read calls made
    } rows[] = {
        {"empty", {}, SIZE_MAX, BodyRead::kWhole, 0},
        {"exactly the limit", {half, half}, SIZE_MAX, BodyRead::kWhole, 2},
        {"one byte past it", {half, half, "x", "never read"}, SIZE_MAX, BodyRead::kTooLarge, 3},
        {"a failing read", {half, half}, 1, BodyRead::kFailed, 2},
    };
    for (const auto& row : rows) {
        for (bool keep : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (keep ? ", kept" : ", dropped"));
            FakeBody body{row.pieces, row.failAt};
            std::vector<unsigned char> out;
            EXPECT_EQ(row.expected, body.Read(keep ? &out : nullptr));
            EXPECT_EQ(row.reads, body.reads);
            EXPECT_LE(out.size(), kLimit);
            if (keep && row.expected == BodyRead::kWhole) {
                std::string all;
                for (const std::string& piece : row.pieces)
                    all += piece;
                EXPECT_EQ(all, std::string(out.begin(), out.end()));
            }
        }
    }
}

}  // namespace
