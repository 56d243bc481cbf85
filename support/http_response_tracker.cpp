#include "support/http_response_tracker.h"

#include <climits>
#include <cstring>

#include "support/httpint.h"

namespace {

char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// RFC 9110 section 8.6: Content-Length = 1*DIGIT. No sign, no list, no
// blank inside; false for anything else or a value past SIZE_MAX.
bool ParseContentLength(std::string_view text, size_t* value)
{
    if (text.empty())
        return false;
    size_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        size_t digit = static_cast<size_t>(c - '0');
        if (v > (SIZE_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// RFC 9112 section 7.1: chunk-size = 1*HEXDIG, then optional blanks and
// chunk extensions (";name[=value]"), which are skipped.
bool ParseChunkSize(std::string_view line, size_t* size)
{
    size_t v = 0;
    size_t i = 0;
    for (; i < line.size(); ++i) {
        char c = line[i];
        size_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<size_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<size_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<size_t>(c - 'A' + 10);
        else
            break;
        if (v > (SIZE_MAX >> 4))
            return false;
        v = (v << 4) | digit;
    }
    if (i == 0)
        return false;
    std::string_view rest = Trim(line.substr(i));
    if (!rest.empty() && rest.front() != ';')
        return false;
    *size = v;
    return true;
}

}  // namespace

ResponseTracker::ResponseTracker(bool headRequest, size_t maxResponseBytes, size_t maxBodyBytes)
    : m_headRequest(headRequest), m_maxResponse(maxResponseBytes), m_maxBody(maxBodyBytes)
{}

ResponseTracker::State ResponseTracker::Fail()
{
    m_state = State::kFailed;
    return m_state;
}

size_t ResponseTracker::BodyBudget() const
{
    // ReadFraming has checked that the header fits the response bound.
    const size_t room = m_maxResponse - m_header.size();
    return room < m_maxBody ? room : m_maxBody;
}

bool ResponseTracker::Oversize()
{
    m_oversized = true;
    return false;
}

size_t ResponseTracker::ScanHeader(const char* data, size_t length, bool* ended)
{
    *ended = false;
    for (size_t i = 0; i < length; ++i) {
        char c = data[i];
        if (m_crAtLineStart && c == '\n') {
            *ended = true;
            return i + 1;
        }
        m_crAtLineStart = m_lineStart && c == '\r';
        m_lineStart = c == '\n';
    }
    return length;
}

ResponseTracker::State ResponseTracker::Feed(const char* data, size_t length, Output* output)
{
    *output = Output{};
    if (m_state != State::kMore)
        return m_state;
    m_received += length;
    size_t pos = 0;
    while (m_phase == Phase::kHeader && pos < length) {
        bool ended = false;
        size_t used = ScanHeader(data + pos, length - pos, &ended);
        m_headerTotal += used;
        if (m_headerTotal > kHeaderMax)
            return Fail();
        m_header.append(data + pos, used);
        pos += used;
        if (!ended)
            return m_state;
        if (!ReadHeaderBlock())
            return Fail();
        m_lineStart = true;
        m_crAtLineStart = false;
        if (m_status >= 100 && m_status <= 199) {
            // RFC 9110 section 15.2: a client must be able to parse interim
            // responses before the final one, and passes over them.
            m_interimBytes += m_header.size();
            m_header.clear();
            continue;
        }
        if (!ReadFraming())
            return Fail();
        output->held = m_header;
        m_headerHandedOut = true;
    }
    if (m_phase == Phase::kHeader)
        return m_state;
    output->tail = std::string_view(data + pos, length - pos);
    if (m_phase == Phase::kBody && !FeedBody(data + pos, length - pos))
        return Fail();
    if (m_phase == Phase::kDone)
        m_state = State::kComplete;
    return m_state;
}

bool ResponseTracker::ReadHeaderBlock()
{
    size_t firstEnd = m_header.find('\n');
    m_status = HttpStatusOfLine(std::string_view(m_header).substr(0, firstEnd));
    return m_status >= 0;
}

bool ResponseTracker::ReadFraming()
{
    bool haveLength = false;
    size_t length = 0;
    bool transferCoded = false;
    bool chunked = false;
    std::string name, value;
    std::string_view block(m_header);
    size_t start = block.find('\n') + 1;  // after the status line
    while (start < block.size()) {
        size_t end = block.find('\n', start);
        std::string_view line = block.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start + 1);
        start = end == std::string_view::npos ? block.size() : end + 1;
        if (!SplitHeaderLine(name, value, line, ':'))
            continue;
        if (SameIgnoringCase(name, "Content-Length")) {
            size_t v = 0;
            if (!ParseContentLength(value, &v) || (haveLength && v != length))
                return false;
            haveLength = true;
            length = v;
        } else if (SameIgnoringCase(name, "Transfer-Encoding")) {
            // RFC 9112 section 6.3: chunked as the last coding frames the
            // body; any other last coding leaves it to the server's close.
            transferCoded = true;
            std::string_view codings(value);
            size_t comma = codings.rfind(',');
            std::string_view last =
                Trim(comma == std::string_view::npos ? codings : codings.substr(comma + 1));
            chunked = SameIgnoringCase(last, "chunked");
        }
    }
    size_t headerSize = m_header.size();
    size_t seen = m_interimBytes + headerSize;
    if (headerSize > m_maxResponse)
        return Oversize();
    if (m_headRequest || m_status == 204 || m_status == 304) {
        m_mode = BodyMode::kNone;
        m_phase = Phase::kDone;
        m_expected = seen;
        return true;
    }
    m_phase = Phase::kBody;
    if (transferCoded) {
        // RFC 9112 section 6.3: Transfer-Encoding overrides Content-Length.
        m_mode = chunked ? BodyMode::kChunked : BodyMode::kClose;
        return true;
    }
    if (haveLength) {
        if (length > static_cast<size_t>(INT_MAX) - seen || length > BodyBudget())
            return Oversize();
        m_mode = BodyMode::kLength;
        m_remaining = length;
        m_expected = seen + length;
        if (length == 0)
            m_phase = Phase::kDone;
        return true;
    }
    m_mode = BodyMode::kClose;
    return true;
}

bool ResponseTracker::FeedBody(const char* data, size_t length)
{
    switch (m_mode) {
    case BodyMode::kLength: {
        size_t take = length < m_remaining ? length : m_remaining;
        m_remaining -= take;
        m_bodyBytes += take;
        if (m_remaining == 0)
            m_phase = Phase::kDone;
        return true;
    }
    case BodyMode::kClose:
        m_bodyBytes += length;
        return m_bodyBytes <= BodyBudget() || Oversize();
    case BodyMode::kChunked:
        return FeedChunked(data, length);
    case BodyMode::kNone:
        break;
    }
    return true;
}

bool ResponseTracker::FeedChunked(const char* data, size_t length)
{
    const size_t budget = BodyBudget();
    size_t i = 0;
    while (i < length && m_phase == Phase::kBody) {
        if (m_chunkStep == ChunkStep::kData) {
            size_t take = length - i < m_remaining ? length - i : m_remaining;
            m_remaining -= take;
            m_bodyBytes += take;
            i += take;
            if (m_remaining == 0) {
                m_chunkStep = ChunkStep::kDataEnd;
                m_crSeen = false;
            }
            continue;
        }
        char c = data[i++];
        if (++m_bodyBytes > budget)
            return Oversize();
        if (m_chunkStep == ChunkStep::kDataEnd) {
            // The CRLF after the chunk data (a bare LF is tolerated).
            if (c == '\r' && !m_crSeen) {
                m_crSeen = true;
            } else if (c == '\n') {
                m_chunkStep = ChunkStep::kSizeLine;
                m_chunkLine.clear();
            } else {
                return false;
            }
            continue;
        }
        if (c != '\n') {
            m_chunkLine.push_back(c);
            if (m_chunkLine.size() > kChunkLineMax)
                return false;
            if (m_chunkStep == ChunkStep::kTrailer && ++m_trailerBytes > kHeaderMax)
                return false;
            continue;
        }
        if (!EndChunkLine())
            return false;
    }
    return m_bodyBytes <= budget || Oversize();
}

bool ResponseTracker::EndChunkLine()
{
    std::string_view line(m_chunkLine);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (m_chunkStep == ChunkStep::kTrailer) {
        // The trailer section ends with an empty line (RFC 9112 section 7.1.2).
        if (line.empty())
            m_phase = Phase::kDone;
        m_chunkLine.clear();
        return true;
    }
    size_t size = 0;
    if (!ParseChunkSize(line, &size))
        return false;
    m_chunkLine.clear();
    if (size == 0) {
        m_chunkStep = ChunkStep::kTrailer;
        return true;
    }
    if (size > BodyBudget() - m_bodyBytes)
        return Oversize();
    m_remaining = size;
    m_chunkStep = ChunkStep::kData;
    return true;
}

ResponseTracker::State ResponseTracker::Finish()
{
    if (m_state != State::kMore)
        return m_state;
    if (m_phase == Phase::kDone) {
        m_state = State::kComplete;
    } else if (m_phase == Phase::kHeader) {
        // A server that closes before sending anything leaves an empty,
        // complete output; a header cut short (or only interim responses)
        // is a truncated response.
        m_state = m_received == 0 ? State::kComplete : State::kFailed;
    } else {
        m_state = m_mode == BodyMode::kClose ? State::kComplete : State::kFailed;
    }
    return m_state;
}

std::string_view ResponseTracker::TakeHeld()
{
    if (m_headerHandedOut)
        return {};
    m_headerHandedOut = true;
    return m_header;
}
