// Where a response ends and whether it ended complete, fed whole, byte by
// byte and in odd blocks, so that no boundary changes the verdict.
#include <gtest/gtest.h>

#include <string>

#include "support/http_response_tracker.h"

namespace {

using State = ResponseTracker::State;
using namespace std::string_literals;

constexpr size_t kMax = 1 << 20;

struct Outcome
{
    State beforeClose;  // after the last byte, before the server closes
    State afterClose;   // after Finish
    std::string output;
    size_t expected;
};

Outcome Track(const std::string& stream, bool head, size_t block, size_t max = kMax)
{
    ResponseTracker tracker(head, max);
    Outcome o{State::kMore, State::kMore, "", 0};
    for (size_t pos = 0; pos < stream.size() && tracker.Current() == State::kMore; pos += block) {
        ResponseTracker::Output out;
        tracker.Feed(stream.data() + pos, std::min(block, stream.size() - pos), &out);
        o.output.append(out.held);
        o.output.append(out.tail);
    }
    o.beforeClose = tracker.Current();
    o.expected = tracker.Expected();
    o.afterClose = tracker.Finish();
    if (o.afterClose != State::kComplete)
        o.output.append(tracker.TakeHeld());
    return o;
}

struct Row
{
    const char* name;
    std::string stream;
    bool head;
    State beforeClose;
    State afterClose;
    const char* output;  // null: the stream itself
    size_t extra = 0;    // bytes past the end: kept when they came in the last block
};

const std::string kOk = "HTTP/1.1 200 OK\r\n";

TEST(ResponseTracker, EndsWhereTheFramingSays)
{
    const std::string line4094 = "X-Pad: " + std::string(4094 - 7, 'p');
    const Row rows[] = {
        {"length reached", kOk + "Content-Length: 5\r\n\r\nhello", false, State::kComplete,
         State::kComplete, nullptr},
        {"length 0", kOk + "Content-Length: 0\r\n\r\n", false, State::kComplete, State::kComplete,
         nullptr},
        {"bytes past the length stay", kOk + "Content-Length: 2\r\n\r\nhello", false,
         State::kComplete, State::kComplete, nullptr, 3},
        {"length short at close", kOk + "Content-Length: 1000\r\n\r\n0123456789", false,
         State::kMore, State::kFailed, nullptr},
        {"same length twice", kOk + "Content-Length: 2\r\ncontent-length:  2 \r\n\r\nok", false,
         State::kComplete, State::kComplete, nullptr},
        {"two different lengths", kOk + "Content-Length: 5\r\nContent-Length: 10\r\n\r\n0123456789",
         false, State::kFailed, State::kFailed, nullptr},
        {"negative length", kOk + "Content-Length: -5\r\n\r\n0123456789", false, State::kFailed,
         State::kFailed, nullptr},
        {"length with letters", kOk + "Content-Length: 12abc\r\n\r\n0123456789", false,
         State::kFailed, State::kFailed, nullptr},
        {"length list", kOk + "Content-Length: 5, 5\r\n\r\nhello", false, State::kFailed,
         State::kFailed, nullptr},
        {"empty length", kOk + "Content-Length:\r\n\r\nhello", false, State::kFailed,
         State::kFailed, nullptr},
        {"length past the maximum", kOk + "Content-Length: 1000000000000\r\n\r\n", false,
         State::kFailed, State::kFailed, nullptr},
        {"length past SIZE_MAX", kOk + "Content-Length: 99999999999999999999999\r\n\r\n", false,
         State::kFailed, State::kFailed, nullptr},
        {"close-delimited", kOk + "Content-Type: a/b\r\n\r\nuntil close", false, State::kMore,
         State::kComplete, nullptr},
        {"chunked", kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false,
         State::kComplete, State::kComplete, nullptr},
        {"chunked with extensions, trailer and upper-case hex",
         kOk + "Transfer-Encoding: Chunked\r\n\r\n1A;ext=\"v\"\r\n" + std::string(26, 'x') +
             "\r\n0 ; last\r\nX-Trailer: t\r\n\r\n",
         false, State::kComplete, State::kComplete, nullptr},
        {"chunked with bare LF", kOk + "Transfer-Encoding: chunked\r\n\r\n2\nok\n0\n\n", false,
         State::kComplete, State::kComplete, nullptr},
        {"chunked after other codings",
         kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n", false,
         State::kComplete, State::kComplete, nullptr},
        {"chunked overrides the length",
         kOk + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
         false, State::kComplete, State::kComplete, nullptr},
        {"other coding is close-delimited", kOk + "Transfer-Encoding: gzip\r\n\r\nabc", false,
         State::kMore, State::kComplete, nullptr},
        {"chunked without the last chunk", kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         false, State::kMore, State::kFailed, nullptr},
        {"chunked cut in a chunk", kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", false,
         State::kMore, State::kFailed, nullptr},
        {"chunked without the final empty line",
         kOk + "Transfer-Encoding: chunked\r\n\r\n0\r\nX: y\r\n", false, State::kMore,
         State::kFailed, nullptr},
        {"chunk size not hex", kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         State::kFailed, State::kFailed, nullptr},
        {"chunk size with junk",
         kOk + "Transfer-Encoding: chunked\r\n\r\n5 x\r\nhello\r\n0\r\n\r\n", false, State::kFailed,
         State::kFailed, nullptr},
        {"chunk without its CRLF", kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nokX0\r\n\r\n",
         false, State::kFailed, State::kFailed, nullptr},
        {"chunk past the maximum", kOk + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n", false,
         State::kFailed, State::kFailed, nullptr},
        {"chunk size overflowing", kOk + "Transfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\n",
         false, State::kFailed, State::kFailed, nullptr},
        {"HEAD ends with the header", kOk + "Content-Length: 100\r\n\r\n", true, State::kComplete,
         State::kComplete, nullptr},
        {"204 ends with the header", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false,
         State::kComplete, State::kComplete, nullptr},
        {"304 ends with the header", "HTTP/1.1 304 Not Modified\r\n\r\n", false, State::kComplete,
         State::kComplete, nullptr},
        {"interim 100 is skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\n" + kOk +
             "Content-Length: 2\r\n\r\nok",
         false, State::kComplete, State::kComplete,
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        {"only an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", false, State::kMore,
         State::kFailed, ""},
        {"nothing at all", "", false, State::kMore, State::kComplete, nullptr},
        {"header cut short", kOk + "Content-Len", false, State::kMore, State::kFailed, nullptr},
        {"LF-only header", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, State::kMore,
         State::kFailed, nullptr},
        {"no status code", "HELLO\r\n\r\n", false, State::kFailed, State::kFailed, nullptr},
        {"status out of range", "HTTP/1.1 2000 OK\r\n\r\n", false, State::kFailed, State::kFailed,
         nullptr},
        {"line of 4094 bytes", kOk + line4094 + "\r\nContent-Length: 2\r\n\r\nokEXTRA", false,
         State::kComplete, State::kComplete, nullptr, 5},
    };
    for (const Row& row : rows) {
        for (size_t block : {row.stream.size() + 1, size_t{1}, size_t{7}}) {
            SCOPED_TRACE(std::string(row.name) + ", blocks of " + std::to_string(block));
            Outcome o = Track(row.stream, row.head, block);
            EXPECT_EQ(row.beforeClose, o.beforeClose);
            EXPECT_EQ(row.afterClose, o.afterClose);
            // The output is the response (interim answers left out), plus
            // whatever came after its end in the same block.
            const std::string expected = row.output ? row.output : row.stream;
            if (row.afterClose == State::kComplete) {
                EXPECT_LE(expected.size() - row.extra, o.output.size());
            }
            EXPECT_EQ(expected.substr(0, o.output.size()), o.output);
        }
    }
}

TEST(ResponseTracker, BoundsTheHeaderAndTheResponse)
{
    // Header lines without end: failed at 64 KiB, not at the stream's end.
    std::string flood = kOk;
    while (flood.size() <= ResponseTracker::kHeaderMax)
        flood += "X-Flood: " + std::string(64, 'f') + "\r\n";
    for (size_t block : {size_t{16384}, size_t{1000}}) {
        ResponseTracker tracker(false, kMax);
        size_t fed = 0;
        ResponseTracker::Output out;
        while (fed < flood.size() && tracker.Current() == State::kMore) {
            size_t n = std::min(block, flood.size() - fed);
            tracker.Feed(flood.data() + fed, n, &out);
            fed += n;
        }
        EXPECT_EQ(State::kFailed, tracker.Current());
        EXPECT_LE(fed, ResponseTracker::kHeaderMax + block);
    }
    // Exactly at the bound is still a header.
    std::string atBound = kOk + "Content-Length: 0\r\n";
    atBound +=
        "X: " + std::string(ResponseTracker::kHeaderMax - atBound.size() - 7, 'x') + "\r\n\r\n";
    ASSERT_EQ(ResponseTracker::kHeaderMax, atBound.size());
    EXPECT_EQ(State::kComplete, Track(atBound, false, 4096).afterClose);

    const std::string head = kOk + "Content-Length: 10\r\n\r\n";
    const size_t exact = head.size() + 10;
    EXPECT_EQ(State::kComplete, Track(head + "0123456789", false, 3, exact).afterClose);
    EXPECT_EQ(State::kFailed, Track(head + "0123456789", false, 3, exact - 1).afterClose);
    const std::string closeDelimited = kOk + "\r\n" + std::string(100, 'c');
    EXPECT_EQ(State::kComplete, Track(closeDelimited, false, 9, closeDelimited.size()).afterClose);
    Outcome past = Track(closeDelimited, false, 9, closeDelimited.size() - 1);
    EXPECT_EQ(State::kFailed, past.beforeClose);
    const std::string chunked =
        kOk + "Transfer-Encoding: chunked\r\n\r\n" + "5\r\nhello\r\n0\r\n\r\n";
    EXPECT_EQ(State::kComplete, Track(chunked, false, 2, chunked.size()).afterClose);
    EXPECT_EQ(State::kFailed, Track(chunked, false, 2, chunked.size() - 1).afterClose);
}

// The body bound counts the body as received, chunk framing included, and
// stops each framing as early as it can tell: an announced length before
// any body byte, the others with the byte that passes the bound.
TEST(ResponseTracker, BoundsTheBodyApartFromTheResponse)
{
    const std::string sized = kOk + "Content-Length: 10\r\n\r\n0123456789";
    const std::string open = kOk + "\r\n0123456789";
    const std::string chunked =
        kOk + "Transfer-Encoding: chunked\r\n\r\n" + "5\r\nhello\r\n0\r\n\r\n";
    const size_t framed = 15;  // "5\r\nhello\r\n0\r\n\r\n"
    struct BodyRow
    {
        const char* name;
        const std::string& stream;
        size_t maxBody;
        State afterClose;
    };
    const BodyRow rows[] = {
        {"length at the bound", sized, 10, State::kComplete},
        {"length past the bound", sized, 9, State::kFailed},
        {"close-delimited at the bound", open, 10, State::kComplete},
        {"close-delimited past the bound", open, 9, State::kFailed},
        {"chunked at the bound", chunked, framed, State::kComplete},
        {"chunked past the bound", chunked, framed - 1, State::kFailed},
        {"chunk size past the bound", chunked, 4, State::kFailed},
    };
    for (const BodyRow& row : rows) {
        for (size_t block : {size_t{1}, size_t{7}, row.stream.size()}) {
            SCOPED_TRACE(std::string(row.name) + ", blocks of " + std::to_string(block));
            ResponseTracker tracker(false, kMax, row.maxBody);
            for (size_t pos = 0; pos < row.stream.size() && tracker.Current() == State::kMore;
                 pos += block) {
                ResponseTracker::Output out;
                tracker.Feed(row.stream.data() + pos, std::min(block, row.stream.size() - pos),
                             &out);
            }
            EXPECT_EQ(row.afterClose, tracker.Finish());
            EXPECT_EQ(row.afterClose == State::kFailed, tracker.Oversized());
        }
    }

    // An announced length past the bound fails with the header's last byte.
    const std::string head = kOk + "Content-Length: 1000\r\n\r\n";
    ResponseTracker tracker(false, kMax, 999);
    ResponseTracker::Output out;
    EXPECT_EQ(State::kFailed, tracker.Feed(head.data(), head.size(), &out));
    EXPECT_TRUE(tracker.Oversized());
    // A malformed length fails too, but not as a size.
    ResponseTracker malformed(false, kMax, 5);
    const std::string bad = kOk + "Content-Length: -5\r\n\r\n";
    EXPECT_EQ(State::kFailed, malformed.Feed(bad.data(), bad.size(), &out));
    EXPECT_FALSE(malformed.Oversized());
}

TEST(ResponseTracker, ExpectsTheHeaderPlusTheLength)
{
    const std::string head = "HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 10\r\n\r\n";
    EXPECT_EQ(head.size() + 10, Track(head + "0123456789", false, 5).expected)
        << "interim bytes count: the progress sizes are bytes received";
    const std::string headOnly = kOk + "Content-Length: 10\r\n\r\n";
    EXPECT_EQ(headOnly.size(), Track(headOnly, true, 5).expected);
    EXPECT_EQ(0u, Track(kOk + "\r\nabc", false, 5).expected) << "unknown until the close";
}

}  // namespace
