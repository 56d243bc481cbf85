// Cutting HTTP responses into header and body, reading the status code and
// header items, and recognising HTTP dates (RFC 2616 section 3.3.1).
#include "support/tarn_http.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/httpint.h"

namespace {

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

// Closes whatever of the three was opened; -1 when a close failed.
int CloseAll(TARN_Param* in, BIO* inBio, TARN_Param* header, BIO* headerBio, TARN_Param* body,
             BIO* bodyBio)
{
    int rc = 0;
    if (inBio && TARN_Param_BioClose(in, TARN_PARAM_READ, inBio) != 0)
        rc = -1;
    if (headerBio && TARN_Param_BioClose(header, TARN_PARAM_WRITE, headerBio) != 0)
        rc = -1;
    if (bodyBio && TARN_Param_BioClose(body, TARN_PARAM_WRITE, bodyBio) != 0)
        rc = -1;
    return rc;
}

bool WriteAll(BIO* bio, const char* data, size_t length)
{
    while (length > 0) {
        int chunk = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
        if (BIO_write(bio, data, chunk) != chunk)
            return false;
        data += chunk;
        length -= static_cast<size_t>(chunk);
    }
    return true;
}

// 0 or the status of the split; the empty line ends the header only at a
// line start, so the CRLF that follows a line of exactly 4094 bytes (one
// full BIO_gets piece) is not taken for it.
int SplitPieces(BioLineReader& reader, BIO* header, BIO* body, BIO* in)
{
    for (;;) {
        const char* piece = nullptr;
        bool lineStart = false;
        int n = reader.NextPiece(&piece, &lineStart);
        if (n < 0)
            return -1;
        if (n == 0)
            return -2;
        if (lineStart && n >= 2 && piece[0] == '\r' && piece[1] == '\n')
            break;
        if (header && !WriteAll(header, piece, static_cast<size_t>(n)))
            return -1;
    }
    if (header && !WriteAll(header, "", 1))
        return -1;
    if (!body)
        return 0;
    std::string_view rest = reader.TakeRest();
    if (!WriteAll(body, rest.data(), rest.size()))
        return -1;
    char block[4096];
    for (;;) {
        int n = BIO_read(in, block, sizeof block);
        if (n > 0) {
            if (!WriteAll(body, block, static_cast<size_t>(n)))
                return -1;
            continue;
        }
        if (n == 0 || BIO_should_retry(in) || BIO_eof(in))
            return 0;
        return -1;
    }
}

}  // namespace

int TARN_HTTP_SplitData(TARN_Param* in, TARN_Param* outheader, TARN_Param* outbody)
{
    if (!in || (!outheader && !outbody))
        return -1;
    BIO* inBio = TARN_Param_BioOpen(in, TARN_PARAM_READ);
    BIO* headerBio = outheader ? TARN_Param_BioOpen(outheader, TARN_PARAM_WRITE) : nullptr;
    BIO* bodyBio = outbody ? TARN_Param_BioOpen(outbody, TARN_PARAM_WRITE) : nullptr;
    int rc = -1;
    if (inBio && (headerBio || !outheader) && (bodyBio || !outbody)) {
        BioLineReader reader(inBio);
        rc = SplitPieces(reader, headerBio, bodyBio, inBio);
    }
    if (CloseAll(in, inBio, outheader, headerBio, outbody, bodyBio) != 0)
        rc = -1;
    return rc;
}

int TARN_HTTP_GetCode(TARN_Param* inheader)
{
    if (!inheader)
        return -1;
    BIO* bio = TARN_Param_BioOpen(inheader, TARN_PARAM_READ);
    if (!bio)
        return -1;
    std::string line;
    int got = BioLineReader(bio).NextLine(line);
    int code = got > 0 ? HttpStatusOfLine(line) : -1;
    if (TARN_Param_BioClose(inheader, TARN_PARAM_READ, bio) != 0)
        return -1;
    return code;
}

int TARN_HTTP_GetHeaderItem(TARN_Param* inheader, const char* itemname, char* itemvalue,
                            int itemvaluesize)
{
    if (!itemvalue || itemvaluesize <= 0)
        return -1;
    memset(itemvalue, 0, static_cast<size_t>(itemvaluesize));
    if (!inheader || !itemname)
        return -1;
    BIO* bio = TARN_Param_BioOpen(inheader, TARN_PARAM_READ);
    if (!bio)
        return -1;
    BioLineReader reader(bio);
    std::string line, name, value;
    int rc = 0;
    for (;;) {
        int got = reader.NextLine(line);
        if (got <= 0) {
            rc = got;  // 0: not present, the value stays empty
            break;
        }
        if (!SplitHeaderLine(name, value, line, ':') || !EqualsIgnoringCase(name, itemname))
            continue;
        if (value.size() < static_cast<size_t>(itemvaluesize))
            memcpy(itemvalue, value.data(), value.size());
        else
            rc = -1;
        break;
    }
    if (TARN_Param_BioClose(inheader, TARN_PARAM_READ, bio) != 0)
        rc = -1;
    return rc;
}

