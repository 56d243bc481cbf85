// The incoming side of the raw-socket HTTP client: the response tracker
// that decides where a response ends, and the reading of a proxy's CONNECT
// answer. The first two bytes choose the request kind, the size bound and
// how the stream is cut into reads; the rest is what the server sends.
//
// Oracle: the verdict may not depend on how the bytes were cut, and a
// complete response hands out at most what arrived.
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <openssl/err.h>

#include "fuzz_common.h"
#include "support/http_response_tracker.h"
#include "support/httpint.h"

namespace {

struct Run
{
    ResponseTracker::State state;
    int status;
    std::string output;
};

// Feeds `stream` in reads of the sizes `cuts` gives (cycled), as the
// exchanges do: stop at the first verdict, else Finish at the end.
Run Track(bool head, size_t maxBytes, const std::string& stream, const std::vector<size_t>& cuts)
{
    ResponseTracker tracker(head, maxBytes);
    Run run{ResponseTracker::State::kMore, -1, {}};
    size_t pos = 0;
    size_t turn = 0;
    while (pos < stream.size() && run.state == ResponseTracker::State::kMore) {
        size_t n = cuts.empty() ? stream.size() - pos : cuts[turn++ % cuts.size()];
        if (n > stream.size() - pos)
            n = stream.size() - pos;
        ResponseTracker::Output out;
        run.state = tracker.Feed(stream.data() + pos, n, &out);
        run.output.append(out.held);
        run.output.append(out.tail);
        pos += n;
    }
    if (run.state == ResponseTracker::State::kMore)
        run.state = tracker.Finish();
    run.status = tracker.Status();
    return run;
}

void ConnectAnswer(const std::string& answer)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    // The answer fits the socket buffer; the proxy then closes.
    if (write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())) {
        shutdown(fds[1], SHUT_WR);
        TARN_HTTP_Request request{};
        request.host = "tsa.example";
        request.port = 443;
        request.version = TARN_HTTP_VERSION_1_1;
        const ExchangeClock clock(1, 0, HttpSettingsSnapshot());
        SetHTTPSProxyConnection(&request, fds[0], clock);
    }
    close(fds[0]);
    close(fds[1]);
    ERR_clear_error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint8_t mode = in.ConsumeIntegral<uint8_t>();
    const uint8_t cutSeed = in.ConsumeIntegral<uint8_t>();
    const std::string stream = in.ConsumeRemainingBytesAsString();

    const bool head = mode & 1;
    // Small bounds reach the size checks with small inputs.
    static const size_t kBounds[] = {
        1, 17, 100, 4096, ResponseTracker::kHeaderMax * 2, size_t{64} << 20};
    const size_t maxBytes = kBounds[(mode >> 1) % (sizeof kBounds / sizeof kBounds[0])];

    std::vector<size_t> cuts;
    for (uint8_t s = cutSeed; cuts.size() < 8; s = static_cast<uint8_t>(s * 37 + 11))
        cuts.push_back(1 + s % 23);

    const Run whole = Track(head, maxBytes, stream, {});
    const Run split = Track(head, maxBytes, stream, cuts);
    FUZZ_CHECK(whole.state == split.state);
    FUZZ_CHECK(whole.status == split.status);
    if (whole.state == ResponseTracker::State::kComplete) {
        FUZZ_CHECK(whole.output.size() <= stream.size());
        // The split run stops at the read that completed the response; the
        // whole run hands out the same bytes and what followed them.
        FUZZ_CHECK(whole.output.compare(0, split.output.size(), split.output) == 0);
    }

    if (stream.size() <= 64 * 1024)
        ConnectAnswer(stream);
    return 0;
}
