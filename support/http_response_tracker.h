#pragma once
// The one reading of an incoming response that the plain and the TLS
// exchange share: where the response ends, whether it ended complete, and
// which bytes belong to the caller's output.
//
// - The header block ends at the first CR LF that starts a line; it may
//   not pass kHeaderMax bytes (interim blocks included).
// - Interim 1xx responses are skipped (their bytes never reach the output)
//   and the final one is awaited.
// - The body ends: right after the header for HEAD and for 204 and 304;
//   after Content-Length bytes (a plain decimal; two different values are an
//   error); after the terminal chunk and trailer of a chunked body (framing
//   followed, not decoded: the output keeps it as received); otherwise at
//   the server's close.
// - The final response may not pass the maximum size given, nor its body
//   (as received: chunk framing counts) the body bound given; an announced
//   Content-Length past either fails at the end of the header, before any
//   body byte, and a body without length fails with the block that passes
//   the bound. A Content-Length may not pass INT_MAX minus the header
//   (progress sizes are unsigned int, memory outputs int).
// - At the end of the stream a response is complete only when its end was
//   reached, or when it is close-delimited, or when nothing arrived at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ResponseTracker
{
public:
    enum class State
    {
        kMore,      // the response goes on
        kComplete,  // its end was reached
        kFailed,    // malformed, oversized or truncated
    };
    // Header bytes gathered before the end of the header must come: far
    // above real servers' headers (nginx allows 8 KiB lines by default),
    // small enough that a server cannot grow the memory of the host.
    static constexpr size_t kHeaderMax = 64 * 1024;
    // A chunk-size line with its extensions.
    static constexpr size_t kChunkLineMax = 4096;

    // `maxBodyBytes` SIZE_MAX: the body is bounded by the response alone.
    ResponseTracker(bool headRequest, size_t maxResponseBytes, size_t maxBodyBytes = SIZE_MAX);

    // What a Feed hands to the output, in this order: header bytes held back
    // until the block was known to be final, then a tail of the fed data.
    // Both views stay valid until the next call.
    struct Output
    {
        std::string_view held;
        std::string_view tail;
    };
    State Feed(const char* data, size_t length, Output* output);
    // The server closed the stream: kComplete or kFailed.
    State Finish();
    // Header bytes still held (a partial header), for the output when the
    // exchange ends early; empties the hold.
    std::string_view TakeHeld();

    State Current() const { return m_state; }
    // Bytes received so far (interim responses included), and the total
    // expected once known (0 while unknown).
    size_t Received() const { return m_received; }
    size_t Expected() const { return m_expected; }
    int Status() const { return m_status; }
    // The failure was a bound of the size given (response or body), not a
    // malformed or truncated response.
    bool Oversized() const { return m_oversized; }

private:
    enum class Phase
    {
        kHeader,
        kBody,
        kDone,
    };
    enum class BodyMode
    {
        kNone,
        kLength,
        kChunked,
        kClose,
    };
    enum class ChunkStep
    {
        kSizeLine,
        kData,
        kDataEnd,
        kTrailer,
    };

    // Scans `data` for the end of the header; returns the bytes used.
    size_t ScanHeader(const char* data, size_t length, bool* ended);
    bool ReadHeaderBlock();
    bool ReadFraming();
    // Consumes body bytes; false when they break the framing or a bound.
    bool FeedBody(const char* data, size_t length);
    bool FeedChunked(const char* data, size_t length);
    bool EndChunkLine();
    State Fail();
    // The room left for body bytes under both bounds.
    size_t BodyBudget() const;
    bool Oversize();

    bool m_headRequest;
    size_t m_maxResponse;
    size_t m_maxBody;
    bool m_oversized = false;
    State m_state = State::kMore;
    Phase m_phase = Phase::kHeader;
    BodyMode m_mode = BodyMode::kNone;

    std::string m_header;  // the current header block, held back until final
    bool m_headerHandedOut = false;
    size_t m_headerTotal = 0;   // header bytes of every block so far
    size_t m_interimBytes = 0;  // bytes of skipped 1xx responses
    bool m_lineStart = true;    // the scan is at the start of a line
    bool m_crAtLineStart = false;
    int m_status = -1;

    size_t m_received = 0;
    size_t m_expected = 0;
    size_t m_bodyBytes = 0;  // body bytes of the final response
    size_t m_remaining = 0;  // of the Content-Length, or of the current chunk

    ChunkStep m_chunkStep = ChunkStep::kSizeLine;
    std::string m_chunkLine;
    size_t m_trailerBytes = 0;
    bool m_crSeen = false;
};