int SplitHeaderLine(std::string& name, std::string& value, std::string_view line, int separator)
{
    name.clear();
    value.clear();
    size_t start = 0;
    while (start < line.size() && IsBlankOrTab(line[start]))
        ++start;
    size_t sep = line.find(static_cast<char>(separator), start);
    if (sep == std::string_view::npos || sep == start)
        return 0;
    size_t nameEnd = sep;
    while (nameEnd > start && IsBlankOrTab(line[nameEnd - 1]))
        --nameEnd;
    size_t v = sep + 1;
    while (v < line.size() && IsBlankOrTab(line[v]))
        ++v;
    size_t vEnd = line.size();
    while (vEnd > v &&
           (IsBlankOrTab(line[vEnd - 1]) || line[vEnd - 1] == '\r' || line[vEnd - 1] == '\n'))
        --vEnd;
    if (vEnd - v >= 2 && line[v] == '"' && line[vEnd - 1] == '"') {
        ++v;
        --vEnd;
    }
    name.assign(line.substr(start, nameEnd - start));
    value.assign(line.substr(v, vEnd - v));
    return 1;
}

// --- lines of a BIO --------------------------------------------------------------------

int BioLineReader::Fill()
{
    if (m_begin > 0) {
        memmove(m_buffer, m_buffer + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_atEnd || m_end == sizeof m_buffer)
        return 0;
    int n = BIO_read(m_bio, m_buffer + m_end, static_cast<int>(sizeof m_buffer - m_end));
    if (n > 0) {
        m_end += static_cast<size_t>(n);
        return n;
    }
    // A read-only memory BIO and a file BIO end with 0, a writable memory
    // BIO with -1 and its retry flag.
    if (n == 0 || BIO_should_retry(m_bio) || BIO_eof(m_bio)) {
        m_atEnd = true;
        return 0;
    }
    return -1;
}

int BioLineReader::NextPiece(const char** piece, bool* lineStart)
{
    for (;;) {
        size_t available = m_end - m_begin;
        const char* start = m_buffer + m_begin;
        size_t limit = available < kPieceMax ? available : kPieceMax;
        const char* lf = static_cast<const char*>(memchr(start, '\n', limit));
        if (lf || available >= kPieceMax || m_atEnd) {
            size_t n = lf ? static_cast<size_t>(lf - start) + 1 : limit;
            if (n == 0)
                return 0;
            *piece = start;
            *lineStart = m_lineStart;
            m_lineStart = start[n - 1] == '\n';
            m_begin += n;
            return static_cast<int>(n);
        }
        if (Fill() < 0)
            return -1;
    }
}

int BioLineReader::NextLine(std::string& line)
{
    line.clear();
    for (;;) {
        const char* piece = nullptr;
        bool lineStart = false;
        int n = NextPiece(&piece, &lineStart);
        if (n < 0)
            return -1;
        if (n == 0)
            return line.empty() ? 0 : 1;
        line.append(piece, static_cast<size_t>(n));
        if (piece[n - 1] == '\n')
            return 1;
    }
}

std::string_view BioLineReader::TakeRest()
{
    std::string_view rest(m_buffer + m_begin, m_end - m_begin);
    m_begin = m_end;
    return rest;
}

// --- status line ---------------------------------------------------------------------

int HttpStatusOfLine(std::string_view line)
{
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return -1;
    std::string_view token = line.substr(blank + 1);
    token = token.substr(0, token.find(' '));
    // atoi's reading without its undefined overflow: leading white space, a
    // sign, digits; no digit gives 0, a value outside 0-999 gives -1.
    size_t i = 0;
    while (i < token.size() && (token[i] == '\t' || token[i] == '\n' || token[i] == '\v' ||
                                token[i] == '\f' || token[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-'))
        negative = token[i++] == '-';
    long value = 0;
    size_t digits = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i, ++digits) {
        if (value <= 999)
            value = value * 10 + (token[i] - '0');
    }
    if (digits == 0)
        return 0;
    if (negative && value != 0)
        return -1;
    return value <= 999 ? static_cast<int>(value) : -1;
}

size_t FindHeaderEnd(std::string_view data)
{
    bool lineStart = true;
    bool crAtLineStart = false;
    for (size_t i = 0; i < data.size(); ++i) {
        char c = data[i];
        if (crAtLineStart && c == '\n')
            return i + 1;
        crAtLineStart = lineStart && c == '\r';
        lineStart = c == '\n';
    }
    return std::string_view::npos;
}

// --- HTTP dates --------------------------------------------------------------

namespace {

enum TokenClass : int
{
    kEnd = 0,
    kTooLong = 1,
    kWord = 2,
    kDayName = 3,
    kLongDayName = 4,
    kMonth = 5,
    kBlank = 10,
    kComma = 11,
    kColon = 12,
    kHyphen = 13,
    kDigits = 20,
    kDigits1 = 21,
    kDigits2 = 22,
    kDigits4 = 23,
    kGmt = 30,
};

bool IsDelimiter(char c)
{
    return c == ' ' || c == ',' || c == ':' || c == '-';
}

bool InList(const char* token, const char* const* list, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (strcmp(token, list[i]) == 0)
            return true;
    }
    return false;
}

// The classes of one date form, and where its day and time fields are.
struct DateForm
{
    int classes[17];
    size_t count;
    size_t day;
    size_t hours;  // minutes and seconds follow two and four tokens later
};

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr DateForm kRfc1123 = {
    {3, 11, 10, 22, 10, 5, 10, 23, 10, 22, 12, 22, 12, 22, 10, 30, 0}, 17, 3, 9};
// Sunday, 06-Nov-94 08:49:37 GMT
constexpr DateForm kRfc850 = {
    {4, 11, 10, 22, 13, 5, 13, 22, 10, 22, 12, 22, 12, 22, 10, 30, 0}, 17, 3, 9};
// Sun Nov 16 08:49:37 1994
constexpr DateForm kAsctime2 = {{3, 10, 5, 10, 22, 10, 22, 12, 22, 12, 22, 10, 23, 0}, 14, 4, 6};
// Sun Nov  6 08:49:37 1994
constexpr DateForm kAsctime1 = {
    {3, 10, 5, 10, 10, 21, 10, 22, 12, 22, 12, 22, 10, 23, 0}, 15, 5, 7};

int MatchForm(const char* text, const DateForm& form)
{
    char token[16];
    int values[17] = {0};
    for (size_t i = 0; i < form.count; ++i) {
        int cls = HTTPDate_NextToken(text, token, sizeof token);
        if (cls != form.classes[i])
            return 0;
        if (cls == kEnd)
            break;
        values[i] = atoi(token);
        text += strlen(token);
    }
    if (values[form.day] < 1 || values[form.day] > 31)
        return 0;
    for (size_t t = form.hours; t <= form.hours + 4; t += 2) {
        if (values[t] > 59)
            return 0;
    }
    return 1;
}

}  // namespace

int HTTPDate_NextToken(const char* text, char* token, int room)
{
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                            "Friday", "Saturday", "Sunday"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!token || room <= 0)
        return kTooLong;
    memset(token, 0, static_cast<size_t>(room));
    if (!text || !*text)
        return kEnd;
    size_t length = 1;
    if (!IsDelimiter(text[0])) {
        while (text[length] && !IsDelimiter(text[length]))
            ++length;
    }
    if (length >= static_cast<size_t>(room))
        return kTooLong;
    memcpy(token, text, length);
    switch (token[0]) {
    case ' ':
        return kBlank;
    case ',':
        return kComma;
    case ':':
        return kColon;
    case '-':
        return kHyphen;
    default:
        break;
    }
    if (strspn(token, "0123456789") == length) {
        switch (length) {
        case 1:
            return kDigits1;
        case 2:
            return kDigits2;
        case 4:
            return kDigits4;
        default:
            return kDigits;
        }
    }
    if (InList(token, kDays, 7))
        return kDayName;
    if (InList(token, kLongDays, 7))
        return kLongDayName;
    if (InList(token, kMonths, 12))
        return kMonth;
    if (strcmp(token, "GMT") == 0)
        return kGmt;
    return kWord;
}

int HTTPDate_IsRFC1123(const char* text)
{
    return MatchForm(text, kRfc1123);
}

int HTTPDate_IsRFC850(const char* text)
{
    return MatchForm(text, kRfc850);
}

int HTTPDate_IsAsctime2Digit(const char* text)
{
    return MatchForm(text, kAsctime2);
}

int HTTPDate_IsAsctime1Digit(const char* text)
{
    return MatchForm(text, kAsctime1);
}

int HTTPDate_IsAsctime(const char* text)
{
    return HTTPDate_IsAsctime2Digit(text) || HTTPDate_IsAsctime1Digit(text);
}

int HTTPDate_Is(const char* text)
{
    if (!text)
        return 0;
    return HTTPDate_IsRFC1123(text) || HTTPDate_IsRFC850(text) || HTTPDate_IsAsctime(text);
}
